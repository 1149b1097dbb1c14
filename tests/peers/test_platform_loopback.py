"""The platform peer against a small scripted gateway client on loopback.

The client plays the gateway's side by the frame layouts (one receive for the
key answer, the lenient padding check, the key taken from bytes 25..40), so the
peer's answers, records and faults are checked before the peer judges the real
gateway.
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import time

import pytest

from peers import platform_codec as c
from peers.platform import PlatformPeer, WaitTimeout

DEFAULT_KEY = bytes.fromhex("3c4fa1d2e5b6978812ab34cd56ef7890")
IV = b"K9#vQ2@xLp7!Zr4&"
MAC = bytes.fromhex("0012A3B4C5D6")


class FakeGateway:
    """Scripted client speaking the gateway's side of one link."""

    def __init__(self, peer, name, socket_key):
        self.sock = socket.create_connection(peer.address(name), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.socket_key = socket_key
        self.key = DEFAULT_KEY
        self.conn_id = 0
        self.seq = 0
        self.splitter = c.FrameSplitter()
        self.frames = []

    def close(self):
        self.sock.close()

    def exchange(self, timeout=5.0):
        """Key request, one receive, the gateway's header test; -> (accepted, answer bytes)."""
        self.seq += 1
        self.sock.sendall(c.build_key_request(MAC, self.socket_key, seq=self.seq, conn_id=self.conn_id))
        self.sock.settimeout(timeout)
        ans = self.sock.recv(1024)
        buf = ans
        if len(ans) > 2 and ans[2] not in c.CLEAR_MODES:
            try:
                buf = c.decrypt_frame(ans, DEFAULT_KEY, IV, strict=False)
            except c.CodecError:
                return False, ans
        if len(buf) < 41:
            return False, ans
        if buf[19] != 2 or buf[20] != 1 or struct.unpack("b", buf[21:22])[0] >= 3:
            return False, ans
        self.key = bytes(buf[25:41])
        self.conn_id += 1
        return True, ans

    def send(self, code, subcode, payload=b"", frame_type=c.FRAME_TYPE_REQUEST, mode=2, split=0):
        self.seq += 1
        plain = c.build_gateway_frame(code, subcode, payload, seq=self.seq, mac=MAC,
                                      conn_id=self.conn_id, frame_type=frame_type, mode=mode)
        wire = c.encrypt_frame(plain, self.key, IV)
        if split:
            for i in range(0, len(wire), split):
                self.sock.sendall(wire[i:i + split])
                time.sleep(0.01)
        else:
            self.sock.sendall(wire)
        return plain

    def recv_raw(self, timeout=2.0):
        self.sock.settimeout(timeout)
        return self.sock.recv(65536)

    def recv_frame(self, timeout=2.0):
        """-> the next frame from the platform, decrypted with the link's key."""
        deadline = time.monotonic() + timeout
        while not self.frames:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame from the platform")
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("platform closed the link")
            self.frames += [x for k, x in self.splitter.feed(data) if k == "frame"]
        return c.decrypt_frame(self.frames.pop(0), self.key, IV, strict=False)

    def recv_exact(self, n, timeout=5.0):
        out = b""
        self.sock.settimeout(timeout)
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise ConnectionError("closed after %d of %d bytes" % (len(out), n))
            out += chunk
        return out


@pytest.fixture
def peer():
    p = PlatformPeer(key=DEFAULT_KEY, iv=IV).start()
    yield p
    p.stop()


@pytest.fixture
def gw(peer):
    clients = []

    def connect(name="data", socket_key=None, exchange=True):
        g = FakeGateway(peer, name, socket_key or {"outer": 1, "inner": 2, "data": 3}[name])
        clients.append(g)
        if exchange:
            ok, _ = g.exchange()
            assert ok
        return g

    yield connect
    for g in clients:
        g.close()


# ---------------------------------------------------------------- key exchange

@pytest.mark.parametrize("mode", [0, 2, 3])
def test_key_exchange_clear_or_encrypted(peer, gw, mode):
    peer.key_answer_mode = mode
    g = gw("outer", exchange=False)
    ok, ans = g.exchange()
    assert ok and ans[2] == mode
    assert len(ans) == (41 if mode in (0, 3) else 57)
    req = peer.records.wait(kind="key_request", server="outer")
    assert req.frame.fields["link_flag"] == 1 and req.frame.problems == []
    out = peer.records.wait(kind="key_answer", server="outer")
    assert out.info["accepted"] and out.info["mode"] == mode
    link = peer.wait_keyed("outer")
    assert link.key == g.key == peer.session_key("outer")
    # the next frame comes encrypted with the new key and is read with it
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.1.2.3")[30:])
    hb = peer.records.wait(kind="heartbeat", server="outer")
    assert hb.frame.key_used == "session" and hb.frame.conn_id == g.conn_id
    assert hb.frame.fields["lan_ip"] == "10.1.2.3"


def test_each_exchange_issues_a_new_key(peer, gw):
    g = gw("data")
    first = g.key
    ok, _ = g.exchange()
    assert ok and g.key != first and g.key != DEFAULT_KEY
    peer.records.wait_count(2, kind="key_answer")


def test_fixed_session_keys(peer, gw):
    keys = [bytes([i]) * 16 for i in (1, 2)]
    peer.session_keys = keys
    assert gw("outer").key == keys[0]
    assert gw("inner").key == keys[1]


@pytest.mark.parametrize("fault, value, accepted", [
    ("key_prot_version", 3, False),
    ("key_prot_version", 0x85, True),     # read as a signed byte: below 3
    ("key_code", 0x03, False),
    ("key_subcode", 0, False),
    ("key_wrong_key", True, False),
])
def test_key_answer_faults(peer, gw, fault, value, accepted):
    peer.key_answer_mode = 2 if fault == "key_wrong_key" else 0
    setattr(peer.faults("inner"), fault, value)
    g = gw("inner", exchange=False)
    ok, _ = g.exchange()
    assert ok == accepted
    ev = peer.records.wait(kind="key_answer", server="inner")
    assert ev.info["accepted"] == accepted
    # the peer's view of the gateway's key follows the gateway's rules
    time.sleep(0.05)
    assert peer.session_key("inner") == (g.key if accepted else None)


@pytest.mark.parametrize("mode", [0, 2])
def test_short_key_answer_is_refused(peer, gw, mode):
    peer.key_answer_mode = mode
    peer.faults("data").key_answer_len = 30
    g = gw("data", exchange=False)
    ok, ans = g.exchange()
    assert not ok and len(ans) == 30
    ev = peer.records.wait(kind="key_answer", server="data")
    assert ev.info["accepted"] is False
    assert peer.session_key("data") is None


def test_unanswered_key_request(peer, gw):
    peer.faults("outer").answer["key_answer"] = False
    g = gw("outer", exchange=False)
    with pytest.raises(socket.timeout):
        g.exchange(timeout=0.5)
    peer.records.wait(kind="not_answered", server="outer")


def test_close_instead_of_key_answer(peer, gw):
    peer.faults("outer").close_after_key_request = True
    g = gw("outer", exchange=False)
    g.sock.sendall(c.build_key_request(MAC, 1))
    assert g.recv_raw() == b""
    peer.records.wait(kind="disconnect", server="outer")


# ---------------------------------------------------------------- answers and records

def test_heartbeat_run_message_and_upload_answers(peer, gw):
    outer = gw("outer")
    outer.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5", period=10)[30:])
    ans = outer.recv_frame()
    assert ans[19:22] == bytes([0x03, 0x01, 0x02]) and ans[2] == 2
    run = bytes(39)   # 69-byte run message without 4G
    outer.send(c.CODE_RUN_MESSAGE, 0, run)
    ans = outer.recv_frame()
    assert ans[19:21] == bytes([0x04, 0x01])
    ev = peer.records.wait(kind="run_message", server="outer")
    assert ev.frame.fields["uwb_4G_on"] == 0 and ev.frame.problems == []

    data = gw("data")
    frames = [(bytes(range(40)), 0xB5), (bytes(range(1, 41)), 0xA0)]
    data.send(c.CODE_DATA_UPLOAD, 0, c.build_upload(MAC, frames)[30:])
    ans = data.recv_frame()
    assert ans[19:21] == bytes([0x01, 0x01])
    up = peer.records.wait(kind="upload", server="data")
    assert [(e["frame"], e["rssi"]) for e in up.frame.fields["entries"]] == frames
    assert up.frame.problems == []


def test_answers_mirror_the_gateway_mode(peer, gw):
    g = gw("data")
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:], mode=0)
    assert g.recv_frame()[2] == 0
    peer.answer_mode = 2
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:], mode=0)
    assert g.recv_frame()[2] == 2


