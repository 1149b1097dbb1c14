"""zor's search listener on UDP 27001: a packet that announces another inner
server moves link 2 there and persists it; the same packet again, a malformed
one and a short one change nothing."""
import os
import re
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from peers import platform_codec as codec  # noqa: E402


def start_zor(board, platform, **settings):
    board.point_at_platform(platform)
    board.uci_set("SysHeartBeat", 2)
    for key, value in settings.items():
        board.uci_set(key, value)
    return board.start([board.build_path("src", "zor")], name="zor")


def send(data):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(data, ("127.0.0.1", codec.SEARCH_PORT))


LISTENING = "Init search socket success! Port:27001, Version = 0000\r\n"


def send_when_listening(zor, data, nth):
    """The listener closes its socket after each packet and opens a new one; a
    datagram sent in between is lost, so the NTH packet waits for the NTH opening."""
    zor.wait_for_output(re.compile(r"(?:%s.*?){%d}" % (re.escape(LISTENING), nth), re.S), timeout=20)
    send(data)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_search_packet_moves_the_inner_link(board, platform, heartbeat):
    dead = free_port()  # nothing listens: the inner link cannot open at start-up
    zor = start_zor(board, platform, SysServerPortInner=dead)
    zor.wait_for_output(r"Init search socket success! Port:27001, Version = 0000\r\n", timeout=60)
    inner = platform.port("inner")

    # Bytes 2..7, 10, 11, 18 and 19 are not read; a 25-byte datagram is cut to 20.
    packet = codec.search_packet("127.0.0.1", inner, filler=b"\xaa" * 6)
    send_when_listening(zor, packet + b"\x01\x02\x03\x04\x05", 1)
    zor.wait_for_output(r"\] Set server inner success, ip: 127\.0\.0\.1, port: %d\r\n" % inner, timeout=20)
    assert board.uci_get("SysServerPortInner") == str(inner)
    assert board.uci_get("SysServerIPInner") == "127.0.0.1"
    platform.wait_keyed("inner", timeout=20)
    assert "Receive search datas: %s\r\n" % packet.hex().upper() in zor.output()

    send_when_listening(zor, packet, 2)
    zor.wait_for_output(r"\] Set server inner failed, ip: 127\.0\.0\.1, port: %d\r\n" % inner, timeout=20)

    bad = codec.search_packet("127.0.0.1", dead, byte8=0xB4)
    send_when_listening(zor, bad, 3)
    zor.wait_for_output(r"\] Search server unpackage failed, datas: %s, lenght:20\r\n" % bad.hex().upper(),
                        timeout=20)
    # 19 bytes: the buffer's last byte keeps its '0' fill.
    short = codec.search_packet("127.0.0.1", dead)[:19]
    send_when_listening(zor, short, 4)
    shown = (short + b"0").hex().upper()
    zor.wait_for_output(r"\] Search server unpackage failed, datas: %s, lenght:20\r\n" % shown, timeout=20)
    assert board.uci_get("SysServerPortInner") == str(inner)
    assert "Ip Init failed" not in zor.output()


def test_announced_server_that_refuses_leaves_link_two_closed(board, platform, heartbeat):
    zor = start_zor(board, platform)
    zor.wait_for_output(r"Init search socket success!", timeout=60)
    dead = free_port()
    send(codec.search_packet("127.0.0.1", dead))
    zor.wait_for_output(r"\] Set server inner failed, ip: 127\.0\.0\.1, port: %d, Ip Init failed!\r\n" % dead,
                        timeout=30)
    assert board.uci_get("SysServerPortInner") == str(dead)
