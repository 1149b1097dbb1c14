"""The run command's inside part: the report road in the device sandbox with a
live view, then a summary. Started by scripts/run.sh through the sandbox."""
import argparse
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path[:0] = [TESTS, os.path.join(TESTS, "sandbox")]

from road import Road  # noqa: E402


def line(s, rate_sent, rate_up):
    links = " ".join("%s %s" % (n, v) for n, v in s["links"].items())
    lat = s["latency"]
    p99 = "%.1f ms" % (lat["p99"] * 1000) if lat["p99"] is not None else "-"
    rss = "%d kB" % s["rss_kb"] if s["rss_kb"] is not None else "-"
    return ("%6.1fs | %s | heartbeats platform %d watchdog %d transceiver %d | reports sent %d (%.0f/s) "
            "answered %d uploaded %d (%.0f/s) unanswered %d | p99 %s | zor rss %s"
            % (s["t"], links, s["platform_heartbeats"], s["watchdog_heartbeats"],
               s["transceiver_heartbeats"], s["sent"], rate_sent, s["answered"], s["uploaded"],
               rate_up, s["unanswered"], p99, rss))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="scripts/run.sh")
    ap.add_argument("--duration", type=float, help="seconds of traffic (default: until Ctrl-C)")
    ap.add_argument("--tags", type=int, default=20)
    ap.add_argument("--rate", type=float, default=50.0, help="period reports per second in all")
    ap.add_argument("--payload", type=int, default=17, help="period report payload bytes")
    args = ap.parse_args(argv)

    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())

    print("starting zor in the device sandbox against the platform and transceiver peers ...",
          flush=True)
    road = Road(tags=args.tags, payload_size=args.payload)
    try:
        road.start()
        print("links keyed; %d tags linked; traffic at %g reports/s%s (Ctrl-C stops)"
              % (args.tags, args.rate, " for %g s" % args.duration if args.duration else ""),
              flush=True)
        road.traffic(args.rate, duration=args.duration)
        prev = road.snapshot()
        while not stop.wait(1.0):
            s = road.snapshot()
            dt = max(1e-3, s["t"] - prev["t"])
            print(line(s, (s["sent"] - prev["sent"]) / dt, (s["uploaded"] - prev["uploaded"]) / dt),
                  flush=True)
            prev = s
            if not s["zor_running"]:
                print("zor has ended", flush=True)
                break
            if not road.traffic_running():
                break
        road.stop_traffic()
        print("traffic stopped; waiting for the last uploads ...", flush=True)
        road.drain()
        s = road.snapshot()
        lat = s["latency"]
        fmt = lambda v: "%.2f ms" % (v * 1000) if v is not None else "-"
        print("summary: %.1f s, reports sent %d, answered %d, uploaded %d, lost %d, unanswered %d, "
              "answer latency p50 %s p99 %s, platform heartbeats %d, watchdog heartbeats %d, "
              "zor cpu %s s, peak rss %s kB"
              % (s["t"], s["sent"], s["answered"], s["uploaded"], max(0, s["sent"] - s["uploaded"]),
                 s["unanswered"], fmt(lat["p50"]), fmt(lat["p99"]), s["platform_heartbeats"],
                 s["watchdog_heartbeats"], "%.2f" % s["cpu_s"] if s["cpu_s"] is not None else "-",
                 s["rss_kb"] if s["rss_kb"] is not None else "-"), flush=True)
        return 0 if s["zor_running"] else 1
    finally:
        road.close()


if __name__ == "__main__":
    sys.exit(main())
