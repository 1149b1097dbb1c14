"""The transceiver peer over a real pty, with the test playing the gateway on
the slave side."""

import hashlib
import os
import select
import struct
import subprocess
import sys
import time
import tty

import pytest

from peers import enddevice as ed
from peers import transceiver_codec as tc
from peers.test_transceiver_codec import mac_answer, period_answer
from peers.transceiver import TransceiverPeer

H = bytes.fromhex
GW_ADDR = 0x9BD71FB6


class Gateway:
    """The gateway's end of the line: writes frames, reads what the peer sends."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.reader = tc.FrameReader()
        self.items = []
        self.reads = []

    def send(self, code, data=b""):
        os.write(self.fd, tc.pack(code, data))

    def _pump(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        chunk = os.read(self.fd, 65536)
        self.reads.append(chunk)
        self.items += self.reader.feed(chunk, time.monotonic())
        return True

    def next(self, timeout=10.0, kind="frame"):
        deadline = time.monotonic() + timeout
        while True:
            for i, (w, x) in enumerate(self.items):
                if w == kind:
                    del self.items[:i + 1]
                    return x
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %s within %.1f s (have %s)" % (kind, timeout, self.items))
            self._pump(left)

    def frame(self, code=None, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            f = self.next(max(0.0, deadline - time.monotonic()))
            assert f.ok, f.problems
            if code is None or f.code == code:
                return f

    def quiet(self, duration):
        """Asserts that no frame arrives within duration."""
        deadline = time.monotonic() + duration
        while time.monotonic() < deadline:
            self._pump(deadline - time.monotonic())
        frames = [x for w, x in self.items if w == "frame"]
        assert not frames, frames

    def close(self):
        os.close(self.fd)


@pytest.fixture
def gpio(tmp_path):
    p = tmp_path / "gpio4" / "value"
    p.parent.mkdir()
    p.write_text("1\n")
    return p


@pytest.fixture
def peer(tmp_path, gpio):
    t = TransceiverPeer(pty_link=str(tmp_path / "ttyS1"), gpio_reset=str(gpio))
    t.start()
    yield t
    t.stop()


@pytest.fixture
def gw(peer, tmp_path):
    g = Gateway(str(tmp_path / "ttyS1"))
    yield g
    g.close()


def configure(gw, channel=36, addr=GW_ADDR):
    gw.send(0, H("0A020001"))
    assert gw.frame(0).data == b""
    gw.send(2, bytes([channel]) + struct.pack(">I", addr))
    assert gw.frame(2).data == b""


def test_link_points_at_the_slave_and_goes_away(tmp_path):
    link = tmp_path / "ttyS1"
    t = TransceiverPeer(pty_link=str(link))
    assert os.readlink(link) == t.slave_path
    t.start()
    t.stop()
    assert not os.path.lexists(link)


def test_supervision_replies(peer, gw):
    gw.send(1)
    assert gw.next().wire == H("AA00020103BB")                  # heartbeat answered
    gw.send(6)
    assert gw.frame(6).data == b"\x00"                           # idle after power-up
    configure(gw)
    ev = peer.records.wait(kind="comm_param_config", direction="in")
    assert ev.fields == {"power": 10, "rate": 2, "cell": 1}
    ev = peer.records.wait(kind="rx_config", direction="in")
    assert ev.fields == {"channel": 36, "access_addr": GW_ADDR}
    gw.send(6)
    assert gw.frame(6).data == b"\x01"                           # receiving
    gw.send(3)
    assert gw.frame(3).data == b""
    gw.send(6)
    assert gw.frame(6).data == b"\x00"
    peer.abnormal = [7, 0xFFFF, 3]
    gw.send(11)
    assert gw.frame(11).data == H("0007FFFF0003")
    gw.send(12)
    assert gw.frame(12).data == peer.hw_version + peer.fw_version


def test_bad_frames_from_the_gateway_are_recorded_not_answered(peer, gw):
    os.write(gw.fd, H("AA00020104BB") + H("1234") + H("AA000307C2CCBB"))
    gw.quiet(0.3)
    bad = peer.records.wait_count(2, kind="bad_frame", direction="in")
    assert "sum 04, expected 03" in bad[0].problems[0]
    assert "lone CC" in bad[1].problems[0]
    assert peer.records.wait(kind="garbage", direction="in").fields["bytes"] == H("1234")


def test_send_data_and_broadcast_are_decoded_and_acknowledged(peer, gw):
    configure(gw)
    dev = peer.add_devices(tags=1)[0]
    rep = ed.parse_device_frame(dev.period_report())
    ans = period_answer(rep, params=bytes(12))
    gw.send(4, bytes([36]) + struct.pack(">I", 0x8EAD8C96) + b"\x01" + bytes([len(ans)]) + ans)
    assert gw.frame(4).data == b""
    ev = peer.records.wait(kind="send_data", direction="in")
    assert ev.fields["channel"] == 36 and ev.fields["state"] == 1
    assert ev.answer.kind == "period_answer" and ev.answer.params == bytes(12)
    assert any("no period_report request waiting" in p for p in ev.problems)

    bc = ed.build_broadcast(1, H("00AA01020304"), 1, 0, 1000, 0, 36, GW_ADDR, 2)
    data = H("021623") + b"\x01" + bytes([45]) + bc
    assert len(data) == 50 and data[:5] == H("021623012D")
    gw.send(5, data)
    assert gw.frame(5).data == b""
    ev = peer.records.wait(kind="send_broadcast", direction="in")
    assert ev.fields["channels"] == [22, 35] and ev.answer.kind == "broadcast"
    assert not ev.problems
    # A broadcast on a data channel, with a broken TLV, is called out.
    bad = bytearray(bc)
    bad[12] = 4
    bad = ed.with_crc(bytes(bad[:43]))
    gw.send(5, H("0124") + b"\x01" + bytes([45]) + bad)
    gw.frame(5)
    ev = peer.records.wait(kind="send_broadcast", direction="in", since=ev.n + 1)
    assert ev.problems == ["TLV at 11 is 00/04", "broadcast channels [36]"]


def test_device_dialogue_link_then_period_report(peer, gw):
    configure(gw, channel=36)
    dev = peer.add_devices(tags=1, cell=1, gateway=1)[0]
    peer.send_link_request(dev, channel=40)
    f = gw.frame(7)
    assert f.data[0] == 36 and struct.unpack("b", f.data[1:2])[0] == -60
    assert f.data[2] == len(f.data) - 3
    req = ed.parse_device_frame(f.data[3:])
    assert not req.problems and req.cmd["id"] == 0x80 and req.cmd["data"] == b"\x28"
    link = bytes([9]) + struct.pack(">I", 0x8EAD8C96) + bytes(4)
    ans = mac_answer(req, 0x81, link)
    gw.send(4, bytes([40]) + struct.pack(">I", GW_ADDR) + b"\x01" + bytes([len(ans)]) + ans)
    ev = peer.records.wait(kind="send_data", direction="in")
    assert ev.problems == [] and ev.latency is not None and ev.latency >= 0
    assert dev.link == {"channel": 9, "access_addr": 0x8EAD8C96}

    peer.send_report(dev, payload_size=17)
    f = gw.frame(7)
    assert len(f.data) == 43
    rep = ed.parse_device_frame(f.data[3:])
    ans = period_answer(rep)
    # Sent on the wrong link: the peer says so.
    gw.send(4, bytes([10]) + struct.pack(">I", 0x8EAD8C96) + b"\x01" + bytes([len(ans)]) + ans)
    ev = peer.records.wait(kind="send_data", direction="in", since=ev.n + 1)
    assert ev.problems == ["answer on 10/8EAD8C96, device link 9/8EAD8C96"]
    assert len(peer.latencies()) == 2 and len(peer.latencies(kind="period_answer")) == 1
    assert peer.latency_stats()["count"] == 2
    text = peer.dump()
    assert "state 1 rx 36/9BD71FB6" in text and "link=9/8EAD8C96" in text


def test_platform_frame_for_a_device_is_checked_for_its_link_only(peer, gw):
    configure(gw)
    dev = peer.add_devices(tags=1)[0]
    dev.link = {"channel": 9, "access_addr": 0x8EAD8C96}
    frame = ed.build_mac_frame(dev.mac, 1, 1, 5, ed.mac_command(0x06, b"\x01\x02"),
                               reply_type=ed.REPLY_TYPE_SERVER, counter=77)
    link = bytes([9]) + struct.pack(">I", 0x8EAD8C96)
    gw.send(4, link + b"\x01" + bytes([len(frame)]) + frame)
    ev = peer.records.wait(kind="send_data", direction="in")
    assert ev.fields["request_kind"] == "none" and ev.problems == []
    assert dev.commands[-1]["id"] == 0x06
    gw.send(4, bytes([10]) + link[1:] + b"\x01" + bytes([len(frame)]) + frame)
    ev = peer.records.wait(kind="send_data", direction="in", since=ev.n + 1)
    assert ev.problems == ["answer on 10/8EAD8C96, device link 9/8EAD8C96"]


def test_fetch_firmware_retries_until_cached(peer, gw):
    configure(gw)
    dev = peer.add_devices(tags=1)[0]
    dev.link = {"channel": 9, "access_addr": 0x8EAD8C96}
    image = bytes((i * 7) & 0xFF for i in range(300))
    fid = bytes(range(32))
    result = {}

    def device():
        result["image"] = peer.fetch_firmware(dev, fid, len(image), chunk=128, timeout=10,
                                              retry_pause=0.05)

    import threading
    th = threading.Thread(target=device)
    th.start()
    asked = []
    while len(asked) < 4:                           # one miss, then three chunks
        req = ed.parse_device_frame(gw.frame(7).data[3:])
        off, n = struct.unpack_from("<IB", req.cmd["data"], 0)
        assert req.cmd["id"] == 0x18 and req.cmd["data"][5:] == fid
        data = image[off:off + n] if asked else b""
        asked.append((off, n))
        ans = mac_answer(req, 0x19, data)
        gw.send(4, bytes([9]) + struct.pack(">I", 0x8EAD8C96) + b"\x01" + bytes([len(ans)]) + ans)
        gw.frame(4)
    th.join(10)
    assert result["image"] == image
    assert asked == [(0, 128), (0, 128), (128, 128), (256, 44)]
    assert sorted(dev.firmware) == [0, 128, 256]


def test_traffic_reaches_the_line_at_rate(peer, gw):
    configure(gw)
    devs = peer.add_devices(tags=3, beacons=1)
    for d in devs:
        d.link = {"channel": 9, "access_addr": 1}
    stats = peer.start_traffic(rate=200, count=20, payload_size=17)
    macs = []
    for _ in range(20):
        f = gw.frame(7)
        d = ed.parse_device_frame(f.data[3:])
        assert not d.problems and len(d.raw) == 40
        macs.append(d.mac)
    peer.wait_traffic(5)
    assert stats["reports"] == 20
    assert peer.unanswered(older_than=0) == 20       # this gateway answered none
    assert macs[:4] == [d.mac for d in devs] and len(set(macs)) == 4


def test_traffic_mixes_chunk_requests(peer, gw):
    configure(gw)
    dev = peer.add_devices(tags=1)[0]
    dev.link = {"channel": 9, "access_addr": 1}
    stats = peer.start_traffic(rate=200, count=6, chunk_every=3, chunk_len=100, image_size=150)
    got = [ed.parse_device_frame(gw.frame(7).data[3:]) for _ in range(6)]
    peer.wait_traffic(5)
    chunks = [struct.unpack_from("<IB", g.cmd["data"]) for g in got if g.frame_type == ed.TYPE_MAC]
    assert chunks == [(0, 100), (100, 50)] and stats["reports"] == 4


def test_commands_in_answers_are_acknowledged_when_asked(tmp_path):
    with TransceiverPeer(pty_link=str(tmp_path / "tty"), auto_ack_commands=True) as peer:
        gw = Gateway(str(tmp_path / "tty"))
        configure(gw)
        dev = peer.add_devices(tags=1)[0]
        dev.link = {"channel": 9, "access_addr": 1}
        peer.send_report(dev)
        rep = ed.parse_device_frame(gw.frame(7).data[3:])
        ans = period_answer(rep, cmd=(0x06, 3, b"\x01"))
        gw.send(4, bytes([9]) + struct.pack(">I", 1) + b"\x01" + bytes([len(ans)]) + ans)
        gw.frame(4)
        ack = ed.parse_device_frame(gw.frame(7).data[3:])
        assert (ack.reply_type, ack.cmd["id"], ack.cmd["cnt"]) == (ed.REPLY_TYPE_ACK, 0x06, 3)
        assert dev.commands == [{"number": 1, "id": 6, "cnt": 3, "len": 1, "data": b"\x01"}]
        gw.close()


def test_traffic_links_first(peer, gw):
    configure(gw)
    peer.add_devices(tags=2)
    peer.start_traffic(rate=100, count=2)
    kinds = [ed.parse_device_frame(gw.frame(7).data[3:]).frame_type for _ in range(2)]
    assert kinds == [ed.TYPE_MAC, ed.TYPE_MAC]


def test_silence(peer, gw):
    peer.faults.silent = True
    gw.send(1)
    gw.send(6)
    gw.quiet(0.4)
    assert peer.records.count(kind="heart_beat", direction="in") == 1   # still recorded
    peer.faults.silent = False
    gw.send(1)
    assert gw.frame(1)


def test_per_code_answer_switch_and_delay(peer, gw):
    peer.faults.answer[1] = False
    gw.send(1)
    gw.quiet(0.3)
    peer.faults.answer[1] = True
    peer.faults.delay[6] = 0.2
    t0 = time.monotonic()
    gw.send(6)
    gw.frame(6)
    assert time.monotonic() - t0 >= 0.2


def test_garbage_before_frames(peer, gw):
    peer.faults.garbage_every = 1
    peer.faults.garbage_len = 5
    gw.send(1)
    g = gw.next(kind="garbage")
    assert len(g) == 5 and 0xAA not in g and 0xBB not in g
    assert gw.frame(1)


def test_split_frames(peer, gw):
    peer.faults.split = 2
    peer.faults.split_delay = 0.05
    gw.send(12)
    f = gw.frame(12)
    assert f.data == peer.hw_version + peer.fw_version
    assert len(gw.reads) >= 2                       # the frame came in pieces


def test_two_frames_in_one_write(peer, gw):
    peer.faults.coalesce = 2
    peer.faults.coalesce_wait = 0.5
    os.write(gw.fd, tc.pack(1) + tc.pack(6))
    assert gw.frame(1) and gw.frame(6)
    assert any(r.count(0xBB) == 2 for r in gw.reads)


def test_an_idle_transceiver_hears_no_device(peer, gw):
    dev = peer.add_devices(tags=1)[0]
    peer.send_report(dev)
    assert peer.records.wait(kind="not_heard").fields["mac"] == "10000001"
    stats = peer.start_traffic(rate=200, count=5)
    peer.wait_traffic(5)
    assert stats["not_heard"] == 5
    gw.quiet(0.2)
    configure(gw)
    gw.send(3)                                      # idle again (radio off)
    gw.frame(3)
    peer.send_report(dev)
    gw.quiet(0.2)
    peer.faults.hear_when_idle = True
    peer.send_report(dev)
    assert gw.frame(7)


def test_pacing_holds_the_line_rate(peer, gw):
    configure(gw)
    peer.faults.pace = True
    dev = peer.add_devices(tags=1)[0]
    n = 20
    t0 = time.monotonic()
    writes = [peer.send_report(dev, payload_size=17) for _ in range(n)]
    size = sum(len(w.wire) for w in writes)
    for w in writes:
        assert w.done.wait(5)
    assert writes[-1].t - t0 >= tc.wire_time(size) * 0.95    # never faster than the line
    for _ in range(n):
        gw.frame(7)
    peer.flush()
    assert peer.records.count(kind="flush") == 0


def test_gpio_reset_pulse(peer, gw, gpio):
    configure(gw)
    gpio.write_text("0\n")
    peer.records.wait(kind="gpio", where=lambda e: e.fields["value"] == "0")
    gw.send(1)
    gw.quiet(0.3)                                   # held in reset: silent
    assert peer.records.wait(kind="heart_beat", direction="in").fields == {"held_in_reset": True}
    gpio.write_text("1\n")
    ev = peer.records.wait(kind="reset")
    assert ev.fields["count"] == 1 and peer.resets == 1
    gw.send(6)
    assert gw.frame(6).data == b"\x00"              # rebooted idle, unconfigured
    assert peer.rx_channel is None



def test_reset_on_its_own(peer, gw):
    configure(gw)
    peer.reset()
    assert peer.records.wait(kind="reset").fields["count"] == 1 and peer.resets == 1
    gw.send(6)
    assert gw.frame(6).data == b"\x00"              # idle, unconfigured
    assert peer.rx_channel is None

def ota(gw, image, md5_text=None):
    md5_text = md5_text or hashlib.md5(image).hexdigest()
    gw.send(8, struct.pack(">I", len(image)) + md5_text.encode())
    assert gw.frame(8).data == b"\x00"
    for i in range(0, len(image), 256):
        chunk = image[i:i + 256]
        gw.send(9, struct.pack(">H", i // 256) + b"\x01\x00" + chunk + b"\xFF" * (256 - len(chunk)))
        assert gw.frame(9).data == b"\x00"
    return gw.frame(10, timeout=3)


def test_firmware_update_good_image(peer, gw):
    image = bytes(range(256)) + bytes(44)          # 300 bytes: two packets
    res = ota(gw, image)
    assert res.data == b"\x00"
    gw.send(10)
    peer.records.wait(kind="ota_result", direction="in")
    ev = peer.records.wait(kind="ota_image")
    assert ev.fields == {"length": 300, "md5_ok": True, "packets": 2} and not ev.problems
    assert peer.ota["image"] == image
    peer.records.wait(kind="ota_reboot")            # restarted with the new image
    gw.send(6)
    assert gw.frame(6).data == b"\x00"
    gw.send(12)
    assert gw.frame(12).data[-1] == 2               # firmware version moved on


def test_firmware_update_md5_mismatch_and_refusals(peer, gw):
    res = ota(gw, bytes(512), md5_text="0" * 32)
    assert res.data == b"\x02"
    peer.faults.ota_data_status = 1
    gw.send(8, struct.pack(">I", 10) + b"0" * 32)
    gw.frame(8)
    gw.send(9, b"\x00\x00\x01\x00" + bytes(256))
    assert gw.frame(9).data == b"\x01"
    peer.faults.ota_data_status = 0
    gw.send(9, b"\x00\x05\x01\x00" + bytes(256))         # skips packets 1 to 4
    gw.frame(9)
    ev = peer.records.wait(kind="ota_data", direction="in", where=lambda e: e.fields["index"] == 5)
    assert ev.problems == ["packet index 5, expected 1"]
    gw.send(8, struct.pack(">I", 10) + b"0" * 32)
    gw.frame(8)
    peer.faults.ota_drop = {0}
    gw.send(9, b"\x00\x00\x01\x00" + bytes(256))
    gw.quiet(0.2)                                   # the first copy is not answered
    gw.send(9, b"\x00\x00\x01\x00" + bytes(256))
    assert gw.frame(9).data == b"\x00"


def test_cli_runs_traffic(tmp_path):
    link = tmp_path / "ttyS1"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    proc = subprocess.Popen([sys.executable, "-m", "peers.transceiver", "--pty-link", str(link),
                             "--tags", "2", "--rate", "20", "--duration", "2", "--quiet"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    try:
        deadline = time.monotonic() + 10
        while not os.path.lexists(link) and time.monotonic() < deadline:
            time.sleep(0.05)
        g = Gateway(str(link))
        configure(g)
        f = g.frame(7, timeout=5)
        assert ed.parse_device_frame(f.data[3:]).cmd["id"] == 0x80
        g.close()
        out, _ = proc.communicate(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, out
    assert b"transceiver on" in out
