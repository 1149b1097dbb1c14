"""The system-test fixtures themselves: a fresh board per case, peers attached
and reachable from programs started on it, logs kept when a case fails."""
import os
import socket
import subprocess
import sys
import textwrap
import time

import pytest

PY = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))


def test_case_may_change_the_board(board):
    board.uci_set("uwb_cell_number", 9)
    board.gpio_write(4, 0)
    board.behave("reboot", exit=1)
    board.start(["/bin/sh", "-c", "reboot; setsid sleep 300.5 & sleep 100"], name="changer")
    board.wait_for_call("reboot", timeout=10)
    open("/home/quorvy_zor/reboot_times.txt", "w").write("x\n")
    open("/tmp/upgrade.txt", "w").write("x\n")
    board.set_eth0(mac="02:00:00:00:00:01", addr="")
    board.add_usb0()


def test_next_case_gets_a_fresh_board(board):
    assert board.uci_get("uwb_cell_number") is None
    assert board.uci_get("system.@timeserver[0].enabled") == "1"
    assert board.gpio_read(4) == "1"
    assert board.calls() == []
    assert not os.path.exists("/home/quorvy_zor/reboot_times.txt")
    assert not os.path.exists("/tmp/upgrade.txt")
    assert board.mac() == board.DEFAULT_MAC and not board.has_interface("usb0")
    assert "inet addr:192.168.2.10" in subprocess.run(["ifconfig", "eth0.2"], capture_output=True,
                                                      text=True).stdout
    assert os.listdir(board.LOG_DIR) == []
    assert subprocess.run(["reboot"]).returncode == 0
    assert os.stat("/home/quorvy_zor/platform.key").st_mode & 0o777 == 0o600
    # what the last case left running, even detached, is gone
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            assert b"300.5" not in open("/proc/%s/cmdline" % pid, "rb").read()
        except FileNotFoundError:
            pass


def test_peer_that_cannot_be_imported_fails_the_case(board, monkeypatch):
    import board as plugin
    monkeypatch.setitem(plugin.ADAPTERS, "ghost", ("peers.no_such_peer", None))
    with pytest.raises(BaseException) as caught:
        board.attach("ghost")
    assert caught.type is pytest.fail.Exception, caught.type
    assert "no_such_peer" in str(caught.value)


def test_program_runs_in_the_installation_directory_with_a_plain_environment(board):
    prog = board.start([PY, "-c", "import os; print(os.getcwd()); print(sorted(os.environ))"],
                       name="env")
    assert prog.wait(10) == 0
    out = prog.output().splitlines()
    assert out[0] == "/home/quorvy_zor"
    assert "ZOR_BUILD_DIR" not in out[1] and "SANDBOX_DIR" not in out[1]


def test_build_programs_start_through_the_emulator_and_never_see_it(board, monkeypatch, tmp_path):
    record = tmp_path / "emulated"
    emu = tmp_path / "emu"
    emu.write_text("#!/bin/sh\n{ printf 'arg %%s\\n' \"$@\"; env; } > %s\n" % record)
    emu.chmod(0o755)
    monkeypatch.setenv(board.EMULATOR_ENV, "%s -L /target-root" % emu)
    zor = board.build_path("src", "zor")
    assert board.start([zor, "x"], name="emulated").wait(10) == 0
    seen = record.read_text().splitlines()
    assert seen[:4] == ["arg -L", "arg /target-root", "arg " + zor, "arg x"]
    assert not [l for l in seen if l.startswith(board.EMULATOR_ENV + "=")]
    host = board.start(["/bin/sh", "-c", "echo host"], name="host")
    assert host.wait(10) == 0 and host.output() == "host\n"


def test_stop_ends_the_whole_process_group(board):
    prog = board.start(["/bin/sh", "-c", "trap '' TERM; sleep 300 & wait"], name="stubborn")
    assert prog.running()
    assert prog.stop(timeout=1) is not None
    assert not prog.running()


def test_heartbeat_listener_hears_a_program(board, heartbeat):
    assert heartbeat.port == 10001
    code = ("import socket, time\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
            "for _ in range(3):\n    s.sendto(bytes([0x0f, 0x0d]), ('127.0.0.1', 10001)); time.sleep(0.05)\n")
    board.start([PY, "-c", code], name="beater")
    assert len(heartbeat.wait_count(3, timeout=10)) == 3


def test_http_server_serves_a_program(board, http_server):
    body = http_server.add_image("/fw/x.bin", size=5000)
    code = "import urllib.request, sys; sys.stdout.buffer.write(urllib.request.urlopen(sys.argv[1]).read())"
    prog = board.start([PY, "-c", code, http_server.url("/fw/x.bin")], name="fetch")
    assert prog.wait(10) == 0
    assert open(prog.log_path, "rb").read() == body


def test_platform_accepts_the_gateway_side(board, platform):
    board.point_at_platform(platform)
    port = int(board.uci_get("SysServerPortOuter"))
    assert port == platform.port("outer")
    assert board.uci_get("uwb_send_port_sniffer") == str(platform.port("data"))
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        assert platform.link("outer", timeout=5) is not None
    finally:
        s.close()


def test_modem_answers_on_ttyusb1(board, modem):
    assert os.path.islink("/dev/ttyUSB1")
    fd = os.open("/dev/ttyUSB1", os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, b"AT+CSQ\r\n")
        modem.wait_for_commands(1, timeout=5)
    finally:
        os.close(fd)


def test_transceiver_sits_on_ttys1_and_resets_on_gpio4(board, transceiver):
    assert os.path.islink("/dev/ttyS1")
    assert os.readlink("/dev/ttyS1").startswith("/dev/pts/")
    before = transceiver.resets
    subprocess.run("echo 0 > /sys/class/gpio/gpio4/value; sleep 0.5; "
                   "echo 1 > /sys/class/gpio/gpio4/value", shell=True, check=True, timeout=10)
    deadline = time.monotonic() + 5
    while transceiver.resets == before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert transceiver.resets == before + 1


def test_failed_case_keeps_its_logs(tmp_path):
    case = tmp_path / "test_inner.py"
    case.write_text(textwrap.dedent("""
        def test_fails(board, heartbeat):
            prog = board.start(["/bin/sh", "-c", "echo hello from the program; reboot now"],
                               name="talker")
            prog.wait(10)
            board.wait_for_call("reboot", timeout=10)
            open("/home/quorvy_zor/reboot_times.txt", "w").write("dated line\\n")
            assert False, "on purpose"
    """))
    logs = tmp_path / "logs"
    env = dict(os.environ, ZOR_TEST_LOG_DIR=str(logs),
               PYTHONPATH=os.pathsep.join([os.path.join(HERE, "..", "sandbox"),
                                           os.path.join(HERE, "..")]))
    p = subprocess.run([PY, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "board", str(case)],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    assert p.returncode == 1, p.stdout + p.stderr
    kept = logs / "test_inner" / "test_fails"
    assert "hello from the program" in (kept / "talker.log").read_text()
    assert '"reboot"' in (kept / "calls.log").read_text()
    assert (kept / "quorvy_zor" / "reboot_times.txt").read_text() == "dated line\n"
    assert not (kept / "quorvy_zor" / "platform.key").exists()
    assert (kept / "peer-heartbeat.log").exists()
    assert "gpio4 1" in (kept / "gpio.txt").read_text()
    assert str(kept) in p.stderr or str(kept) in p.stdout
