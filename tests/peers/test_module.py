"""Self-test of the radio module peer, talking to it as the console tool does:
open the slave, write one request, read the answer without blocking."""
import fcntl
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from module import ModulePeer  # noqa: E402


def s8(data):
    return bytes([sum(data) & 0xFF])


def exchange(path, request, want, timeout=2.0):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        os.write(fd, request)
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < want:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            try:
                data += os.read(fd, 256)
            except BlockingIOError:
                pass
        return data
    finally:
        os.close(fd)


def test_writes_are_acknowledged_and_read_back():
    with ModulePeer() as m:
        assert exchange(m.slave_path, b"\x46\x07" + s8(b"\x46\x07"), 2) == b"UU"
        assert exchange(m.slave_path, b"\x47\x47", 2) == b"\x07\x07"
        assert exchange(m.slave_path, b"\x74\x01\x2c\xa1", 2) == b"UU"
        assert exchange(m.slave_path, b"\x75\x75", 3) == b"\x01\x2c\x2d"
        assert exchange(m.slave_path, b"\x9f\x9f", 4) == b"\x02\x08\x08\x12"
        assert exchange(m.slave_path, b"\x87\x87", 5) == b"\x01\x01\x04\x00\x06"
        assert exchange(m.slave_path, b"\xff\xff", 2) == b"UU"
        assert m.saves == 1
        assert m.values[0x46] == 7


def test_module_requests_have_their_headers_and_lengths():
    with ModulePeer(version=b"E\x01\x02\x03\x04\x05", work_mode=3) as m:
        v = exchange(m.slave_path, b"gF\xad", 9)
        assert v == b"\x89SE\x01\x02\x03\x04\x05\x00"
        status = exchange(m.slave_path, b"fm\xd3", 26)
        assert len(status) == 26 and status[:2] == b"\x88m" and status[20] == 3
        entry = bytes([4]) + bytes(range(16)) + b"\x00\x01\x00\x02\x00\x03\x01"
        m.whitelist[4] = entry
        w = exchange(m.slave_path, b"ff\x04" + s8(b"ff\x04"), 28)
        assert len(w) == 28 and w[:3] == b"\x88V\x04" and w[3:27] == entry and w[27:] == s8(w[:27])
        assert exchange(m.slave_path, b"gG\x03\xb1", 3) == b"\x89T\x03"
        assert exchange(m.slave_path, b"g\xd2\x39", 3) == b"\x89V\x02"
        block = exchange(m.slave_path, b"\x61\x01\x62", 9)
        assert block[8:] == s8(block[:8])


def test_wrong_sums_go_unanswered_and_silence_answers_nothing():
    with ModulePeer() as m:
        assert exchange(m.slave_path, b"\x46\x07\x00", 2, timeout=0.3) == b""
        assert m.bad_sums == [b"\x46\x07\x00"]
    with ModulePeer(mode="silent") as m:
        assert exchange(m.slave_path, b"\x47\x47", 2, timeout=0.3) == b""
        assert m.received() == [b"\x47\x47"]


def test_split_answers_arrive_one_byte_at_a_time():
    with ModulePeer(mode="split") as m:
        assert exchange(m.slave_path, b"gF\xad", 6) == b"\x89SB\x01\x02\x00"


def test_muted_writes_are_recorded_and_unanswered_while_reads_answer():
    with ModulePeer(mute_writes=True) as m:
        for request in (b"\x46\x07" + s8(b"\x46\x07"), b"\xff\xff", b"gG\x03\xb1", b"g\xd1\x38"):
            assert exchange(m.slave_path, request, 2, timeout=0.2) == b""
        assert exchange(m.slave_path, b"\x47\x47", 2) == b"\x01\x01"
        assert exchange(m.slave_path, b"\x61\x01\x62", 9)[:1] == b"\x03"
        assert exchange(m.slave_path, b"gF\xad", 6) == b"\x89SB\x01\x02\x00"
        assert m.values[0x46] == 1 and m.saves == 0 and m.bad_sums == []
        assert len(m.received()) == 7


def test_wait_for_returns_once_the_request_is_in():
    with ModulePeer() as m:
        assert exchange(m.slave_path, b"\x47\x47", 2) == b"\x01\x01"
        assert m.wait_for(lambda reqs: b"\x47\x47" in reqs, timeout=2) == [b"\x47\x47"]


def test_command_line_module_answers_on_its_link_and_prints_each_request(tmp_path):
    link = tmp_path / "ttyS1"
    proc = subprocess.Popen([sys.executable, "-m", "peers.module", "--link", str(link), "--version", "450102030405"],
                            stdout=subprocess.PIPE, text=True,
                            cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        first = proc.stdout.readline().split()
        assert first[:2] == ["module", "on"] and first[-1] == str(link) and os.path.islink(link)
        assert exchange(str(link), b"gF\xad", 9) == b"\x89SE\x01\x02\x03\x04\x05\x00"
        assert proc.stdout.readline().strip() == "6746ad -> 895345010203040500"
        assert exchange(str(link), b"\x46\x07\x00", 2, timeout=0.3) == b""
        assert proc.stdout.readline().strip() == "460700 -> none"
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=5)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0
    assert out.strip() == "requests 2, saves 0"
    assert not os.path.lexists(link)
