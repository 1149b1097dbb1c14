"""The heartbeat peer against the datagram as the watchdog protocol defines it."""
import socket
import subprocess
import sys
import time

import pytest

from peers.heartbeat import (HEARTBEAT, WATCHDOG_HOST, WATCHDOG_PORT, HeartbeatListener,
                             HeartbeatSender, WaitTimeout)


def test_wire_constants():
    assert HEARTBEAT == bytes([0x0F, 0x0D])
    assert (WATCHDOG_HOST, WATCHDOG_PORT) == ("127.0.0.1", 10001)


def test_listener_records_exact_heartbeats_apart_from_other_datagrams():
    with HeartbeatListener(port=0) as hb:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for payload in (b"\x0f\x0d", b"\x0f", b"\x0f\x0d\x00", b"\x0d\x0f", b"\x0f\x0d"):
            s.sendto(payload, (hb.host, hb.port))
        s.close()
        got = hb.wait_count(2, timeout=5)
        assert [d.data for d in got] == [HEARTBEAT, HEARTBEAT]
        deadline = time.monotonic() + 5
        while len(hb.datagrams) < 5 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert [d.data for d in hb.others()] == [b"\x0f", b"\x0f\x0d\x00", b"\x0d\x0f"]


def test_wait_count_is_bounded():
    with HeartbeatListener(port=0) as hb:
        with pytest.raises(WaitTimeout):
            hb.wait_count(1, timeout=0.2)


def test_sender_sends_from_an_unbound_socket_until_paused():
    with HeartbeatListener(port=0) as hb:
        with HeartbeatSender(port=hb.port, period=0.05) as s:
            got = hb.wait_count(3, timeout=5)
            assert all(d.data == HEARTBEAT and d.source[0] == "127.0.0.1" for d in got)
            s.pause()
            time.sleep(0.2)    # let a send in flight land
            assert hb.quiet_for(0.3)
            s.resume()
            hb.wait_count(len(hb.heartbeats()) + 1, timeout=5)


def test_sender_count_and_wrong_payload():
    with HeartbeatListener(port=0) as hb:
        with HeartbeatSender(port=hb.port, period=0.01, count=3, payload=b"\x0f") as s:
            s._thread.join(5)
        deadline = time.monotonic() + 5
        while len(hb.datagrams) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert [d.data for d in hb.datagrams] == [b"\x0f"] * 3
        assert hb.heartbeats() == []


def test_command_line_sender():
    with HeartbeatListener(port=0) as hb:
        p = subprocess.run([sys.executable, "-m", "peers.heartbeat", "send", "--port", str(hb.port),
                            "--period", "0.01", "--count", "2"],
                           capture_output=True, text=True, timeout=30)
        assert p.returncode == 0, p.stderr
        assert hb.wait_count(2, timeout=5)
