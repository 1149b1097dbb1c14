"""zor on a board whose Ethernet interface is missing: the start-up retries the
device MAC while the watchdog heartbeat keeps flowing, then restarts the board."""
import re

PY = "/usr/bin/python3"


def test_heartbeat_flows_while_the_mac_is_retried(board, platform, heartbeat):
    board.point_at_platform(platform)
    board.ip("link", "del", "eth0.2")
    zor = board.start([board.build_path("src", "zor")], name="zor")
    zor.wait_for_output(r"Init Timer Success", timeout=30)
    # Start-up is still inside the settings load: no configurator banner yet.
    heartbeat.wait_count(5, timeout=20)
    assert "Init Configurator" not in zor.output()
    board.wait_for_call("reboot", timeout=60)
    lines = open("/home/quorvy_zor/reboot_times.txt").read().splitlines()
    assert any(re.search(r"Get device MAC failed", l) for l in lines)
