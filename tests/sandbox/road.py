"""The report road as a whole, inside the device sandbox: `zor` against the
platform peer (outer, inner and data server) and the transceiver peer with a
population of tags sending period reports, plus the watchdog heartbeat
listener. Used by the run command (scripts/run.sh) and the report-road
benchmark (bench/report_road.py); never outside the sandbox.

    road = Road(tags=20)
    road.start()                      # peers, settings, zor; waits for the keyed links
    road.traffic(rate=100, duration=10)
    s = road.snapshot()               # counters of everything a user wants to see
    road.drain(); road.close()
"""
import os
import time

import board as board_module
import device

# Cell and gateway of the board, the tags' defaults; channel and access address
# of the data link that the gateway gives the transceiver.
ROAD_SETTINGS = {
    "uwb_cell_number": 1, "uwb_gateway_number": 1, "uwb_ble_data_communicate_channel": 36,
    "uwb_ble_data_communicate_addr_high": 0x9BD7, "uwb_ble_data_communicate_addr_low": 0x1FB6,
    "uwb_ble_broadcast_interval": 1000,
    # every cycle of the upload thread sends at once
    "uwb_send_fre_sniffer": 0,
    "SysHeartBeat": 10,
}
LINKS = ("outer", "inner", "data")


class Road:
    def __init__(self, tags=20, payload_size=17, pace=False, settings=None):
        device.require()
        self.tags = tags
        self.payload_size = payload_size
        self.pace = pace
        self.settings = {**ROAD_SETTINGS, **(settings or {})}
        self.board = None
        self.zor = None
        self.stats = None
        self.t_traffic = None

    # ---------------------------------------------------------------- life

    def start(self, timeout=30.0):
        self.board = board_module.Board()
        self.platform = self.board.attach("platform")
        self.heartbeat = self.board.attach("heartbeat")
        self.transceiver = self.board.attach("transceiver")
        self.transceiver.faults.pace = self.pace
        self.board.point_at_platform(self.platform)
        for key, value in self.settings.items():
            device.uci_set(key, value)
        self.zor = self.board.start([device.build_path("src", "zor")], name="zor")
        for name in LINKS:
            self.platform.wait_keyed(name, timeout=timeout)
        # the transceiver is set up for receiving once the radio side runs
        self.transceiver.records.wait(direction="in", kind="rx_config", timeout=timeout)
        self.devices = self.transceiver.add_devices(tags=self.tags)
        self.transceiver.link_devices(self.devices, timeout=10)
        return self

    def close(self):
        if self.board is not None:
            if self.stats is not None:
                self.transceiver.stop_traffic()
            self.board.close()
            self.board = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # ---------------------------------------------------------------- traffic

    def traffic(self, rate, duration=None, count=None):
        """Period reports from every tag in turn; rate 0 or None: as fast as the line takes."""
        if not rate:
            rate, self.transceiver.faults.pace = 1e6, True
        self.t_traffic = time.monotonic()
        self.mark_uploads = len(self.platform.upload_entries())
        self.stats = self.transceiver.start_traffic(rate, count=count, duration=duration,
                                                    devices=self.devices,
                                                    payload_size=self.payload_size, link_first=False)
        return self.stats

    def traffic_running(self):
        th = self.transceiver._traffic
        return th is not None and th.is_alive()

    def stop_traffic(self):
        self.transceiver.stop_traffic()

    def drain(self, quiet=2.0, timeout=15.0):
        """Waits until the data server has got no upload for QUIET seconds."""
        deadline = time.monotonic() + timeout
        last, t_last = self.uploaded(), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.2)
            n = self.uploaded()
            if n != last:
                last, t_last = n, time.monotonic()
            elif time.monotonic() - t_last >= quiet:
                break
        return last

    # ---------------------------------------------------------------- figures

    def uploaded(self):
        """Report entries the data server received since the traffic began."""
        return len(self.platform.upload_entries()) - getattr(self, "mark_uploads", 0)

    def zor_proc(self):
        """CPU seconds (user + system) and peak RSS in kB of zor, from its /proc."""
        pid = self.zor.pid
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[11]) + int(fields[12])) / float(ticks)
        hwm = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
        return cpu, hwm

    def snapshot(self):
        p, t = self.platform, self.transceiver
        links = {}
        for name in LINKS:
            live = p.links(name)
            links[name] = "keyed" if any(l.key for l in live) else ("up" if live else "down")
        stats = self.stats or {}
        answered = len(t.latencies(kind="period_answer", since=self.t_traffic or 0.0))
        cpu, rss = self.zor_proc() if self.zor.running() else (None, None)
        return {
            "t": time.monotonic() - (self.t_traffic or time.monotonic()),
            "links": links,
            "platform_heartbeats": p.records.count(direction="in", kind="heartbeat"),
            "watchdog_heartbeats": self.heartbeat.count(),
            "transceiver_heartbeats": t.counts["in_heart_beat"],
            "sent": stats.get("reports", 0),
            "answered": answered,
            "uploaded": self.uploaded(),
            "unanswered": t.unanswered(),
            "latency": t.latency_stats(kind="period_answer", since=self.t_traffic or 0.0),
            "zor_running": self.zor.running(),
            "cpu_s": cpu,
            "rss_kb": rss,
        }