def test_server_time_answer(peer, gw):
    peer.time_offset = 100
    g = gw("data")
    g.send(c.CODE_SERVER_UTC, 0)
    ans = g.recv_frame()
    assert ans[19:21] == bytes([0x0C, 0x01])
    server_time = struct.unpack("<I", ans[22:26])[0]
    assert abs(server_time - (int(time.time()) + 100)) <= 2
    peer.server_time = lambda: 513
    g.send(c.CODE_SERVER_UTC, 0)
    assert g.recv_frame()[22:26] == bytes([0x01, 0x02, 0x00, 0x00])


def test_firmware_request_answers(peer, gw):
    known = bytes(range(32))
    peer.firmware_urls[known] = "http://127.0.0.1:8080/tag.bin"
    g = gw("data")
    g.send(c.CODE_END_DEVICE_FIRMWARE, 0, known)
    ans = g.recv_frame()
    assert ans[19:21] == bytes([0x07, 0x01])
    p = ans[22:]
    assert p[1] == 1 and p[2:34] == known and p[35:35 + p[34]] == b"http://127.0.0.1:8080/tag.bin"
    g.send(c.CODE_END_DEVICE_FIRMWARE, 0, b"\xEE" * 32)
    p = g.recv_frame()[22:]
    assert p[1] == 0 and p[34] == 0   # unknown id: the file does not exist
    req = peer.records.wait(kind="firmware_request")
    assert req.frame.fields["firmware_id"] == known


