"""zor's upgrades end to end: the platform's CODE 0x60 and 0x66 commands, the
downloads on the link the command came from, the transceiver image written to
the transceiver peer and the gateway image handed to the `sysupgrade`
stand-in."""
import hashlib
import os
import time

import pytest

from peers import platform_codec as codec
from zor_setup import start_zor as start_zor_only
from zor_setup import start_zor_for_commands

RADIO = {"uwb_cell_number": 1, "uwb_gateway_number": 1, "uwb_ble_data_communicate_channel": 36,
         "uwb_ble_data_communicate_addr_high": 0x9BD7, "uwb_ble_data_communicate_addr_low": 0x1FB6,
         "uwb_send_fre_sniffer": 0}

AP_IMAGE = "/tmp/QuorvyApUpGrade.bin"


def start_zor(board, platform, transceiver, heartbeat_s=10):
    # The installation ships this directory; the transceiver image is stored in it.
    os.makedirs(os.path.join(board.INSTALL_DIR, "cc2640_bin"), exist_ok=True)
    zor = start_zor_for_commands(board, platform, heartbeat_s, **RADIO)
    transceiver.records.wait(direction="in", kind="rx_config", timeout=30)
    return zor


def transceiver_image(n=2049):
    body = bytes((i * 7 + 3) & 0xFF for i in range(n - 6))
    return b"\x01\x02JDN1" + body


