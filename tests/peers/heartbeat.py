"""The watchdog heartbeat on UDP 127.0.0.1:10001, from both sides.

`zor` sends the WatchdogHeartbeat, one datagram of exactly the two bytes 0x0F
0x0D, to "127.0.0.1" port 10001 every 2.1 s (the first 3.0 s after its timer
starts); `watchdog` listens there and reads nothing else from it. No answer is
ever sent. The listener stands in for `watchdog` when `zor` is judged; the
sender stands in for `zor` when `watchdog` is judged, and can send wrong
payloads on purpose.

Use from a test::

    from peers.heartbeat import HeartbeatListener, HeartbeatSender
    with HeartbeatListener() as hb:             # binds 127.0.0.1:10001
        hb.wait_count(2, timeout=10)            # two exact heartbeats
        hb.intervals()                          # seconds between them
    with HeartbeatSender(period=2.1) as s:      # sends until closed
        s.pause(); s.resume(); s.send_once(b"\\x0f")

Command line (for the demo)::

    python3 -m peers.heartbeat listen [--host H] [--port P]
    python3 -m peers.heartbeat send [--period 2.1] [--count N] [--payload 0f0d]
"""
import argparse
import socket
import sys
import threading
import time

HEARTBEAT = b"\x0f\x0d"
WATCHDOG_HOST = "127.0.0.1"
WATCHDOG_PORT = 10001
HEARTBEAT_PERIOD = 2.1


class WaitTimeout(AssertionError):
    pass


class Datagram:
    __slots__ = ("time", "data", "source")

    def __init__(self, t, data, source):
        self.time, self.data, self.source = t, data, source

    @property
    def is_heartbeat(self):
        return self.data == HEARTBEAT

    def __repr__(self):
        return "Datagram(%.3f %s from %s:%d)" % (self.time, self.data.hex(), *self.source)


class HeartbeatListener:
    """Receives on the watchdog's port and records every datagram (time from
    time.monotonic(), payload, source)."""

    def __init__(self, host=WATCHDOG_HOST, port=WATCHDOG_PORT, log=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.host, self.port = self.sock.getsockname()
        self.datagrams = []
        self._log = log
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._run, name="heartbeat-listener", daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                data, src = self.sock.recvfrom(65535)
            except OSError:
                return
            if self._closed:
                return
            d = Datagram(time.monotonic(), data, src)
            with self._cond:
                self.datagrams.append(d)
                self._cond.notify_all()
            if self._log:
                self._log("heartbeat %s from %s:%d" % (data.hex(), *src))

    def heartbeats(self, since=0.0):
        """Exact heartbeats (0x0F 0x0D), oldest first."""
        with self._cond:
            return [d for d in self.datagrams if d.is_heartbeat and d.time >= since]

    def others(self):
        """Datagrams that are not an exact heartbeat."""
        with self._cond:
            return [d for d in self.datagrams if not d.is_heartbeat]

    def count(self, since=0.0):
        return len(self.heartbeats(since))

    def intervals(self):
        t = [d.time for d in self.heartbeats()]
        return [b - a for a, b in zip(t, t[1:])]

    def last_time(self):
        hb = self.heartbeats()
        return hb[-1].time if hb else None

    def wait_count(self, n, timeout=10.0, since=0.0):
        """Waits for N exact heartbeats; returns them or raises WaitTimeout."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                hb = [d for d in self.datagrams if d.is_heartbeat and d.time >= since]
                if len(hb) >= n:
                    return hb
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout("%d of %d heartbeats within %.1f s; received %r"
                                      % (len(hb), n, timeout, self.datagrams))
                self._cond.wait(left)

    def quiet_for(self, duration):
        """True when no heartbeat arrives during DURATION seconds from now."""
        start = time.monotonic()
        time.sleep(duration)
        return not self.heartbeats(since=start)

    def close(self):
        self._closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._thread.join(2)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class HeartbeatSender:
    """Sends the heartbeat from an unbound socket every PERIOD seconds, as
    `zor` does, until closed. payload may be changed to send wrong datagrams."""

    def __init__(self, host=WATCHDOG_HOST, port=WATCHDOG_PORT, period=HEARTBEAT_PERIOD,
                 payload=HEARTBEAT, first_delay=0.0, count=None, start=True):
        self.target = (host, port)
        self.period = period
        self.payload = payload
        self.first_delay = first_delay
        self.count = count
        self.sent = []                       # monotonic times of the sends
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._running = threading.Event()
        self._running.set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="heartbeat-sender", daemon=True)
        if start:
            self._thread.start()

    def start(self):
        if not self._thread.is_alive():
            self._thread.start()

    def send_once(self, payload=None):
        self.sock.sendto(self.payload if payload is None else payload, self.target)
        self.sent.append(time.monotonic())

    def _run(self):
        if self._stop.wait(self.first_delay):
            return
        n = 0
        while not self._stop.is_set() and (self.count is None or n < self.count):
            if self._running.is_set():
                try:
                    self.send_once()
                except OSError:
                    pass
                n += 1
            self._stop.wait(self.period)

    def pause(self):
        """Stops sending without closing: a hung `zor` as the watchdog sees it."""
        self._running.clear()

    def resume(self):
        self._running.set()

    def close(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join(self.period + 2)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m peers.heartbeat", description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="mode", required=True)
    lp = sub.add_parser("listen", help="print every datagram that arrives")
    sp = sub.add_parser("send", help="send heartbeats")
    for q in (lp, sp):
        q.add_argument("--host", default=WATCHDOG_HOST)
        q.add_argument("--port", type=int, default=WATCHDOG_PORT)
    sp.add_argument("--period", type=float, default=HEARTBEAT_PERIOD)
    sp.add_argument("--count", type=int)
    sp.add_argument("--payload", default=HEARTBEAT.hex(), help="hex bytes (default 0f0d)")
    a = p.parse_args(argv)
    try:
        if a.mode == "listen":
            with HeartbeatListener(a.host, a.port) as hb:
                print("listening on %s:%d" % (hb.host, hb.port), flush=True)
                seen = 0
                while True:
                    time.sleep(0.2)
                    for d in hb.datagrams[seen:]:
                        print("%.3f %s%s" % (d.time, d.data.hex(),
                                             "" if d.is_heartbeat else " (not a heartbeat)"),
                              flush=True)
                    seen = len(hb.datagrams)
        else:
            s = HeartbeatSender(a.host, a.port, a.period, bytes.fromhex(a.payload), count=a.count)
            with s:
                while s._thread.is_alive():
                    s._thread.join(0.5)
                print("sent %d" % len(s.sent))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
