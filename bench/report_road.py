#!/usr/bin/python3
"""Report-road benchmark: the same scenario at 100 and 300 period reports per
second and at the full serial line rate (230400 baud), 40-byte end-device
frames, each on a fresh board in the device sandbox, with zor's standard
output going to a file as on the device.

Per scenario it first leaves the keyed links idle (no reports) for --idle
seconds, then runs the traffic for --duration seconds and waits for the last
upload. It prints the reports sent, answered, uploaded (received by the data
server) and lost, the answer latency p50/p99 (measured by the transceiver peer,
last byte of the report to last byte of the answer), and from zor's /proc:

    idle %     CPU of zor while idle, in % of one core
    load %     CPU of zor from the first report to the last upload, % of one core
    ms/rep     CPU per report over that window (idle share included; = CPU s per 1000 reports)
    ms/rep-i   the same with the idle share taken out
    rss kB     peak RSS (VmHWM)
    anon kB    peak private anonymous memory (Pss_Anon of smaps_rollup, sampled each second)
    log B/rep  bytes zor wrote to its standard output per report

CPU is utime + stime of /proc/PID/stat (all threads).

    bench/report_road.py [--build DIR] [--duration S] [--idle S] [--tags N]
                         [--only 100,300,line] [--repeat N] [--perf DIR] [--one-core]

--one-core keeps every thread of zor on one host core, as on the device's
single core: a hand-off between two threads then never wakes another core.

--perf DIR records `perf record --call-graph dwarf` of zor over the idle window
and over the traffic window of each run into DIR (idle-<rate>-<n>.data,
load-<rate>-<n>.data); the figures of such a run include perf's own share.
Outside the sandbox it starts itself inside one; it needs a built zor
(build/src/zor unless --build or ZOR_BUILD_DIR say otherwise).
"""
import argparse
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TESTS = os.path.join(SOURCE, "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "sandbox")]

import device  # noqa: E402

PAYLOAD = 17   # payload bytes of the 40-byte period report frame
FRAME_LEN = 40
SCENARIOS = {"100": 100.0, "300": 300.0, "line": 0.0}
SETTLE = 3.0   # seconds after the tags are linked before the idle window opens

COLUMNS = (("rate", "%-5s"), ("sent/s", "%7s"), ("sent", "%6s"), ("answered", "%8s"),
           ("uploaded", "%8s"), ("lost", "%5s"), ("p50 ms", "%6s"), ("p99 ms", "%6s"),
           ("idle %", "%6s"), ("load %", "%6s"), ("ms/rep", "%6s"), ("ms/rep-i", "%8s"),
           ("rss kB", "%7s"), ("anon kB", "%7s"), ("log B/rep", "%9s"))


def row(values):
    return " ".join(fmt % v for (_, fmt), v in zip(COLUMNS, values))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf("SC_CLK_TCK"))


def memory_kb(pid):
    """-> (VmHWM, Pss_Anon) in kB."""
    hwm = anon = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss_Anon:"):
                anon = int(line.split()[1])
    return hwm, anon


class AnonSampler(threading.Thread):
    """Peak Pss_Anon of zor, sampled once a second until stopped."""

    def __init__(self, pid):
        super().__init__(name="anon-sampler", daemon=True)
        self.pid, self.peak, self.done = pid, memory_kb(pid)[1], threading.Event()
        self.start()

    def run(self):
        while not self.done.wait(1.0):
            try:
                self.peak = max(self.peak, memory_kb(self.pid)[1])
            except OSError:
                return

    def stop(self):
        self.done.set()
        self.join()
        return self.peak


class Perf:
    """perf record -g of one process into a file, from start() to stop()."""

    def __init__(self, directory):
        self.directory = directory
        self.proc = None

    def start(self, pid, name):
        if not self.directory:
            return
        out = os.path.join(self.directory, name + ".data")
        # zor is built without frame pointers: its own frames need the dwarf unwinder.
        self.proc = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,16384",
                                      "-F", "999", "-o", out, "-p", str(pid)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc is not None:
            self.proc.send_signal(signal.SIGINT)
            self.proc.wait(30)
            self.proc = None


def pin_to_one_core(pid):
    """Every thread of pid (all are running once the links are keyed) onto the
    last core this process may use."""
    core = {max(os.sched_getaffinity(0))}
    for tid in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(tid), core)


