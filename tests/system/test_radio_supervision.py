"""Transceiver supervision inside the device sandbox: heartbeats, the GPIO 4
reset of a silent transceiver, the MAC check and the platform's reboot request."""
import time

from peers.records import WaitTimeout
from radio_support import IN, command, ins, start_radio


def test_heartbeat_and_state_query_every_tenth_cycle(board, transceiver):
    prog = start_radio(board)
    beats = transceiver.records.wait_count(2, timeout=14, direction=IN, kind="heart_beat")
    gap = beats[1].t - beats[0].t
    assert 4.6 <= gap <= 6.5, gap
    # the initial query, then one in each heartbeat's cycle; the query of the
    # last cycle may still be on its way when its heartbeat is seen
    for beat in beats:
        try:
            transceiver.records.wait(timeout=2, direction=IN, kind="get_state",
                                     where=lambda e, beat=beat: abs(e.t - beat.t) < 0.5)
        except WaitTimeout:
            pass
    states = ins(transceiver, kind="get_state")
    for beat in beats:
        assert any(abs(s.t - beat.t) < 0.5 for s in states), (beat, states)
    assert transceiver.resets == 0
    # the sandbox's MAC begins with 0x00: that is no lost MAC
    prog.wait_for_output(r"Device MAC is 00:1A:2B:3C:4D:5E", timeout=5)
    time.sleep(1.5)
    assert board.calls("reboot") == []


def test_silent_transceiver_is_reset_and_the_link_recovers(board, transceiver):
    watcher = board.gpio_watcher()
    transceiver.faults.silent = True
    start_radio(board)
    r = transceiver.records
    beats = r.wait_count(2, timeout=14, direction=IN, kind="heart_beat")
    reset = r.wait(direction="-", kind="reset", timeout=3)
    transceiver.faults.silent = False
    assert reset.t - beats[1].t < 1.5
    watcher.wait_for(4, ["0", "1"], timeout=3)
    low = r.events(direction="-", kind="gpio", where=lambda e: e.fields["value"] == "0")[0]
    assert 0.4 <= reset.t - low.t <= 1.5
    deadline = time.monotonic() + 5
    while board.uci_get("uwb_ap_restart_zor_cnt") != "1" and time.monotonic() < deadline:
        time.sleep(0.1)
    assert board.uci_get("uwb_ap_restart_zor_cnt") == "1"
    # reconfigured one cycle after the reset
    rx = r.wait(direction=IN, kind="rx_config", since=reset.n, timeout=3)
    assert rx.t - reset.t < 2.0
    # the peer takes the new state on with its answer, after it noted the request
    r.wait(direction="out", kind="rx_config", since=rx.n, timeout=3)
    assert transceiver.state == 1


def test_platform_reboot_request(board, transceiver):
    prog = start_radio(board)
    transceiver.records.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    t0 = time.time()
    command(prog, "reboot")
    board.wait_for_call("reboot", timeout=15, since=t0)
    assert time.time() - t0 >= 9.5
    log = open("/home/quorvy_zor/reboot_times.txt").read()
    assert "Platform config gateway reboot" in log


def test_lost_device_mac_reboots(board, transceiver):
    t0 = time.time()
    start_radio(board, None, "no-identity")
    board.wait_for_call("reboot", timeout=20, since=t0)
    log = open("/home/quorvy_zor/reboot_times.txt").read()
    assert "Check device mac failed" in log
