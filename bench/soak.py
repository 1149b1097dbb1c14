#!/usr/bin/python3
"""Soak with faults: the report road in the device sandbox (zor against the
platform and transceiver peers) at a steady report rate while, one after the
other, the platform peer closes, silences and refuses each of its three links
and splits and delays their frames, the transceiver resets on its own, goes
silent and sends garbage between its frames, and the data server restarts.
Each fault lasts --phase seconds and is followed by --pause seconds of calm;
the list repeats until --duration is over, and runs whole at least once.

Every period report the transceiver sends is followed to the data server by
its bytes. Printed at the end: reports sent, answered, uploaded and lost,
where lost are the reports that never arrived, except those the design may
drop: while the data server is away (from its going down until its link is
keyed again) the gateway keeps the newest 512 waiting records, so the reports
of such a window beyond its newest 512 may go. Also printed: the thread
count, open descriptors and RSS of zor after the warm-up and at the end.
Fails (exit 1) when a report the design keeps is lost, zor ends, or its
threads or descriptors grow.

    bench/soak.py [--build DIR] [--duration S] [--rate R] [--tags N] [--phase S] [--pause S]

Outside the sandbox it starts itself inside one; it needs a built zor
(build/src/zor unless --build or ZOR_BUILD_DIR say otherwise).
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TESTS = os.path.join(SOURCE, "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "sandbox")]

import device  # noqa: E402

WAITING_RECORDS_KEPT = 512   # newest records the gateway keeps while the data link is down
WARM_UP = 20.0               # seconds of traffic before the start figures are taken
LINKS = ("outer", "inner", "data")


class Ledger:
    """Every report from its sending on the transceiver's line to its arrival
    at the data server, read incrementally from the peers' records."""

    def __init__(self, road):
        self.road = road
        self.t_pos = road.transceiver.records.mark()
        self.p_pos = road.platform.records.mark()
        self.pending = {}          # frame bytes -> time sent
        self.sent = 0
        self.uploaded = 0
        self.duplicates = 0
        self.strangers = 0         # uploaded frames the transceiver never sent
        self.arrived = set()

    def update(self):
        t, p = self.road.transceiver, self.road.platform
        new = t.records.events(since=self.t_pos)
        self.t_pos += len(new)
        for ev in new:
            if ev.direction == "out" and ev.kind == "recv_data" and ev.frame is not None:
                frame = bytes(ev.frame.data[3:])
                if frame and frame[0] & 0x07 == 1:      # a period report
                    self.pending[frame] = ev.t
                    self.sent += 1
        new = p.records.events(since=self.p_pos)
        self.p_pos += len(new)
        for ev in new:
            if ev.direction != "in" or ev.kind != "upload" or ev.server != "data":
                continue
            for entry in ev.frame.fields.get("entries", []):
                frame = bytes(entry.get("frame", b""))
                if frame in self.pending:
                    del self.pending[frame]
                    self.arrived.add(frame)
                    self.uploaded += 1
                elif frame in self.arrived:
                    self.duplicates += 1
                elif frame[:1] and frame[0] & 0x07 == 1:
                    self.strangers += 1


def zor_figures(pid):
    """Threads, open descriptors and RSS (kB) of a process."""
    threads = rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return threads, fds, rss


class Faults:
    """The fault list; each entry is (name, start, end)."""

    def __init__(self, road, phase):
        self.road = road
        self.phase = phase
        self.outages = []          # data server windows: [t_down, t_keyed]
        p, t = road.platform, road.transceiver
        self.steps = []
        for name in LINKS:
            self.steps += [
                ("%s closed" % name, lambda n=name: p.drop_links(n), None),
                ("%s silent" % name, lambda n=name: setattr(p.faults(n), "silent", True),
                 lambda n=name: setattr(p.faults(n), "silent", False)),
                ("%s refused" % name, lambda n=name: self._down(n), lambda n=name: self._up(n)),
                ("%s split" % name, lambda n=name: setattr(p.faults(n), "split", 3),
                 lambda n=name: setattr(p.faults(n), "split", 0)),
                ("%s delayed" % name, lambda n=name: p.faults(n).delay.__setitem__("*", 1.5),
                 lambda n=name: p.faults(n).delay.pop("*", None)),
            ]
        self.steps += [
            ("transceiver reset", t.reset, None),
            ("transceiver silent", lambda: setattr(t.faults, "silent", True),
             lambda: setattr(t.faults, "silent", False)),
            ("transceiver garbage", lambda: setattr(t.faults, "garbage_every", 3),
             lambda: setattr(t.faults, "garbage_every", 0)),
            ("data server restart", lambda: self._down("data"), lambda: self._up("data")),
        ]

    def _down(self, name):
        self.road.platform.refuse(name, drop_links=True)
        if name == "data":
            self.outages.append([time.monotonic(), None])

    def _up(self, name):
        self.road.platform.refuse(name, False)
        if name == "data":
            # The window closes when the gateway holds a keyed data link again.
            try:
                self.road.platform.wait_keyed("data", timeout=60)
            finally:
                self.outages[-1][1] = time.monotonic()


