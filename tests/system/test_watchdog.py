"""watchdog in the device sandbox: the installation scripts are stand-ins that
log their calls with a time stamp; the heartbeat peer plays zor's heartbeat."""
import os
import sys
import time

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
from peers.heartbeat import HeartbeatSender  # noqa: E402

import device  # noqa: E402  (the sandbox's helpers, on the path through conftest)

KILL = "kill_zor.sh"
RUN = "run_zor.sh"
BANNER = "***************************** Init Watchdog **************************\n"
START_LINES = (
    "<Watchdog>\tCreate watchdog receiveThread success!\n",
    "<Watchdog>\tCreate watchdog timerThread success!\n",
    "<Watchdog>\tWatchdog bind listen port:10001\n",
    "<Watchdog>\tMax timeout of sniffer heart is:10\ns\n",
)
RESTART_LINE = "<Watchdog>\tDouble mode sniffer was die,already restart!\n"
HEART_LINE = "<Watchdog>\tWatchdog receive sniffer heart beat!\n"


@pytest.fixture
def watchdog(board):
    """The watchdog started on a fresh board, and a maker of heartbeat senders
    (zor's side of the heartbeat) that are closed with the case."""
    started = time.time()
    prog = board.start([board.build_path("watchdog", "watchdog")], name="watchdog")
    prog.started = started

    def sender(**kw):
        s = HeartbeatSender(**kw)
        board.add_cleanup(s.close)
        return s

    return prog, sender


def script_calls(since=0.0):
    return [c for c in device.calls(since=since) if c.prog in (KILL, RUN)]


def restarts(since=0.0):
    """Start times of each restart: a run_zor.sh call preceded by two kill_zor.sh calls."""
    seq = script_calls(since)
    out = []
    for i in range(2, len(seq)):
        if seq[i].prog == RUN and seq[i - 1].prog == KILL and seq[i - 2].prog == KILL:
            out.append(seq[i - 2].time)
    return out


def wait_restarts(count, timeout, since=0.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        r = restarts(since)
        if len(r) >= count:
            return r
        time.sleep(0.05)
    raise TimeoutError("%d restart(s) expected, calls: %r" % (count, device.calls()))


def wait_for_second_boundary(offset=0.05):
    now = time.time()
    time.sleep((1.0 - (now % 1.0) + offset) % 1.0)


def test_first_check_restarts_then_heartbeats_keep_it_quiet_until_they_stop(watchdog):
    prog, sender = watchdog
    # No heartbeat before the first check: it restarts zor once, about 5 s after the start.
    first = wait_restarts(1, timeout=10)[0]
    assert 4.8 <= first - prog.started <= 7.5, first - prog.started
    seq = script_calls()
    assert [c.prog for c in seq] == [KILL, KILL, RUN]
    assert [c.argv[0] for c in seq] == ["/home/quorvy_zor/kill_zor.sh"] * 2 + ["/home/quorvy_zor/run_zor.sh"]

    out = prog.wait_for_output(RESTART_LINE.strip())
    out = prog.output()
    assert out.startswith(BANNER), out
    for line in START_LINES + (RESTART_LINE,):
        assert line in out, (line, out)
    assert out.count("<Watchdog>\tRun /home/quorvy_zor/kill_zor.sh, exit status: 0\n") == 2
    assert out.count("<Watchdog>\tRun /home/quorvy_zor/run_zor.sh, exit status: 0\n") == 1

    # Heartbeats every 2.1 s: nothing happens.
    beats = sender()
    quiet_from = time.time()
    time.sleep(13)
    assert restarts(since=quiet_from) == []
    assert prog.output().count(HEART_LINE) >= 5

    # After the last heartbeat the restart comes 11 to 13 s later; the last one is
    # sent just after a whole second so that its whole-second time is its real time.
    beats.close()
    wait_for_second_boundary()
    sender(start=False).send_once()
    last = time.time()
    again = wait_restarts(1, timeout=16, since=last)[0]
    assert 10.9 <= again - last <= 13.6, again - last


def test_only_loopback_datagrams_that_begin_with_the_heartbeat_count(watchdog):
    prog, sender = watchdog
    first = wait_restarts(1, timeout=10)[0]
    # Wrong datagrams every 0.5 s do not hold off the next restart.
    bad = [b"\x0d\x0f", b"\x0f", b"", b"\x0f\x0e" + b"\x0d" * 20, b"00"]
    one = sender(start=False)
    # The listener is on loopback only: a heartbeat to the board's Ethernet address is not heard.
    outside = sender(host=device.DEFAULT_ETH0_ADDR.split("/")[0], start=False)
    end = time.time() + 14
    i = 0
    while time.time() < end and len(restarts(since=first + 0.5)) == 0:
        one.send_once(bad[i % len(bad)])
        outside.send_once()
        i += 1
        time.sleep(0.5)
    second = wait_restarts(1, timeout=3, since=first + 0.5)[0]
    # The restart's stored time is its check's whole second, up to 1 s before the call.
    assert 9.5 <= second - first <= 13.6, second - first
    assert HEART_LINE not in prog.output()

    # A 100-byte datagram that begins 0x0F 0x0D is a heartbeat.
    long_beats = sender(payload=b"\x0f\x0d" + bytes(range(98)))
    quiet_from = time.time()
    time.sleep(13)
    long_beats.close()
    assert restarts(since=quiet_from) == []
    assert prog.output().count(HEART_LINE) >= 5


def zor_binary():
    for parts in (("src", "zor"), ("zor",)):
        path = device.build_path(*parts)
        if os.path.exists(path):
            return path
    return None


def test_zor_heartbeat_keeps_it_quiet_and_stopping_zor_brings_the_restart(board, platform, watchdog):
    path = zor_binary()
    if path is None:
        pytest.skip("zor is not built yet")
    prog, _ = watchdog
    board.point_at_platform(platform)
    zor = board.start([path], name="zor")
    # The first check restarts once, as always; the stand-in scripts leave zor running.
    first = wait_restarts(1, timeout=10)[0]
    time.sleep(14)
    assert restarts(since=first + 0.5) == [], device.calls()
    assert prog.output().count(HEART_LINE) >= 5, prog.output()
    assert zor.running(), zor.output()[-4000:]

    zor.stop()
    stopped = time.time()
    again = wait_restarts(1, timeout=16, since=stopped)[0]
    # The last heartbeat came up to 2.1 s before the stop.
    assert 8.0 <= again - stopped <= 13.6, again - stopped
