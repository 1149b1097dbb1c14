#!/usr/bin/python3
"""Report-road benchmark: the same scenario at 100 and 300 period reports per
second and at the full serial line rate (230400 baud), 40-byte end-device
frames, each on a fresh board in the device sandbox. Prints per scenario the
reports sent, uploaded (received by the data server), lost, answer latency
p50/p99 (measured by the transceiver peer, last byte of the report to last
byte of the answer), CPU seconds of zor per 1000 reports and its peak RSS.

    bench/report_road.py [--build DIR] [--duration S] [--tags N] [--only 100,300,line]

Outside the sandbox it starts itself inside one; it needs a built zor
(build/src/zor unless --build or ZOR_BUILD_DIR say otherwise).
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TESTS = os.path.join(SOURCE, "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "sandbox")]

import device  # noqa: E402

PAYLOAD = 17   # payload bytes of the 40-byte period report frame
FRAME_LEN = 40
SCENARIOS = {"100": 100.0, "300": 300.0, "line": 0.0}


def run_one(name, rate, args):
    from road import Road
    road = Road(tags=args.tags, payload_size=PAYLOAD)
    try:
        road.start()
        cpu0, _ = road.zor_proc()
        road.traffic(rate, duration=args.duration)
        road.transceiver.wait_traffic(timeout=args.duration + 30)
        road.drain()
        s = road.snapshot()
        cpu1, rss = road.zor_proc()
    finally:
        road.close()
    lat = s["latency"]
    ms = lambda v: "%.2f" % (v * 1000) if v is not None else "-"
    sent = s["sent"]
    per_k = (cpu1 - cpu0) / (sent / 1000.0) if sent else float("nan")
    return ("%-6s %8.0f %7d %8d %9d %5d %8s %8s %10.3f %8d"
            % (name, sent / args.duration, sent, s["answered"], s["uploaded"],
               max(0, sent - s["uploaded"]), ms(lat["p50"]), ms(lat["p99"]), per_k, rss))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="bench/report_road.py")
    ap.add_argument("--build", default=os.environ.get("ZOR_BUILD_DIR", os.path.join(SOURCE, "build")))
    ap.add_argument("--duration", type=float, default=10.0, help="seconds of traffic per scenario")
    ap.add_argument("--tags", type=int, default=50)
    ap.add_argument("--only", default="100,300,line")
    args = ap.parse_args(argv)
    if not device.inside():
        env = dict(os.environ, ZOR_BUILD_DIR=os.path.realpath(args.build), ZOR_SOURCE_DIR=SOURCE)
        cmd = [os.path.join(TESTS, "sandbox", "sandbox"), "--cwd", TESTS, "--",
               "/usr/bin/python3", os.path.abspath(__file__)] + (argv if argv is not None else sys.argv[1:])
        os.execve(cmd[0], cmd, env)
    print("report road, %d tags, %d-byte frames, %g s per scenario, uwb_send_fre_sniffer 0"
          % (args.tags, FRAME_LEN, args.duration), flush=True)
    print("%-6s %8s %7s %8s %9s %5s %8s %8s %10s %8s"
          % ("rate", "sent/s", "sent", "answered", "uploaded", "lost", "p50 ms", "p99 ms",
             "cpu s/1k", "rss kB"), flush=True)
    for name in args.only.split(","):
        print(run_one(name, SCENARIOS[name], args), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