def drain(road, pid, quiet=2.0, timeout=30.0):
    """Waits until the data server got no upload for QUIET seconds; -> zor's CPU
    seconds and the time when the last upload was seen."""
    deadline = time.monotonic() + timeout
    last, t_last, cpu_last = road.uploaded(), time.monotonic(), cpu_seconds(pid)
    while time.monotonic() < deadline:
        time.sleep(0.1)
        n = road.uploaded()
        if n != last:
            last, t_last, cpu_last = n, time.monotonic(), cpu_seconds(pid)
        elif time.monotonic() - t_last >= quiet:
            break
    return cpu_last, t_last


def log_size(road):
    try:
        return os.path.getsize(road.zor.log_path)
    except OSError:
        return 0


def run_one(name, rate, args, n):
    from road import Road
    road = Road(tags=args.tags, payload_size=PAYLOAD)
    perf = Perf(args.perf)
    try:
        road.start()
        pid = road.zor.pid
        if args.one_core:
            pin_to_one_core(pid)
        time.sleep(SETTLE)
        anon = AnonSampler(pid)
        perf.start(pid, "idle-%s-%d" % (name, n))
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        time.sleep(args.idle)
        cpu1, t1 = cpu_seconds(pid), time.monotonic()
        perf.stop()
        idle_rate = (cpu1 - cpu0) / (t1 - t0)
        perf.start(pid, "load-%s-%d" % (name, n))
        log0, cpu2, t2 = log_size(road), cpu_seconds(pid), time.monotonic()
        road.traffic(rate, duration=args.duration)
        road.transceiver.wait_traffic(timeout=args.duration + 30)
        cpu3, t3 = drain(road, pid)
        perf.stop()
        s = road.snapshot()
        log1 = log_size(road)
        hwm, _ = memory_kb(pid)
        peak_anon = anon.stop()
    finally:
        perf.stop()
        road.close()
    lat = s["latency"]
    ms = lambda v: "%.2f" % (v * 1000) if v is not None else "-"
    sent = s["sent"]
    window = max(t3 - t2, 1e-3)
    load = cpu3 - cpu2
    per = lambda c: "%.3f" % (c / sent * 1000) if sent else "-"
    return row((name, "%.0f" % (sent / args.duration), sent, s["answered"], s["uploaded"],
                max(0, sent - s["uploaded"]), ms(lat["p50"]), ms(lat["p99"]),
                "%.2f" % (idle_rate * 100), "%.2f" % (load / window * 100), per(load),
                per(load - idle_rate * window), hwm, peak_anon,
                "%.0f" % ((log1 - log0) / sent) if sent else "-"))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bench/report_road.py")
    ap.add_argument("--build", default=os.environ.get("ZOR_BUILD_DIR", os.path.join(SOURCE, "build")))
    ap.add_argument("--duration", type=float, default=20.0, help="seconds of traffic per scenario")
    ap.add_argument("--idle", type=float, default=30.0, help="seconds of idle links per scenario")
    ap.add_argument("--tags", type=int, default=50)
    ap.add_argument("--only", default="100,300,line")
    ap.add_argument("--repeat", type=int, default=1, help="runs of each scenario")
    ap.add_argument("--perf", help="directory for perf records of zor (idle and load)")
    ap.add_argument("--one-core", action="store_true", help="zor's threads on one host core")
    args = ap.parse_args(argv)
    if not device.inside():
        env = dict(os.environ, ZOR_BUILD_DIR=os.path.realpath(args.build), ZOR_SOURCE_DIR=SOURCE)
        cmd = [os.path.join(TESTS, "sandbox", "sandbox"), "--cwd", TESTS]
        if args.perf:
            os.makedirs(args.perf, exist_ok=True)
            cmd += ["--writable", os.path.realpath(args.perf)]
        cmd += ["--", "/usr/bin/python3", os.path.abspath(__file__)]
        cmd += argv if argv is not None else sys.argv[1:]
        if args.perf:
            # The inner run starts in the tests folder: a relative directory would land there.
            cmd += ["--perf", os.path.realpath(args.perf)]
        os.execve(cmd[0], cmd, env)
    print("report road, %d tags, %d-byte frames, %g s idle then %g s traffic per scenario, "
          "uwb_send_fre_sniffer 0, zor stdout to a file%s"
          % (args.tags, FRAME_LEN, args.idle, args.duration,
             ", zor on one core" if args.one_core else ""), flush=True)
    print(row([c for c, _ in COLUMNS]), flush=True)
    for name in args.only.split(","):
        for n in range(args.repeat):
            print(run_one(name, SCENARIOS[name], args, n), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
