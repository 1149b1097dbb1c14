"""zor restarts the board after more than 50 unanswered data heartbeats, and
its supervision goes on while the reboot stand-in returns."""
import re
import time

import pytest

from zor_setup import start_zor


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