def test_undecodable_and_garbage_are_recorded(peer, gw):
    g = gw("data")
    g.sock.sendall(b"\x55\x66")
    bad = c.encrypt_frame(c.build_gateway_frame(3, 0, bytes(26), mode=2), os.urandom(16), IV)
    g.sock.sendall(bad)
    assert peer.records.wait(kind="garbage").data == b"\x55\x66"
    peer.records.wait(kind="undecodable")
    assert len(peer.problems()) == 2


# ---------------------------------------------------------------- scripted commands

def test_command_and_reply(peer, gw):
    g = gw("outer")
    since = peer.records.mark()
    peer.send_command("outer", c.CODE_CLOSE_CONFIG_WIRELESS, b"\x01")
    cmd = g.recv_frame()
    assert cmd[19:22] == bytes([0x58, 0x00, 0x02]) and cmd[22:] == b"\x01" and cmd[2] == 2
    g.send(c.CODE_CLOSE_CONFIG_WIRELESS, 1, b"\x01", frame_type=c.FRAME_TYPE_REPLY)
    ev = peer.records.wait(since=since, kind="reply", server="outer")
    assert ev.frame.payload == b"\x01" and ev.frame.problems == []


def test_command_waits_for_its_reply(peer, gw):
    import threading
    g = gw("inner")

    def answer():
        cmd = g.recv_frame(timeout=3)
        g.send(cmd[19], 1, b"\x00\x01", frame_type=c.FRAME_TYPE_REPLY)

    t = threading.Thread(target=answer)
    t.start()
    reply = peer.command("inner", c.CODE_CONFIG_WORK_MODE, b"\x00", timeout=5)
    t.join()
    assert reply.code == 0x54 and reply.payload == b"\x00\x01"
    with pytest.raises(WaitTimeout):
        peer.command("inner", c.CODE_CONFIG_WORK_MODE, b"\x00", timeout=0.3)


def test_status_reply_is_decoded(peer, gw):
    from peers.test_platform_codec import status_reply
    g = gw("outer")
    peer.send_command("outer", c.CODE_UWB_STATUS)
    assert g.recv_frame()[19] == 0x51
    g.send(0x51, 1, status_reply(b"10.0.0.9")[30:], frame_type=c.FRAME_TYPE_REPLY)
    ev = peer.records.wait(kind="status_reply")
    assert ev.frame.fields["uwb_send_ip_sniffer"] == "10.0.0.9"


# ---------------------------------------------------------------- faults

def test_silent_server_answers_nothing(peer, gw):
    g = gw("data")
    peer.faults("data").silent = True
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    with pytest.raises(TimeoutError):
        g.recv_frame(timeout=0.5)
    peer.records.wait(kind="heartbeat")