def test_transceiver_image_reaches_the_transceiver_and_the_result_the_platform(
        board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    image = transceiver_image()
    since = platform.records.mark()
    reply = platform.upgrade_transceiver("outer", image, timeout=15)
    assert reply.code == codec.CODE_CONFIG_BOOTLOADER and reply.subcode == codec.GET_RESPOND
    req = platform.records.wait(kind="transceiver_file_request", since=since, timeout=15)
    assert req.server == "outer" and req.frame.problems == []
    got = transceiver.records.wait(direction="-", kind="ota_image", timeout=60)
    assert got.fields["md5_ok"] and got.problems == []
    assert transceiver.ota["image"] == image
    with open(os.path.join(board.INSTALL_DIR, "cc2640_bin", "bootloader.bin"), "rb") as f:
        assert f.read() == image
    report = platform.records.wait(kind="upgrade_report", since=since, timeout=30,
                                   where=lambda e: e.frame.code == codec.CODE_CONFIG_BOOTLOADER)
    assert report.frame.subcode == 2 and report.frame.problems == []
    assert report.fields["target"] == "transceiver" and report.fields["result"] == 1
    assert platform.problems() == []


def test_gateway_firmware_goes_to_sysupgrade_after_the_watchdog_is_stopped(
        board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    # Two packages, the second of one byte.
    image = bytes((i * 13 + 5) & 0xFF for i in range(codec.AP_PACKAGE_SIZE + 1))
    since_t = time.time()
    since = platform.records.mark()
    reply = platform.upgrade_gateway("outer", image, kind=0, timeout=15)
    assert reply.code == codec.CODE_AP_SYSTEM_UPGRADE
    up = board.wait_for_call("sysupgrade", since=since_t, timeout=60)[0]
    assert up.args == ["-v", "-n", AP_IMAGE]
    kills = board.calls("kill_watchdog.sh", since=since_t)
    assert kills and kills[0].time <= up.time
    with open(AP_IMAGE, "rb") as f:
        assert f.read() == image
    reqs = platform.records.events(since, kind="ap_file_request")
    assert [r.fields["package_index"] for r in reqs] == [0, 1]
    assert all(r.fields["kind"] == 0 and r.frame.problems == [] for r in reqs)
    # Success is only known at the next start: no report now.
    platform.records.absent(1.0, since, kind="upgrade_report",
                            where=lambda e: e.frame.code == codec.CODE_AP_SYSTEM_UPGRADE)
    assert platform.problems() == []


def test_gateway_software_package_goes_to_the_package_script(board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    image = bytes((i * 31 + 1) & 0xFF for i in range(5000))
    since_t = time.time()
    # An upper-case MD5 matches md5sum's lower-case output.
    platform.upgrade_gateway("outer", image, kind=1, md5_text=hashlib.md5(image).hexdigest().upper(),
                             timeout=15)
    board.wait_for_call("upgrade_ap_software.sh", since=since_t, timeout=60)
    with open("/tmp/upgrade/quorvy_zor.tar", "rb") as f:
        assert f.read() == image
    assert board.uci_get("SysUpgrade") == "2"
    assert board.calls("sysupgrade", since=since_t) == []


def test_gateway_image_with_a_wrong_md5_installs_nothing(board, platform, transceiver, heartbeat):
    zor = start_zor(board, platform, transceiver)
    image = bytes(range(256)) * 16
    since_t = time.time()
    since = platform.records.mark()
    platform.upgrade_gateway("outer", image, kind=0, md5_text="0" * 32, timeout=15)
    report = platform.records.wait(kind="upgrade_report", since=since, timeout=30,
                                   where=lambda e: e.frame.code == codec.CODE_AP_SYSTEM_UPGRADE)
    assert report.frame.subcode == 2 and report.fields["result"] == 0
    zor.wait_for_output(r"Get file md5 is different from filemd5_array", timeout=5)
    # The download hands the link back to a new receive loop.
    reply = platform.command("outer", codec.CODE_UWB_STATUS, b"", timeout=15)
    assert reply.kind == "status_reply"
    assert board.calls("sysupgrade", since=since_t) == []
    assert board.calls("kill_watchdog.sh", since=since_t) == []
    assert platform.problems() == []


def _thread_count(zor):
    return len(os.listdir("/proc/%d/task" % zor.pid))


def _wait_thread_count(zor, want, timeout):
    deadline = time.monotonic() + timeout
    while True:
        have = _thread_count(zor)
        if have == want:
            return
        if time.monotonic() > deadline:
            raise AssertionError("zor has %d threads, expected %d" % (have, want))
        time.sleep(0.05)


@pytest.mark.parametrize("code, end_line", [
    (codec.CODE_CONFIG_BOOTLOADER, " Bootloader thread exit success"),
    (codec.CODE_AP_SYSTEM_UPGRADE, " AP System Upgrade thread exit success"),
])
def test_a_download_that_fails_at_once_leaves_one_receive_loop(board, platform, transceiver, heartbeat,
                                                                code, end_line):
    zor = start_zor(board, platform, transceiver)
    threads = _thread_count(zor)
    loop_start = " Thread Receive Datas start!"
    loops = zor.output().count(loop_start)
    # The platform closes the link once both the command's reply and the first
    # file request are in, answering neither: the download fails at once,
    # within the receive loop's pause. (A link closed right after the command
    # would leave the reply and the request racing into it; when the reply's
    # send is the one that fails, the receive loop reopens the link under the
    # download, which then waits out its receive timeouts.)
    image = transceiver_image(64)
    if code == codec.CODE_CONFIG_BOOTLOADER:
        fid, md5_text = platform.offer_transceiver_image(image)
        request = "transceiver_file_request"
    else:
        fid, md5_text = platform.offer_ap_image(image)
        request = "ap_file_request"
    seen = set()

    def close_once_both_are_in(kind):
        def hook(link, f):
            if link.name == "outer" and (kind == request or f.code == code):
                seen.add(kind)
                if len(seen) == 2:
                    link.close("reply and request in")
                return kind == request
            return False
        return hook

    platform.on(request, close_once_both_are_in(request))
    platform.on("reply", close_once_both_are_in("reply"))
    platform.send_command("outer", code, codec.upgrade_command_payload(0, fid, md5_text, None))
    zor.wait_for_output(end_line, timeout=30)
    deadline = time.monotonic() + 15
    while zor.output().count(loop_start) < loops + 1:
        assert time.monotonic() < deadline, "no new receive loop"
        time.sleep(0.05)
    # The loop that handed the link over has ended; the new one replaces it.
    _wait_thread_count(zor, threads, timeout=10)
    assert zor.output().count(loop_start) == loops + 1
    assert seen == {request, "reply"}
    platform.on(request, None)
    platform.on("reply", None)
    reply = platform.command("inner", codec.CODE_UWB_STATUS, b"", timeout=15)
    assert reply.kind == "status_reply"


@pytest.mark.parametrize("flag, result", [
    (None, 1),   # a missing key reads 0: a firmware upgrade that went well
    (1, 0),      # firmware failed
    (2, 1),      # software package good: its clean-up follows
    (3, 0),      # software package failed
    (4, None),   # already reported: nothing
])
def test_start_up_reports_the_last_upgrade_once(board, platform, heartbeat, flag, result):
    backup = "/home/quorvy_zor_bak"
    os.makedirs(os.path.join(backup, "old"), exist_ok=True)
    settings = {} if flag is None else {"SysUpgrade": flag}
    since_t = time.time()
    start_zor_only(board, platform, **settings)
    # The report is queued before the send threads start, so it precedes the
    # first run message on the outer link.
    run = platform.records.wait(kind="run_message", server="outer", timeout=40)
    reports = platform.records.events(0, kind="upgrade_report", server="outer",
                                      where=lambda e: e.n < run.n)
    if result is None:
        assert reports == []
    else:
        assert len(reports) == 1
        f = reports[0].frame
        assert f.code == codec.CODE_AP_SYSTEM_UPGRADE and f.subcode == 2 and f.problems == []
        assert reports[0].fields["target"] == "gateway" and reports[0].fields["result"] == result
        platform.records.wait(kind="upgrade_report", server="inner", timeout=10)
    assert board.uci_get("SysUpgrade") == "4"
    # Written at every start, also when it already read 4.
    assert [c for c in board.calls("uci", since=since_t) if c.args == ["set", "system.@system[0].SysUpgrade=4"]]
    kills = [c for c in board.calls("killall", since=since_t) if c.args == ["return_version.sh"]]
    if flag == 2:
        assert len(kills) == 2
        assert not os.path.exists(backup)
    else:
        assert kills == []
        assert os.path.isdir(backup)
