"""zor against the platform peer on a simulated board: start-up, the watchdog
heartbeat, the three links and their session keys."""
import re
import time

import pytest

from zor_setup import BANNERS, start_zor


def test_start_up_banners_come_in_order_and_the_watchdog_heartbeat_flows(board, platform, heartbeat):
    t0 = time.monotonic()
    zor = start_zor(board, platform)
    zor.wait_for_output(BANNERS[-1], timeout=60)
    out = zor.output()
    at = [re.search(b, out).start() for b in BANNERS]
    assert at == sorted(at)
    heartbeat.wait_count(3, timeout=15)
    beats = heartbeat.heartbeats()
    assert all(b.data == b"\x0f\x0d" for b in beats)
    # First one 3.0 s after the timer starts, then every 2.1 s (the exact tick
    # counts are the unit tests'; here only the cadence, with room for a loaded machine).
    assert beats[0].time - t0 >= 2.9
    for gap in heartbeat.intervals()[:2]:
        assert 1.6 <= gap <= 3.5


def test_three_links_are_opened_and_keyed(board, platform, heartbeat):
    start_zor(board, platform)
    for name in ("outer", "inner", "data"):
        platform.wait_keyed(name, timeout=30)
    for name in ("outer", "inner", "data"):
        platform.records.wait(kind="heartbeat", server=name, timeout=15)
    assert platform.problems() == []


def test_a_stored_outer_port_10001_becomes_27000(board, platform, heartbeat):
    zor = start_zor(board, platform, SysServerPortOuter=10001)
    zor.wait_for_output(r"Datas server InitIP", timeout=60)
    assert board.uci_get("SysServerPortOuter") == "27000"
    assert "m_port is not 27000 10001" not in zor.output()


def test_another_outer_port_is_kept_and_logged(board, platform, heartbeat):
    zor = start_zor(board, platform)
    zor.wait_for_output(r"m_port is not 27000 10001, change to :%d" % platform.port("outer"), timeout=60)
    assert board.uci_get("SysServerPortOuter") == str(platform.port("outer"))


@pytest.mark.peer(platform=dict(key_answer_mode=2))
def test_encrypted_key_answers_and_encrypted_heartbeats(board, platform, heartbeat):
    zor = start_zor(board, platform, AESEncryptEnableValue=2)
    for name in ("outer", "inner", "data"):
        platform.wait_keyed(name, timeout=30)
    since = platform.records.mark()
    hb = platform.records.wait(kind="heartbeat", server="outer", since=since, timeout=15)
    assert hb.frame.mode == 2
    zor.wait_for_output(r"In Receive After Decrypt len = 22", timeout=15)
    assert "refuse frame in clear" not in zor.output()
    assert platform.problems() == []


@pytest.mark.peer(platform=dict(answer_mode=0))
def test_clear_frames_are_refused_while_encryption_is_on(board, platform, heartbeat):
    zor = start_zor(board, platform, AESEncryptEnableValue=2)
    platform.wait_keyed("data", timeout=30)
    zor.wait_for_output(r"In Receive refuse frame in clear while encryption is on", timeout=15)
    # The refused heartbeat answers count as missing: the link is reopened and keyed again.
    zor.wait_for_output(r"Through datas server failed Do not alive !", timeout=15)


@pytest.mark.parametrize("fault, bad, good, line", [
    ("key_prot_version", 3, 2, r"Request Key Error, CODE = 2, SUBCODE = 1, prot_version = 3"),
    # Too short to hold a whole key: nothing is installed.
    ("key_answer_len", 30, None, r"Request Key Error, answer too short, len = 30"),
])
def test_a_refused_key_answer_closes_the_link_and_it_is_reopened(board, platform, heartbeat, fault, bad, good,
                                                                  line):
    setattr(platform.faults("inner"), fault, bad)
    zor = start_zor(board, platform)
    zor.wait_for_output(line, timeout=60)
    answer = platform.records.wait(kind="key_answer", server="inner", timeout=10)
    # The peer's model of the gateway's rule agrees: it holds no key for the link.
    assert answer.info["accepted"] is False
    platform.records.wait(kind="disconnect", server="inner", timeout=10)
    setattr(platform.faults("inner"), fault, good)
    platform.wait_keyed("inner", timeout=30)


def test_a_late_key_answer_closes_the_link(board, platform, heartbeat):
    platform.faults("data").delay["key_answer"] = 12
    zor = start_zor(board, platform)
    zor.wait_for_output(r"Datas Through Request AES Key ERROR!", timeout=60)
    platform.faults("data").delay["key_answer"] = 0
    platform.wait_keyed("data", timeout=40)
    time.sleep(3)  # the late answer itself may still reach the receive loop
    out = zor.output().upper()
    for key in platform.issued_keys():
        assert key.hex().upper() not in out


def test_no_log_line_shows_a_session_key(board, platform, heartbeat):
    zor = start_zor(board, platform)
    for name in ("outer", "inner", "data"):
        platform.wait_keyed(name, timeout=30)
    time.sleep(3)
    out = zor.output().upper()
    for key in platform.issued_keys():
        assert key.hex().upper() not in out


def test_on_4g_the_inner_link_is_not_opened(board, platform, heartbeat):
    board.add_usb0()
    zor = start_zor(board, platform, uwb_4G_on=1)
    zor.wait_for_output(r"Do not need Open Heart Inner In 4G Net Mode!!!", timeout=60)
    platform.wait_keyed("outer", timeout=30)
    platform.wait_keyed("data", timeout=30)
    assert platform.records.count(kind="key_request", server="inner") == 0