def test_servers_on_their_own_addresses():
    with PlatformPeer(key=DEFAULT_KEY, iv=IV, outer=("127.0.0.2", 0), data=("127.0.0.3", 0)) as p:
        assert p.address("outer")[0] == "127.0.0.2" and p.address("data")[0] == "127.0.0.3"
        assert p.address("inner")[0] == "127.0.0.1"
        socket.create_connection(p.address("data"), timeout=2).close()
        p.records.wait(kind="connect", server="data")


def test_refuse_and_accept_again(peer):
    port = peer.port("inner")
    peer.refuse("inner")
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=2)
    peer.refuse("inner", False)
    socket.create_connection(("127.0.0.1", port), timeout=2).close()
    peer.records.wait(kind="connect", server="inner")


def test_close_mid_frame(peer, gw):
    g = gw("data")
    peer.faults("data").cut_next = 10
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    got = b""
    while True:
        chunk = g.recv_raw()
        if not chunk:
            break
        got += chunk
    assert len(got) == 10
    ev = peer.records.wait(kind="heartbeat_answer")
    assert ev.info["cut_at"] == 10
    peer.records.wait(kind="disconnect", server="data")


def test_close_right_after_a_command(peer, gw):
    g = gw("outer")
    peer.faults("outer").close_after_kinds = {"command"}
    peer.send_command("outer", c.CODE_CLOSE_CONFIG_WIRELESS, b"\x01")
    cmd = g.recv_frame()
    assert cmd[19] == c.CODE_CLOSE_CONFIG_WIRELESS and cmd[22:] == b"\x01"
    assert g.recv_raw() == b""
    ev = peer.records.wait(kind="disconnect", server="outer")
    assert ev.info["why"] == "closed after the command"


def test_reset_after_the_next_answer(peer, gw):
    g = gw("data")
    peer.faults("data").reset_after_next = {"heartbeat_answer"}
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[19] == c.CODE_HEART_BEAT   # what came before the reset is still read
    ev = peer.records.wait(kind="disconnect", server="data")
    assert ev.info["why"] == "reset after the heartbeat_answer"
    with pytest.raises(ConnectionResetError):
        g.sock.sendall(b"x" * 10)
    assert peer.faults("data").reset_after_next is None   # once only


def test_split_frame_over_several_writes(peer, gw):
    g = gw("data")
    peer.faults("data").split = 4
    peer.faults("data").split_delay = 0.05
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    reads = []
    total = 0
    while total < 25:
        chunk = g.recv_raw()
        reads.append(chunk)
        total += len(chunk)
    assert len(reads) > 1 and total == 25


def test_gateway_frames_split_or_joined_are_reassembled(peer, gw):
    g = gw("data")
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:], split=5)
    g.send(c.CODE_SERVER_UTC, 0)
    peer.records.wait(kind="heartbeat")
    peer.records.wait(kind="time_request")
    assert peer.records.count(kind=("garbage", "undecodable")) == 0


def test_late_answer(peer, gw):
    g = gw("data")
    peer.faults("data").delay["heartbeat_answer"] = 0.6
    t0 = time.monotonic()
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    g.recv_frame(timeout=3)
    assert time.monotonic() - t0 >= 0.55


def test_late_key_answer_installs_the_key_when_sent(peer, gw):
    peer.faults("outer").delay["key_answer"] = 0.4
    g = gw("outer", exchange=False)
    ok, _ = g.exchange(timeout=3)
    assert ok
    assert peer.wait_keyed("outer", timeout=1).key == g.key


def test_drop_links(peer, gw):
    g = gw("outer")
    peer.drop_links("outer")
    assert g.recv_raw() == b""


# ---------------------------------------------------------------- downloads

def test_transceiver_download(peer, gw):
    import threading
    g = gw("outer")
    image = b"\x00\x00JDN1" + os.urandom(2043)
    result = {}

    def gateway_side():
        cmd = g.recv_frame(timeout=3)
        result["cmd"] = cmd
        g.send(cmd[19], 1, b"", frame_type=c.FRAME_TYPE_REPLY)
        g.send(c.CODE_UWB_BOOTLOADER, 0, cmd[22 + 1:22 + 33], mode=2)
        head = g.recv_exact(27)
        length = struct.unpack(">I", head[23:27])[0]
        result["head"] = head
        result["image"] = g.recv_exact(length)

    t = threading.Thread(target=gateway_side)
    t.start()
    reply = peer.upgrade_transceiver("outer", image)
    t.join(10)
    assert reply.code == 0x60
    payload = result["cmd"][22:]
    assert payload[33:65] == hashlib.md5(image).hexdigest().encode()
    assert result["head"][22] == 1 and result["image"] == image
    req = peer.records.wait(kind="transceiver_file_request")
    assert req.frame.problems == []
    # once the image went out the link is answered again
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[19] == 0x03
    assert peer.problems() == []


