"""Self-test of the modem peer, talking to it as the gateway does: open the
slave, write one command, wait 100 ms, read lines without blocking."""
import fcntl
import os
import sys
import termios
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modem import DEFAULT_ANSWERS, ModemPeer  # noqa: E402


def exchange(path, command, wait=0.1):
    """Lines the gateway's line reader gets for one command, each with its end."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        time.sleep(0.01)
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        os.write(fd, command.encode())
        time.sleep(wait)
        data = b""
        while True:
            try:
                chunk = os.read(fd, 1024)
            except BlockingIOError:
                break
            if not chunk:
                break
            data += chunk
        return [l + "\n" for l in data.decode("latin-1").split("\n")[:-1]]
    finally:
        os.close(fd)


def content(lines):
    return [l for l in lines if l != "\n"]


@pytest.fixture
def modem():
    with ModemPeer() as m:
        yield m


def fresh_pty_attrs():
    m, s = os.openpty()
    try:
        return termios.tcgetattr(s)
    finally:
        os.close(s)
        os.close(m)


def test_slave_keeps_the_default_line_settings(modem):
    fd = os.open(modem.slave_path, os.O_RDWR | os.O_NOCTTY)
    try:
        attrs = termios.tcgetattr(fd)
    finally:
        os.close(fd)
    assert attrs == fresh_pty_attrs()
    assert attrs[0] & termios.ICRNL and attrs[3] & termios.ICANON


@pytest.mark.parametrize("command,info", [
    ("ate0\r\n", []),
    ("at+dialmode?\r\n", ["+DIALMODE: 0"]),
    ("at+dialmode=0\r\n", []),
    ("AT+CPIN?\r\n", ["+CPIN: READY"]),
    ("AT+CGATT?\r\n", ["+CGATT: 1"]),
    ("AT+CSQ\r\n", ["+CSQ: 23,99"]),
    ("AT+CICCID\r\n", ["+ICCID: 89860012345678901234"]),
    ("AT+CNSMOD?\r\n", ["+CNSMOD: 0,8"]),
    ("at+crest\r\n", []),
])
def test_answers_as_the_gateway_reads_them(modem, command, info):
    lines = exchange(modem.slave_path, command)
    assert content(lines) == [l + "\n" for l in info] + ["OK\n"], lines
    # An empty line before each text, as the modem frames its answers.
    assert lines[0] == "\n"
    assert modem.received() == [command.strip()]


def test_answer_fields_sit_where_the_gateway_reads_them():
    iccid = DEFAULT_ANSWERS["AT+CICCID"][0]
    assert iccid.startswith("+ICCID") and iccid[12:14] == "00"
    cnsmod = DEFAULT_ANSWERS["AT+CNSMOD?"][0]
    assert cnsmod.startswith("+CNSMOD") and cnsmod[11] == "8"
    csq = DEFAULT_ANSWERS["AT+CSQ"][0]
    assert csq[6:].split(",")[0] == "23"


def test_scripted_answers_and_errors(modem):
    modem.answers["AT+CGATT?"] = ["+CGATT: 0"]
    assert content(exchange(modem.slave_path, "AT+CGATT?\r\n")) == ["+CGATT: 0\n", "OK\n"]
    modem.errors.add("AT+CPIN?")
    assert content(exchange(modem.slave_path, "AT+CPIN?\r\n")) == ["+CPIN: READY\n", "ERROR\n"]
    assert content(exchange(modem.slave_path, "AT+UNKNOWN\r\n")) == ["ERROR\n"]


def test_commands_are_recorded_in_order(modem):
    for c in ("ate0\r\n", "AT+CSQ\r\n", "AT+CSQ\r\n"):
        exchange(modem.slave_path, c)
    assert modem.wait_for_commands(3) == ["ate0", "AT+CSQ", "AT+CSQ"]


def test_silence_answers_nothing():
    with ModemPeer(mode="silence") as m:
        assert exchange(m.slave_path, "AT+CSQ\r\n", wait=0.3) == []
        assert m.received() == ["AT+CSQ"]


def test_garbage_is_no_answer():
    with ModemPeer(mode="garbage") as m:
        for _ in range(5):
            lines = content(exchange(m.slave_path, "AT+CPIN?\r\n"))
            assert lines
            for l in lines:
                assert not l.startswith(("+", "OK", "ERROR")), lines


def test_error_and_cut_modes():
    with ModemPeer(mode="error") as m:
        assert content(exchange(m.slave_path, "AT+CPIN?\r\n")) == ["ERROR\n"]
        m.set_mode("cut")
        assert content(exchange(m.slave_path, "AT+CSQ\r\n")) == ["+CSQ: 23,99\n"]
        m.set_mode("normal")
        assert content(exchange(m.slave_path, "AT+CSQ\r\n")) == ["+CSQ: 23,99\n", "OK\n"]


def test_link_names_the_port(tmp_path):
    with ModemPeer() as m:
        path = m.link(str(tmp_path / "ttyUSB1"))
        assert os.path.realpath(path) == m.slave_path
        assert content(exchange(path, "AT+CSQ\r\n")) == ["+CSQ: 23,99\n", "OK\n"]
    assert not os.path.lexists(path)
