"""zor against the platform peer on a simulated board: heartbeats, reopened
links and the supervision decisions of the close modes."""
import re
import time

import pytest

from zor_setup import quiet_link, resent_on_reopened_link, start_zor, start_zor_for_commands


def test_an_unanswered_heartbeat_reopens_and_rekeys_the_link(board, platform, heartbeat):
    zor = start_zor(board, platform)
    platform.wait_keyed("data", timeout=30)
    since = platform.records.mark()
    platform.faults("data").answer["heartbeat_answer"] = False
    platform.records.wait(kind="key_request", server="data", since=since, timeout=20)
    zor.wait_for_output(r"Through datas server failed Do not alive !", timeout=5)
    platform.faults("data").answer["heartbeat_answer"] = True
    platform.wait_keyed("data", timeout=20)
    # Answered again: the link stays up without further key requests.
    mark = platform.records.mark()
    platform.records.wait_count(3, kind="heartbeat", server="data", since=mark, timeout=20)
    assert platform.records.count(kind="key_request", server="data", since=mark + 1) <= 1


def test_a_refusing_server_is_retried_every_cycle(board, platform, heartbeat):
    platform.refuse("inner")
    zor = start_zor(board, platform)
    zor.wait_for_output(r"Open Inner socket failed!", timeout=60)
    zor.wait_for_output(r"Open Heart Inner socket failed!", timeout=20)
    platform.refuse("inner", False)
    platform.wait_keyed("inner", timeout=30)


def test_close_mode_1_switches_the_radio_off_and_on_with_the_outer_link(board, platform, heartbeat):
    platform.refuse("outer")
    zor = start_zor(board, platform, heartbeat_s=1, uwb_gateway_auto_close_mode=1)
    zor.wait_for_output(r"In mode 1, HeartFailedCnt > 3, Close2640", timeout=60)
    assert board.uci_get("uwb_gateway_work_mode") == "4"
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert len(lines) == 1 and re.fullmatch(r"In Mode 1 Start time \d{4}-\d\d-\d\d-\d\d:\d\d:\d\d", lines[0])
    platform.refuse("outer", False)
    zor.wait_for_output(r"In mode 1, Open2640!", timeout=60)
    assert board.uci_get("uwb_gateway_work_mode") == "0"


def test_close_mode_3_never_switches_the_radio_off(board, platform, heartbeat):
    platform.refuse("data")
    zor = start_zor(board, platform, heartbeat_s=1, uwb_gateway_auto_close_mode=3)
    zor.wait_for_output(r"In mode 3 Heart beat never close wireless HeartFailedCnt = 3", timeout=60)
    assert board.uci_get("uwb_gateway_work_mode") in (None, "0")
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert re.fullmatch(r"In Mode 3 Start \d{4}-\d\d-\d\d-\d\d:\d\d:\d\d", lines[0])
    assert board.calls("reboot") == []



def test_close_mode_0_switches_the_radio_off_with_the_module_request(board, platform, heartbeat):
    platform.refuse("data")
    zor = start_zor(board, platform, heartbeat_s=1, uwb_gateway_auto_close_mode=0)
    zor.wait_for_output(r"In mode 0, HeartFailedCnt > 3, Close2640", timeout=60)
    out = zor.output()
    assert "Close Or Open Push back ZOR-Lora datas:674704B2" in out
    assert board.uci_get("uwb_gateway_work_mode") == "4"
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert re.fullmatch(r"In Mode 0 Start \d{4}-\d\d-\d\d-\d\d:\d\d:\d\d", lines[0])
    platform.refuse("data", False)
    zor.wait_for_output(r"In mode 0, Open2640!", timeout=60)
    assert "Close Or Open Push back ZOR-Lora datas:674705B3" in zor.output()
    assert board.uci_get("uwb_gateway_work_mode") == "0"


def test_close_mode_2_follows_the_inner_link(board, platform, heartbeat):
    platform.refuse("inner")
    zor = start_zor(board, platform, heartbeat_s=1, uwb_gateway_auto_close_mode=2)
    zor.wait_for_output(r"In mode 2, HeartFailedCnt > 3, Close2640", timeout=60)
    assert board.uci_get("uwb_gateway_work_mode") == "4"
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert re.fullmatch(r"In Mode 2 Start time \d{4}-\d\d-\d\d-\d\d:\d\d:\d\d", lines[0])
    platform.refuse("inner", False)
    zor.wait_for_output(r"In mode 2, Open2640!", timeout=60)
    assert board.uci_get("uwb_gateway_work_mode") == "0"


@pytest.mark.parametrize("name, resent_line", [
    ("outer", "Through Outer send fialed, but Reinit Success, server send heart beat datas: "),
    ("data", "Through Data send fialed, but Reinit Success, server send heart beat datas: "),
])
def test_a_failed_heartbeat_send_reopens_rekeys_and_sends_it_once_more(board, platform, heartbeat, name,
                                                                       resent_line):
    # Past the start-up's reopen of the outer link by the first run message.
    zor = start_zor_for_commands(board, platform, AESEncryptEnableValue=2)
    old = platform.link(name)
    old_id = platform.records.wait(kind="heartbeat", server=name, timeout=15,
                                   where=lambda e: e.link == old.id).frame.conn_id
    # The answer arrives, then the link is reset: the next heartbeat's send
    # fails, before any other frame uses the link.
    quiet_link(platform, name)
    since = platform.records.mark()
    platform.faults(name).reset_after_next = {"heartbeat_answer"}
    platform.records.wait(kind="disconnect", server=name, since=since, timeout=20,
                          where=lambda e: e.link == old.id)
    beat, _ = resent_on_reopened_link(platform, name, old, since, "heartbeat", timeout=30)
    # The frame sent again is the one that failed: the connection ID of before
    # the new key, encrypted with the new key.
    assert beat.frame.conn_id == old_id and beat.frame.key_used == "session"
    zor.wait_for_output(resent_line, timeout=5)
    # The answered heartbeat is not counted as missing.
    assert "Through %s server failed Do not alive !" % ("Outer" if name == "outer" else "datas") not in \
        zor.output()
    assert platform.problems() == []