def test_ap_download_in_packages(peer, gw):
    import threading
    g = gw("inner")
    image = os.urandom(c.AP_PACKAGE_SIZE + 1)
    got = {}

    def gateway_side():
        cmd = g.recv_frame(timeout=3)
        g.send(cmd[19], 1, b"", frame_type=c.FRAME_TYPE_REPLY)
        kind, fid = cmd[22], cmd[23:55]
        data = b""
        for index in (0, 1):
            g.send(c.CODE_AP_UPGRADE_FILE, 0, bytes([kind]) + fid + bytes([index]),
                   frame_type=c.FRAME_TYPE_REPLY, mode=2)
            head = g.recv_exact(31)
            assert head[19:21] == b"\x06\x01" and head[22] == 1 and head[27] == index
            n = int.from_bytes(head[28:31], "big")
            got.setdefault("lens", []).append(n)
            data += g.recv_exact(n)
        got["data"] = data

    t = threading.Thread(target=gateway_side)
    t.start()
    peer.upgrade_gateway("inner", image, kind=1)
    t.join(20)
    assert got["lens"] == [c.AP_PACKAGE_SIZE, 1] and got["data"] == image
    reqs = peer.records.wait_count(2, kind="ap_file_request")
    assert [r.frame.fields["package_index"] for r in reqs] == [0, 1]


def test_answers_are_held_while_a_download_is_served(peer, gw):
    g = gw("outer")
    peer.send_command("outer", c.CODE_CONFIG_BOOTLOADER, bytes(65))
    g.recv_frame()
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    peer.records.wait(kind="held")
    g.send(c.CODE_CONFIG_BOOTLOADER, 2, b"\x01\x00", frame_type=c.FRAME_TYPE_REPLY)
    peer.records.wait(kind="upgrade_report")
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[19] == 0x03


# ---------------------------------------------------------------- search and front end

def test_search_packet(peer):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(2)
        peer.send_search("192.168.1.20", 80, dest=s.getsockname())
        data = s.recv(64)
    assert data == c.search_packet("192.168.1.20", 80)


