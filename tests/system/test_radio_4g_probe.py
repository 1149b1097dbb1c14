"""The 4G start-up probe of the radio object's Init inside the device sandbox,
with and without the modem on "/dev/ttyUSB1"."""
import time

from radio_support import start_radio

PROBE = ["ate0", "at+dialmode=0", "AT+CPIN?", "AT+CSQ", "AT+CICCID", "AT+CNSMOD?"]
BANNER = "UWB Device Info Init Success"


def test_probe_waits_five_seconds_then_sends_six_commands(board, transceiver, modem):
    t0 = time.monotonic()
    prog = start_radio(board, {"uwb_4G_on": 1})
    commands = modem.wait_for_commands(len(PROBE), timeout=20)
    assert time.monotonic() - t0 >= 5.0
    assert [c.strip() for c in commands[:len(PROBE)]] == PROBE
    prog.wait_for_output(BANNER, timeout=5)
    prog.wait_for_output(r"harness: radio Init 0", timeout=5)


def test_probe_without_modem_port_still_completes(board, transceiver):
    t0 = time.monotonic()
    prog = start_radio(board, {"uwb_4G_on": 1})
    prog.wait_for_output(r"harness: radio Init 0", timeout=30)
    assert time.monotonic() - t0 >= 5.0
    assert BANNER in prog.output()


def test_no_4g_board_is_not_probed(board, transceiver):
    prog = start_radio(board)
    prog.wait_for_output(r"harness: radio Init 0", timeout=5)
    out = prog.output()
    assert " Zor Not Support 4G 0" in out and BANNER in out
