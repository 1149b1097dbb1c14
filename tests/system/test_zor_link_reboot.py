"""zor restarts the board after more than 50 unanswered data heartbeats, and
its supervision goes on while the reboot stand-in returns."""
import re
import time

import pytest

BANNERS = [
    r"\[Inf\]\[main\.cpp:\d+\]\*{29} Init Timer Success \*{26}\r\n",
    r"\[(Inf|Err)\]\[main\.cpp:\d+\]\*{29} Init Configurator (Success|Failed ) \*{26}\r\n",
    r"\[(Inf|Err)\]\[main\.cpp:\d+\]\*{29} Init Ble Monitor (Success|Failed  ) \*{26}\r\n",
    r"\[Inf\]\[main\.cpp:\d+\]\*{29} Start Configurator Success \*{26}\r\n",
]


def start_zor(board, platform, heartbeat_s=2, **settings):
    board.point_at_platform(platform)
    board.uci_set("SysHeartBeat", heartbeat_s)
    for key, value in settings.items():
        board.uci_set(key, value)
    return board.start([board.build_path("src", "zor")], name="zor")


def test_fifty_one_unanswered_data_heartbeats_restart_the_gateway(board, platform, heartbeat):
    platform.faults("data").answer["heartbeat_answer"] = False
    zor = start_zor(board, platform, heartbeat_s=1)
    board.wait_for_call("reboot", timeout=120)
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert re.fullmatch(r"\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d Heart beat no ack reboot", lines[-1])
    assert "Gateway heart beat no ack more than 8 min, Reboot now !!!!" in zor.output()
    # The stand-in returns: the next decision comes and restarts again.
    board.wait_for_call("reboot", timeout=20, count=2)
    assert zor.running()
