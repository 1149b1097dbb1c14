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
drop: while the data server is away (refused or silent, from its going down
until the gateway's data link is keyed again) the gateway keeps the newest 512
waiting records (only the record buffer's newest 300 while a silent server
leaves the key exchange holding the link), so the older reports may go;
and a data server that drops its links loses the uploads it had not read yet,
the reports of the last half second before (uploads are never acknowledged). Also printed: the thread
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
# While the data server answers no key request, the key exchange holds the data
# link and the upload thread waits for it: then only the record buffer's
# newest 300 are kept.
RECORD_BUFFER_KEPT = 300
WARM_UP = 20.0               # seconds of traffic before the start figures are taken
# A data server that drops its links loses what it had received but not yet
# read: reports sent this many seconds before, which the gateway had uploaded
# (an upload is never acknowledged, so nothing resends it).
IN_FLIGHT = 0.5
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
        self.arrived = set()
        # Uploads seen before the transceiver's record of their sending: the
        # peer records a frame only after its last byte went out, and the
        # gateway can have uploaded it by then.
        self.early = set()

    def update(self):
        t, p = self.road.transceiver, self.road.platform
        new = t.records.events(since=self.t_pos)
        self.t_pos += len(new)
        for ev in new:
            if ev.direction == "out" and ev.kind == "recv_data" and ev.frame is not None:
                frame = bytes(ev.frame.data[3:])
                if frame and frame[0] & 0x07 == 1:      # a period report
                    self.sent += 1
                    if frame in self.early:
                        self.early.discard(frame)
                        self.arrived.add(frame)
                        self.uploaded += 1
                    else:
                        self.pending[frame] = ev.t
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
                    self.early.add(frame)

    @property
    def strangers(self):
        """Uploaded frames the transceiver never sent."""
        return len(self.early)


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
        self.outages = []          # data server windows: [t_down, t_keyed, records kept]
        self.drops = []            # when the data server dropped its links
        p, t = road.platform, road.transceiver
        self.steps = []
        for name in LINKS:
            self.steps += [
                ("%s closed" % name, lambda n=name: self._drop(n), None),
                ("%s silent" % name, lambda n=name: self._silent(n, True),
                 lambda n=name: self._silent(n, False)),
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

    # A drop counts from the moment its links are gone: a report sent while
    # they were being closed went the way of those just before.
    def _drop(self, name):
        self.road.platform.drop_links(name)
        if name == "data":
            self.drops.append(time.monotonic())

    def _down(self, name):
        self.road.platform.refuse(name, drop_links=True)
        if name == "data":
            self.drops.append(time.monotonic())
        self._window_opens(name)

    def _up(self, name):
        self.road.platform.refuse(name, False)
        self._window_closes(name)

    def _silent(self, name, on):
        # A data server that answers nothing is away as well: once the gateway
        # gives its link up, the new link's key request goes unanswered and
        # nothing can be uploaded until a key comes again.
        self.road.platform.faults(name).silent = on
        if on:
            self._window_opens(name, RECORD_BUFFER_KEPT)
        else:
            self._window_closes(name)

    def _window_opens(self, name, kept=WAITING_RECORDS_KEPT):
        if name == "data":
            self.outages.append([time.monotonic(), None, kept])

    def _window_closes(self, name):
        if name == "data":
            # The window closes when the gateway holds a keyed data link again.
            try:
                self.road.platform.wait_keyed("data", timeout=60)
            finally:
                self.outages[-1][1] = time.monotonic()


def unexcused(ledger, outages, drops=()):
    """Send times of the lost reports the design keeps: all but those beyond the
    newest kept (512, or 300 while the data server is silent) of the reports
    sent in a data server window (the oldest go first) and those sent in the
    last moments before the data server dropped its links."""
    sent_times = []
    # The send times of every report, lost or not, come from the transceiver's records.
    for ev in ledger.road.transceiver.records.events(direction="out", kind="recv_data"):
        if ev.frame is not None and ev.frame.data[3:4] and ev.frame.data[3] & 0x07 == 1:
            sent_times.append(ev.t)
    may_go = []                    # per window: its start and the last report that may go
    for t0, t1, kept in outages:
        t1 = t1 or time.monotonic()
        in_window = [t for t in sent_times if t0 <= t <= t1]
        n = len(in_window) - kept
        if n > 0:
            may_go.append((t0, in_window[n - 1]))
    return [t for t in sorted(ledger.pending.values())
            if not any(t0 <= t <= cut for t0, cut in may_go)
            and not any(d - IN_FLIGHT <= t <= d for d in drops)]


def excused(ledger, outages, drops=()):
    return len(ledger.pending) - len(unexcused(ledger, outages, drops))


def phase_of(phases, t):
    """Where a time falls: "x s into PHASE, y s before NEXT"."""
    where = "before the first fault"
    for i, (name, start) in enumerate(phases):
        if start <= t:
            where = "%.3f s into %s" % (t - start, name)
            if i + 1 < len(phases):
                where += ", %.3f s before %s" % (phases[i + 1][1] - t, phases[i + 1][0])
    return where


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
        phases = []
        t_end = t0 + args.duration
        i = 0
        # Every fault comes at least once, however short the duration.
        while (time.monotonic() < t_end or i < len(faults.steps)) and road.zor.running():
            name, begin, end = faults.steps[i % len(faults.steps)]
            i += 1
            t_phase = time.monotonic()
            phases.append((name, t_phase))
            begin()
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
        beyond_kept = excused(ledger, faults.outages)
        allowed = excused(ledger, faults.outages, faults.drops)
        print("soak: %.0f s at %g reports/s, %d fault phases (%d kinds)"
              % (time.monotonic() - t0, args.rate, i, len(faults.steps)))
        print("reports sent %d, answered %d, uploaded %d, lost %d (of them %d while the data server was "
              "away, beyond the %d records kept (%d while silent), and %d in flight when it dropped its links), "
              "uploaded twice %d, unknown uploads %d"
              % (ledger.sent, answered, ledger.uploaded, lost, beyond_kept, WAITING_RECORDS_KEPT, RECORD_BUFFER_KEPT,
                 allowed - beyond_kept, ledger.duplicates, ledger.strangers))
        print("zor at start: threads %d, descriptors %d, rss %d kB" % start)
        print("zor at end:   threads %d, descriptors %d, rss %d kB%s"
              % (end_figures + ("" if running else " (zor has ended)",)))
        if not running:
            status = 1
        if lost > allowed:
            print("LOST: %d reports the design keeps" % (lost - allowed))
            for t in unexcused(ledger, faults.outages, faults.drops)[:20]:
                print("  sent at %.3f s, %s" % (t - t0, phase_of(phases, t)))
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