def excused(ledger, outages):
    """Lost reports the design may drop: per data server window, those beyond
    the newest 512 reports sent in it (the oldest go first)."""
    lost_times = sorted(ledger.pending.values())
    sent_times = []
    # The send times of every report, lost or not, come from the transceiver's records.
    for ev in ledger.road.transceiver.records.events(direction="out", kind="recv_data"):
        if ev.frame is not None and ev.frame.data[3:4] and ev.frame.data[3] & 0x07 == 1:
            sent_times.append(ev.t)
    total = 0
    for t0, t1 in outages:
        t1 = t1 or time.monotonic()
        in_window = [t for t in sent_times if t0 <= t <= t1]
        may_go = max(0, len(in_window) - WAITING_RECORDS_KEPT)
        if may_go:
            cut = in_window[may_go - 1]
            total += sum(1 for t in lost_times if t0 <= t <= cut)
    return total


def run(args):
    from road import Road
    road = Road(tags=args.tags, payload_size=17)
    status = 0
    try:
        road.start()
        ledger = Ledger(road)
        road.traffic(args.rate, duration=args.duration + 3600)
        t0 = time.monotonic()
        while time.monotonic() - t0 < WARM_UP:
            time.sleep(1.0)
            ledger.update()
        start = zor_figures(road.zor.pid)
        print("warm-up done: threads %d, descriptors %d, rss %d kB" % start, flush=True)

        faults = Faults(road, args.phase)
        t_end = t0 + args.duration
        i = 0
        # Every fault comes at least once, however short the duration.
        while (time.monotonic() < t_end or i < len(faults.steps)) and road.zor.running():
            name, begin, end = faults.steps[i % len(faults.steps)]
            i += 1
            begin()
            t_phase = time.monotonic()
            while time.monotonic() - t_phase < args.phase:
                time.sleep(0.5)
                ledger.update()
            if end:
                end()
            time.sleep(args.pause)
            ledger.update()
            s = road.snapshot()
            print("%7.1fs %-20s sent %d answered %d uploaded %d waiting %d | zor threads %d fds %d rss %d kB"
                  % ((time.monotonic() - t0, name, ledger.sent, s["answered"], ledger.uploaded,
                      len(ledger.pending)) + zor_figures(road.zor.pid)), flush=True)
        road.stop_traffic()
        road.drain(quiet=5.0, timeout=90.0)
        time.sleep(2.0)
        ledger.update()
        running = road.zor.running()
        end_figures = zor_figures(road.zor.pid) if running else (0, 0, 0)
        answered = road.snapshot()["answered"]
        lost = len(ledger.pending)
        allowed = excused(ledger, faults.outages)
        print("soak: %.0f s at %g reports/s, %d fault phases (%d kinds)"
              % (time.monotonic() - t0, args.rate, i, len(faults.steps)))
        print("reports sent %d, answered %d, uploaded %d, lost %d (of them %d while the data server was "
              "away, beyond the %d records kept), uploaded twice %d, unknown uploads %d"
              % (ledger.sent, answered, ledger.uploaded, lost, allowed, WAITING_RECORDS_KEPT,
                 ledger.duplicates, ledger.strangers))
        print("zor at start: threads %d, descriptors %d, rss %d kB" % start)
        print("zor at end:   threads %d, descriptors %d, rss %d kB%s"
              % (end_figures + ("" if running else " (zor has ended)",)))
        if not running:
            status = 1
        if lost > allowed:
            print("LOST: %d reports the design keeps" % (lost - allowed))
            status = 1
        if running and (end_figures[0] > start[0] or end_figures[1] > start[1]):
            print("GROWTH: threads or descriptors grew")
            status = 1
    finally:
        road.close()
    return status


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bench/soak.py")
    ap.add_argument("--build", default=os.environ.get("ZOR_BUILD_DIR", os.path.join(SOURCE, "build")))
    ap.add_argument("--duration", type=float, default=1800.0, help="seconds of traffic and faults")
    ap.add_argument("--rate", type=float, default=200.0, help="period reports per second in all")
    ap.add_argument("--tags", type=int, default=50)
    ap.add_argument("--phase", type=float, default=30.0, help="seconds each fault lasts")
    ap.add_argument("--pause", type=float, default=15.0, help="seconds of calm after each fault")
    args = ap.parse_args(argv)
    if not device.inside():
        env = dict(os.environ, ZOR_BUILD_DIR=os.path.realpath(args.build), ZOR_SOURCE_DIR=SOURCE)
        cmd = [os.path.join(TESTS, "sandbox", "sandbox"), "--cwd", TESTS, "--",
               "/usr/bin/python3", os.path.abspath(__file__)] + (argv if argv is not None else sys.argv[1:])
        os.execve(cmd[0], cmd, env)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