def test_command_line_front(tmp_path):
    key_file = tmp_path / "platform.key"
    c.write_key_file(str(key_file), DEFAULT_KEY, IV)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    proc = subprocess.Popen(
        [sys.executable, "-m", "peers.platform", "--outer", "0", "--inner", "0", "--data", "0",
         "--key-file", str(key_file), "--duration", "1.5"],
        cwd=here, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        first = proc.stdout.readline()
        assert first.startswith("platform: outer 127.0.0.1:")
        port = int(first.split()[2].rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(c.build_key_request(MAC, 1))
            s.settimeout(2)
            assert len(s.recv(1024)) == 41
        out = proc.communicate(timeout=10)[0]
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert "key_request" in out and "key_answer" in out
    assert DEFAULT_KEY.hex() not in out.lower()


# ---------------------------------------------------------------- scripting extras

def test_hook_replaces_the_automatic_answer(peer, gw):
    g = gw("data")
    seen = []

    def custom(link, frame):
        seen.append(frame.seq)
        link.send(c.build_platform_frame(0x03, 1, b"\x99", mode=0), "custom_answer")
        return True

    peer.on("heartbeat", custom)
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[22:] == b"\x99"
    assert peer.records.count(kind="heartbeat_answer") == 0 and seen
    peer.on("heartbeat", None)
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[22:] == b""


def test_answer_prot_version_fault(peer, gw):
    g = gw("outer")
    peer.faults("outer").answer_prot_version = 3
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    assert g.recv_frame()[21] == 3


def test_frames_together_arrive_in_one_write(peer, gw):
    g = gw("outer")
    link = peer.wait_keyed("outer")
    plains = [peer.build_command(link, 0x70, b"\x01"), peer.build_command(link, 0x67, b"\xF0")]
    peer.send_together("outer", plains)
    time.sleep(0.2)
    data = g.recv_raw()
    frames = [x for k, x in c.FrameSplitter().feed(data) if k == "frame"]
    assert [c.decrypt_frame(f, g.key, IV)[19] for f in frames] == [0x70, 0x67]


def test_expect_reply_checks_the_payload(peer, gw):
    import threading
    g = gw("outer")

    def answer(payload):
        cmd = g.recv_frame(timeout=3)
        g.send(cmd[19], 1, payload, frame_type=c.FRAME_TYPE_REPLY)

    t = threading.Thread(target=answer, args=(c.expected_reply(0x58, True),))
    t.start()
    peer.expect_reply("outer", 0x58, b"\x01", c.expected_reply(0x58, True))
    t.join()
    t = threading.Thread(target=answer, args=(b"\x01",))
    t.start()
    with pytest.raises(AssertionError, match="expected 0001F2"):
        peer.expect_reply("outer", 0x58, b"\x04", c.expected_reply(0x58, False, c.ERR_NOT_EFFECTIVE))
    t.join()


def test_command_line_input(peer, gw):
    import threading
    from peers.platform import run_command_line
    g = gw("outer")

    def answer():
        cmd = g.recv_frame(timeout=3)
        g.send(cmd[19], 1, b"\x01", frame_type=c.FRAME_TYPE_REPLY)

    t = threading.Thread(target=answer)
    t.start()
    assert run_command_line(peer, "outer 58 01") == "reply CODE 0x58: 01"
    t.join()
    assert run_command_line(peer, "bogus").startswith("usage:")


@pytest.mark.parametrize("offer, expect", [
    ({"status": 2}, {"status": 2}),
    ({"index_shift": 1}, {"index": 1}),
    ({"zero_packages": 1}, {"package_len": 0}),
])
def test_ap_download_faults(peer, gw, offer, expect):
    g = gw("inner")
    fid, _ = peer.offer_ap_image(b"\x42" * 100, **offer)
    g.send(c.CODE_AP_UPGRADE_FILE, 0, b"\x00" + fid + b"\x00", frame_type=c.FRAME_TYPE_REPLY)
    head = g.recv_exact(31)
    ev = peer.records.wait(kind="ap_file_response")
    for k, v in expect.items():
        assert ev.info[k] == v
    assert head[22] == ev.info["status"] and head[27] == ev.info["index"]


def test_ap_download_closed_mid_package(peer, gw):
    g = gw("inner")
    fid, _ = peer.offer_ap_image(b"\x42" * 100, close_after=40)
    g.send(c.CODE_AP_UPGRADE_FILE, 0, b"\x00" + fid + b"\x00", frame_type=c.FRAME_TYPE_REPLY)
    with pytest.raises(ConnectionError, match="closed after 71 of 131"):
        g.recv_exact(131)


def test_unknown_transceiver_image_is_refused(peer, gw):
    g = gw("outer")
    g.send(c.CODE_UWB_BOOTLOADER, 0, b"\x01" * 32)
    head = g.recv_exact(27)
    assert head[22] == 0 and head[23:27] == bytes(4)


def test_connection_ids_are_tracked(peer, gw):
    g = gw("data")
    g.send(c.CODE_HEART_BEAT, 0, c.build_heartbeat(MAC, "10.0.0.5")[30:])
    g.recv_frame()
    g.exchange()
    g.send(c.CODE_SERVER_UTC, 0)
    g.recv_frame()
    assert peer.link("data").conn_ids == [1, 2]


def test_command_line_without_key_file(tmp_path):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    proc = subprocess.run([sys.executable, "-m", "peers.platform", "--key-file",
                           str(tmp_path / "missing.key")], cwd=here, capture_output=True,
                          text=True, timeout=20)
    assert proc.returncode == 2 and "cannot read the key file" in proc.stderr


def test_upload_entries_in_order(peer, gw):
    g = gw("data")
    sent = [(bytes([i]) * 40, 0x80 + i) for i in range(7)]
    for batch in (sent[:5], sent[5:]):
        g.send(c.CODE_DATA_UPLOAD, 0, c.build_upload(MAC, batch)[30:])
        g.recv_frame()
    assert [(e["frame"], e["rssi"]) for e in peer.upload_entries()] == sent
