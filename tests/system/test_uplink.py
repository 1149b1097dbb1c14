"""Device MAC, LAN address and the 4G modem's AT port with the device's own
interfaces, commands and port, inside the device sandbox (uplink_probe runs
the settings store's operations with their default platform ends)."""
import os
import subprocess

import pytest

PROBE_TIMEOUT = 60


def probe(board, *steps):
    p = subprocess.run(board.program_argv([board.build_path("tests", "uplink_probe"), *steps]), capture_output=True,
                       timeout=PROBE_TIMEOUT, cwd=board.INSTALL_DIR)
    out = p.stdout.decode("utf-8", "replace")  # keeps the log lines' own "\r\n"
    assert p.returncode == 0, p.stderr
    results = [l.split() for l in out.splitlines() if l.split() and l.split()[0] in
               ("mac", "lan", "lan4g", "port", "at")]
    return results, out


def test_mac_beginning_with_00_is_the_identity(board):
    board.set_eth0(mac="00:1a:2b:3c:4d:5e")
    results, out = probe(board, "mac")
    assert results == [["mac", "0", "001A2B3C4D5E"]], out
    assert "The device mac is: 001A2B3C4D5E\r\n" in out
    with open(os.path.join(board.INSTALL_DIR, "dev_mac.txt")) as f:
        line = f.read()
    assert line.endswith(" MAC is 001A2B3C4D5E\n"), line
    assert board.calls("reboot") == []


def test_lan_address_of_eth0(board):
    results, out = probe(board, "lan")
    assert results == [["lan", "0", "192.168.2.10", "1", "0"]], out
    board.set_eth0(addr="")
    results, out = probe(board, "lan")
    assert results == [["lan", "-1", "-", "0", "0"]], out
    assert "Lan ip is Empty will get again after 10s\r\n" in out


def test_lan_address_of_usb0(board):
    results, _ = probe(board, "lan4g")
    assert results[0][:2] == ["lan4g", "-1"]
    board.add_usb0("10.64.0.2/24")
    results, out = probe(board, "lan4g")
    assert results == [["lan4g", "0", "10.64.0.2", "1", "1"]], out


def test_modem_on_its_port(board, modem):
    results, out = probe(board, "port", "at", "ate0", "1", "at", "AT+CPIN?", "1", "at", "AT+CSQ", "1",
                         "at", "AT+CICCID", "1", "at", "AT+CNSMOD?", "1")
    assert results[0] == ["port", "1"], out
    assert results[1][:2] == ["at", "1"]
    assert results[2][:3] == ["at", "1", "1"]
    assert results[3][:4] == ["at", "-2", "1", "-67"]
    assert results[4] == ["at", "-2", "1", "-67", "0", "89860012345678901234"]
    assert results[5] == ["at", "-2", "1", "-67", "8", "89860012345678901234"]
    assert modem.received() == ["ate0", "AT+CPIN?", "AT+CSQ", "AT+CICCID", "AT+CNSMOD?"]


def test_no_modem_port(board):
    results, out = probe(board, "port", "at", "AT+CSQ", "1")
    assert results == [["port", "0"], ["at", "-1", "0", "127", "0", "-"]], out
    assert "Open 4G Modem /dev/ttyUSB1 Failed!\r\n" in out
