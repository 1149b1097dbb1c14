"""Simulated positioning platform: outer, inner and data servers on TCP.

The peer speaks the platform side of the gateway's link protocol, built from the
frame formats alone: it answers session key requests (in clear or encrypted with
the default key), heartbeats, run messages, uploads, server time requests and
end-device firmware requests; it decodes and records every gateway frame; it
sends scripted commands and checks their replies; it serves transceiver and
gateway upgrade downloads; and it can misbehave on purpose.

Use from a test::

    from peers.platform import PlatformPeer
    from peers import platform_codec as codec
    with PlatformPeer(key_file="/home/quorvy_zor/platform.key") as p:  # ports 0: any free port
        port = p.port("outer")                 # also "inner", "data"; outer=("10.0.0.1", 27000) too
        p.wait_keyed("data", timeout=10)       # a link whose key answer the gateway accepts
        since = p.records.mark()
        up = p.records.wait(kind="upload", server="data", since=since, timeout=5)
        up.fields["entries"][0]["frame"]       # the end-device frame of entry 1
        p.upload_entries()                     # every uploaded entry so far, in order
        reply = p.command("outer", codec.CODE_CLOSE_CONFIG_WIRELESS, b"\x01", timeout=5)
        p.expect_reply("outer", 0x58, b"\x04", codec.expected_reply(0x58, False, codec.ERR_NOT_EFFECTIVE))
        p.faults("outer").answer["heartbeat_answer"] = False     # stop answering heartbeats
        p.faults("data").split = 3             # every frame in 3-byte writes
        p.faults("data").delay["key_answer"] = 12                # a key answer too late
        p.faults("inner").key_prot_version = 3                   # a key answer the gateway refuses
        p.faults("data").cut_next = 10         # next frame cut after 10 bytes, link closed
        p.faults("outer").close_after_kinds = {"command"}        # link closed right after a command
        p.faults("data").reset_after_next = {"heartbeat_answer"} # RST after the next one: the next send fails
        p.faults("outer").silent = True        # record everything, answer nothing
        p.refuse("inner")                      # connection refused until p.refuse("inner", False)
        p.on("upload", lambda link, f: link.close() or True)     # own handling of a kind
        p.upgrade_gateway("outer", image, kind=0)                # CODE 0x66, then serves 0x06
        assert p.problems() == []              # no gateway frame was malformed

Every record is an Event (direction "in" for gateway frames, "out" for what the
peer sent, "-" for link events) with kind, server, link, frame (the decoded
GatewayFrame for "in", with fields and problems), data (the bytes on the wire)
and info. Records.wait() raises WaitTimeout (an AssertionError) that lists the
latest events; Records.absent() checks that nothing of a kind comes.

Kinds of gateway frames: key_request, heartbeat, run_message, upload,
time_request, firmware_request, status_reply, reply, upgrade_report,
transceiver_file_request, ap_file_request, unknown; besides: garbage,
undecodable, connect, disconnect. Kinds the peer sends: key_answer,
heartbeat_answer, run_message_answer, upload_answer, time_answer,
firmware_answer, command, transceiver_file_response, ap_file_response.

Command line (for the demo; prints one line per event, never a key)::

    python3 -m peers.platform --outer 27000 --inner 27002 --data 27003 --key-file platform.key \
        [--key-mode 2] [--firmware-url http://...] [--commands]
    (with --commands, lines such as "outer 58 01" on standard input send CODE 0x58)
"""

import argparse
import heapq
import hashlib
import itertools
import os
import select
import socket
import struct
import sys
import threading
import time
from dataclasses import dataclass, field

from . import platform_codec as codec
from .records import Records, WaitTimeout

SERVER_KEYS = {"outer": 1, "inner": 2, "data": 3}

# A key answer ends with the 16 key bytes at 25..40; a shorter one installs nothing.
KEY_ANSWER_MIN_LEN = 41

ANSWER_KINDS = ("key_answer", "heartbeat_answer", "run_message_answer", "upload_answer",
                "time_answer", "firmware_answer", "transceiver_file_response",
                "ap_file_response")

# Which answer the peer gives to which gateway frame.
AUTO_ANSWER = {
    "heartbeat": ("heartbeat_answer", codec.CODE_HEART_BEAT),
    "run_message": ("run_message_answer", codec.CODE_RUN_MESSAGE),
    "upload": ("upload_answer", codec.CODE_DATA_UPLOAD),
}


@dataclass
class Faults:
    """Misbehaviour switches of one server; change them at any time."""
    silent: bool = False              # read and record, send nothing automatically
    split: int = 0                    # write every frame in pieces of this many bytes
    split_delay: float = 0.01         # pause between the pieces
    delay: dict = field(default_factory=dict)   # answer kind (or "*") -> seconds late
    cut_next: object = None           # bytes of the next frame to write before closing
    cut_kinds: object = None          # restrict cut_next to these kinds (set) or None
    answer: dict = field(default_factory=lambda: {k: True for k in ANSWER_KINDS})
    answer_prot_version: int = 2      # prot_version of the automatic answers (3: ignored)
    key_prot_version: int = 2         # 3 is refused by the gateway; 0x85 passes (signed)
    key_code: int = codec.CODE_AES_KEY
    key_subcode: int = codec.GET_RESPOND
    key_answer_len: object = None     # cut the key answer to this many bytes
    key_wrong_key: bool = False       # encrypt the key answer with a foreign key
    key_mode: object = None           # None: the peer's key_answer_mode
    close_after_key_request: bool = False   # close the link instead of answering
    close_after_kinds: object = None  # close the link right after writing a frame of these kinds (set)
    reset_after_next: object = None   # reset the link (RST) right after the next frame of these kinds; once

    def delay_for(self, kind):
        return self.delay.get(kind, self.delay.get("*", 0.0))


@dataclass
class Event:
    n: int
    t: float
    server: str
    link: int
    direction: str
    kind: str
    frame: object = None
    data: bytes = b""
    info: dict = field(default_factory=dict)

    @property
    def fields(self):
        return self.frame.fields if self.frame is not None else self.info

    @property
    def code(self):
        return self.frame.code if self.frame is not None else self.info.get("code")

    @property
    def subcode(self):
        return self.frame.subcode if self.frame is not None else self.info.get("subcode")

    def summary(self):
        stamp = time.strftime("%H:%M:%S", time.localtime(time.time() - (time.monotonic() - self.t)))
        head = "%s %s#%d %-3s %s" % (stamp, self.server, self.link, self.direction, self.kind)
        if self.frame is not None:
            f = self.frame
            head += " code=0x%02X sub=%d seq=%d conn=0x%04X mode=%d len=%d" % (
                f.code, f.subcode, f.seq, f.conn_id, f.mode, len(f.plain))
            shown = {k: v for k, v in f.fields.items() if k != "entries"}
            if "entries" in f.fields:
                shown["entries"] = [codec.hexdump(e.get("frame", e["raw"])) for e in f.fields["entries"]]
            if shown:
                head += " " + _fmt(shown)
            if f.problems:
                head += " PROBLEMS=%s" % f.problems
        elif self.info:
            head += " " + _fmt(self.info)
        return head

    def __repr__(self):
        return "<Event %s>" % self.summary()


def _fmt(d):
    parts = []
    for k, v in d.items():
        if isinstance(v, (bytes, bytearray)):
            v = codec.hexdump(v)
        parts.append("%s=%s" % (k, v))
    return " ".join(parts)


class Link:
    """One accepted TCP connection from the gateway."""

    _ids = itertools.count(1)

    def __init__(self, peer, server, sock, addr):
        self.id = next(Link._ids)
        self.peer = peer
        self.server = server
        self.sock = sock
        self.addr = addr
        self.splitter = codec.FrameSplitter()
        self.key = None            # session key the gateway accepted on this link
        self.key_serial = 0
        self.conn_id = None        # connection ID seen in the latest gateway frame
        self.conn_ids = []         # every connection ID the link carried, in order
        self.last_mode = None
        self.seq = itertools.count(1)
        self.download = None       # {"last": t} while an upgrade download is served
        self.closed = threading.Event()
        self._stop_reading = threading.Event()   # the reader leaves the socket alone (before a reset)
        self._q = []
        self._qn = itertools.count()
        self._qcv = threading.Condition()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._reader = threading.Thread(target=self._read_loop, name="plat-rd-%d" % self.id, daemon=True)
        self._sender = threading.Thread(target=self._send_loop, name="plat-wr-%d" % self.id, daemon=True)

    def start(self):
        self._reader.start()
        self._sender.start()

    @property
    def name(self):
        return self.server.name

    def tx_key(self):
        return self.key or self.server.gateway_key or self.peer.default_key

    # ------------------------------------------------------------ sending

    def send(self, plain, kind, delay=0.0, key=None, on_write=None, info=None, raw=False):
        """Queues one frame; sealed when written (raw: the bytes go out as given)."""
        if self.closed.is_set():
            return False
        with self._qcv:
            heapq.heappush(self._q, (time.monotonic() + max(0.0, delay), next(self._qn),
                                     bytes(plain), kind, key, on_write, info or {}, raw))
            self._qcv.notify()
        return True

    def send_raw(self, data, kind="raw", delay=0.0):
        return self.send(data, kind, delay=delay, raw=True)

    def seal(self, plain):
        """The wire form of a plain frame under the link's current key."""
        return codec.encrypt_frame(plain, self.tx_key(), self.peer.iv)

    def _send_loop(self):
        while not self.closed.is_set():
            with self._qcv:
                while not self._q and not self.closed.is_set():
                    self._qcv.wait(0.2)
                if self.closed.is_set():
                    return
                due = self._q[0][0]
                now = time.monotonic()
                if due > now:
                    self._qcv.wait(min(due - now, 0.2))
                    continue
                _, _, plain, kind, key, on_write, info, raw = heapq.heappop(self._q)
            data = plain if raw else codec.encrypt_frame(plain, key or self.tx_key(), self.peer.iv)
            if on_write:
                # before the write: once the gateway holds the answer, so does the peer
                on_write()
            if not self._write(data, kind, info):
                return

    def _write(self, data, kind, info):
        faults = self.server.faults
        if faults.reset_after_next is not None and kind in faults.reset_after_next:
            faults.reset_after_next = None
            # The reset goes out at once only when no other thread waits on the
            # socket: the reader stops first, then the frame and the RST follow
            # back to back, before the gateway can answer the frame.
            self._stop_reading.set()
            if self._reader is not threading.current_thread():
                self._reader.join()
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.sock.sendall(data)
                self.sock.close()
            except OSError:
                pass
            self.peer.records.add(server=self.name, link=self.id, direction="out", kind=kind,
                                  data=data, info=info)
            self.close("reset after the %s" % kind, reset=True)
            return False
        cut = faults.cut_next
        if cut is not None and (faults.cut_kinds is None or kind in faults.cut_kinds):
            faults.cut_next = None
            n = max(0, min(int(cut), len(data) - 1))
            try:
                self.sock.sendall(data[:n])
            except OSError:
                pass
            self.peer.records.add(server=self.name, link=self.id, direction="out", kind=kind,
                                  data=data[:n], info=dict(info, cut_at=n, of=len(data)))
            self.close("cut mid-frame")
            return False
        try:
            if faults.split and faults.split < len(data):
                for i in range(0, len(data), faults.split):
                    self.sock.sendall(data[i:i + faults.split])
                    if i + faults.split < len(data):
                        time.sleep(faults.split_delay)
            else:
                self.sock.sendall(data)
        except OSError as e:
            if not self.closed.is_set():
                self.peer.records.add(server=self.name, link=self.id, direction="-", kind="send_failed",
                                      info={"error": str(e), "what": kind})
                self.close("send failed")
            return False
        self.peer.records.add(server=self.name, link=self.id, direction="out", kind=kind,
                              data=data, info=info)
        if faults.close_after_kinds is not None and kind in faults.close_after_kinds:
            self.close("closed after the %s" % kind)
            return False
        return True

    # ------------------------------------------------------------ receiving

    def _read_loop(self):
        try:
            while not self.closed.is_set() and not self._stop_reading.is_set():
                try:
                    r, _, _ = select.select([self.sock], [], [], 0.2)
                except (OSError, ValueError):
                    break
                if not r:
                    continue
                try:
                    data = self.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                for what, chunk in self.splitter.feed(data):
                    if what == "garbage":
                        self.peer.records.add(server=self.name, link=self.id, direction="in",
                                              kind="garbage", data=chunk)
                    else:
                        self._on_frame(chunk)
        finally:
            if not self._stop_reading.is_set():
                rest = self.splitter.pending()
                self.close("closed by the gateway" if not self.closed.is_set() else None, tail=rest)

    def _keys(self):
        out = []
        if self.key:
            out.append(("session", self.key))
        if self.server.gateway_key and self.server.gateway_key != self.key:
            out.append(("server", self.server.gateway_key))
        for k in reversed(self.peer.issued_keys()):
            if all(k != have for _, have in out):
                out.append(("older", k))
        out.append(("default", self.peer.default_key))
        return out

    def _on_frame(self, raw):
        try:
            f = codec.open_gateway_frame(raw, self._keys(), self.peer.iv)
        except codec.CodecError as e:
            self.peer.records.add(server=self.name, link=self.id, direction="in",
                                  kind="undecodable", data=raw, info={"error": str(e)})
            return
        if f.kind != "key_request":   # the key request is always clear; it says nothing
            self.last_mode = f.mode
            self.conn_id = f.conn_id
            if not self.conn_ids or self.conn_ids[-1] != f.conn_id:
                self.conn_ids.append(f.conn_id)
        ev = self.peer.records.add(server=self.name, link=self.id, direction="in", kind=f.kind,
                                   frame=f, data=raw)
        self.peer._handle(self, f, ev)

    def close(self, why=None, tail=b"", reset=False):
        """Closes the link: FIN, or with reset an RST, after which the
        gateway can still read what arrived before but every send fails."""
        if self.closed.is_set():
            return
        self.closed.set()
        with self._qcv:
            self._qcv.notify_all()
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass
        info = {"why": why or "closed by the peer"}
        if tail:
            info["unfinished_bytes"] = len(tail)
        self.peer.records.add(server=self.name, link=self.id, direction="-", kind="disconnect",
                              info=info)

    def join(self, timeout=2.0):
        for t in (self._reader, self._sender):
            if t.is_alive() and t is not threading.current_thread():
                t.join(timeout)


class Server:
    """One listening endpoint of the platform (outer, inner or data)."""

    def __init__(self, peer, name, host, port):
        self.peer = peer
        self.name = name
        self.socket_key = SERVER_KEYS[name]
        self.host = host
        self.port = port
        self.faults = Faults()
        self.gateway_key = None    # the session key the gateway holds for this link, as we see it
        self.links = []
        self._listener = None
        self._lock = threading.Lock()
        self._refused = False
        self._thread = None

    def _listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, self.port))
        s.listen(8)
        self.port = s.getsockname()[1]
        self._listener = s

    def start(self):
        self._listen()
        self._thread = threading.Thread(target=self._accept_loop, name="plat-%s" % self.name, daemon=True)
        self._thread.start()

    def _accept_loop(self):
        while not self.peer._stopping.is_set():
            with self._lock:
                ls = self._listener
            if ls is None:
                time.sleep(0.05)
                continue
            try:
                r, _, _ = select.select([ls], [], [], 0.2)
                if not r:
                    continue
                sock, addr = ls.accept()
            except (OSError, ValueError):
                continue
            link = Link(self.peer, self, sock, addr)
            with self._lock:
                self.links.append(link)
            self.peer.records.add(server=self.name, link=link.id, direction="-", kind="connect",
                                  info={"from": "%s:%d" % addr})
            link.start()

    def refuse(self, on=True, drop_links=False):
        with self._lock:
            self._refused = on
            if on and self._listener is not None:
                self._close_listener()
            elif not on and self._listener is None:
                self._listen()
        if drop_links:
            self.drop_links()

    def drop_links(self):
        for link in self.live_links():
            link.close("dropped by the test")

    def live_links(self):
        with self._lock:
            return [l for l in self.links if not l.closed.is_set()]

    def _close_listener(self):
        # shutdown first: the accept thread's select still holds the socket, and
        # without it the port would keep accepting until that select returns
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._listener = None

    def stop(self):
        with self._lock:
            if self._listener is not None:
                self._close_listener()
            links = list(self.links)
        for link in links:
            link.close("platform stopped")
        for link in links:
            link.join()
        if self._thread:
            self._thread.join(2.0)


class PlatformPeer:
    """The three platform servers with their shared default key and IV.

    outer, inner, data: a port on host (0: any free port) or a (host, port) pair.
    key_answer_mode: mode byte of key answers (0 clear, 2 encrypted with the
    default key, 3 clear). answer_mode: "mirror" answers and commands in the
    mode of the gateway's latest frame on the link, or a fixed mode byte.
    session_keys: None (random per exchange), a list (used in turn) or a
    callable (server name, link) -> 16 bytes.
    server_time: None (this machine's clock + time_offset) or a callable -> int.
    firmware_urls: {firmware id (32 bytes): URL}; default_firmware_url for
    any other id; without either the answer says the file does not exist.
    hold_answers_in_download: from an upgrade command until its download has
    been served (or an upgrade report arrives, or download_quiet_s pass without
    a download request) the link gets no automatic answers, because the gateway
    then reads the link raw and any other frame would corrupt the download.
    """

    def __init__(self, host="127.0.0.1", outer=0, inner=0, data=0, key=None, iv=None,
                 key_file="platform.key", key_answer_mode=0, answer_mode="mirror",
                 session_keys=None, time_offset=0, server_time=None, firmware_urls=None,
                 default_firmware_url=None, firmware_status=1, marker=0x32,
                 hold_answers_in_download=True, download_quiet_s=5.0, log=None):
        if key is None or iv is None:
            fkey, fiv = codec.load_key_file(key_file)
            key = fkey if key is None else key
            iv = fiv if iv is None else iv
        if len(key) != 16 or len(iv) != 16:
            raise ValueError("key and IV must be 16 bytes")
        self.default_key = bytes(key)
        self.iv = bytes(iv)
        self.key_answer_mode = key_answer_mode
        self.answer_mode = answer_mode
        self.session_keys = session_keys
        self.time_offset = time_offset
        self.server_time = server_time
        self.firmware_urls = dict(firmware_urls or {})
        self.default_firmware_url = default_firmware_url
        self.firmware_status = firmware_status
        self.marker = marker
        self.hold_answers_in_download = hold_answers_in_download
        self.download_quiet_s = download_quiet_s
        self.transceiver_images = {}   # file id -> (image bytes, status)
        self.ap_images = {}            # file id -> dict(image, status, ...)
        self.records = Records(Event, log)
        self.hooks = {}                # gateway frame kind -> callable(link, frame) -> True if handled
        self._stopping = threading.Event()
        self._keys_lock = threading.Lock()
        self._issued = []
        self._key_counter = itertools.count()
        self.servers = {}
        for n, where in (("outer", outer), ("inner", inner), ("data", data)):
            h, p = where if isinstance(where, tuple) else (host, where)
            self.servers[n] = Server(self, n, h, p)

    # ------------------------------------------------------------ life

    def start(self):
        for s in self.servers.values():
            s.start()
        return self

    def stop(self):
        self._stopping.set()
        for s in self.servers.values():
            s.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ------------------------------------------------------------ access

    def port(self, name):
        return self.servers[name].port

    def address(self, name):
        s = self.servers[name]
        return (s.host, s.port)

    def server(self, name):
        return self.servers[name]

    def faults(self, name):
        return self.servers[name].faults

    def refuse(self, name, on=True, drop_links=False):
        self.servers[name].refuse(on, drop_links)

    def drop_links(self, name):
        self.servers[name].drop_links()

    def links(self, name):
        return self.servers[name].live_links()

    def link(self, name, timeout=5.0, keyed=False):
        """The newest live link of a server (keyed: whose key answer the gateway accepts)."""
        deadline = time.monotonic() + timeout
        while True:
            live = [l for l in self.links(name) if l.key or not keyed]
            if live:
                return live[-1]
            if time.monotonic() >= deadline:
                raise WaitTimeout("no %slink on %s within %.1f s"
                                  % ("keyed " if keyed else "", name, timeout))
            time.sleep(0.02)

    def wait_keyed(self, name, timeout=10.0):
        return self.link(name, timeout, keyed=True)

    def session_key(self, name):
        """The key the gateway should hold for this server's link (for test checks only)."""
        return self.servers[name].gateway_key

    def problems(self):
        """Every gateway frame the peer found fault with, and every unreadable one."""
        bad = self.records.events(direction="in", where=lambda e: (
            e.kind in ("undecodable", "garbage", "unknown") or (e.frame is not None and e.frame.problems)))
        return [e.summary() for e in bad]

    def upload_entries(self, since=0, server="data"):
        """Every entry of every upload frame so far, in arrival order."""
        out = []
        for ev in self.records.events(since, direction="in", kind="upload", server=server):
            out += ev.frame.fields.get("entries", [])
        return out

    def issued_keys(self):
        with self._keys_lock:
            return list(self._issued)

    # ------------------------------------------------------------ scripting

    def _mode_for(self, link, mode):
        if mode is not None:
            return mode
        if self.answer_mode == "mirror":
            if link.last_mode is not None:
                return link.last_mode
            return codec.MODE_ENCRYPTED if link.key else 0
        return self.answer_mode

    def send_command(self, name, code, payload=b"", subcode=codec.GET_REQUEST, prot_version=2,
                     mode=None, link=None, frame_type=codec.FRAME_TYPE_REQUEST, delay=0.0):
        """Sends one platform command on the server's newest link; -> the link used."""
        link = link or self.link(name)
        plain = self.build_command(link, code, payload, subcode, prot_version, mode, frame_type)
        if code in (codec.CODE_CONFIG_BOOTLOADER, codec.CODE_AP_SYSTEM_UPGRADE) and subcode == 0:
            link.download = {"last": time.monotonic()}
        link.send(plain, "command", delay=delay,
                  info={"code": code, "subcode": subcode, "payload": bytes(payload)})
        return link

    def command(self, name, code, payload=b"", timeout=5.0, link=None, **kw):
        """Sends a command and waits for the gateway's reply with the same CODE; -> GatewayFrame."""
        since = self.records.mark()
        link = self.send_command(name, code, payload, link=link, **kw)
        ev = self.records.wait(timeout, since, direction="in", link=link.id,
                               kind=("reply", "status_reply"), where=lambda e: e.frame.code == code)
        return ev.frame

    def expect_reply(self, name, code, payload, expected, timeout=5.0, link=None, **kw):
        """command() and a check of the reply payload and header; -> GatewayFrame."""
        reply = self.command(name, code, payload, timeout, link=link, **kw)
        if reply.payload != bytes(expected) or reply.problems:
            raise AssertionError("CODE 0x%02X reply %s (problems %s), expected %s"
                                 % (code, codec.hexdump(reply.payload), reply.problems,
                                    codec.hexdump(expected)))
        return reply

    def build_command(self, link, code, payload=b"", subcode=codec.GET_REQUEST, prot_version=2,
                      mode=None, frame_type=codec.FRAME_TYPE_REQUEST):
        """Plain command frame for link (not yet sealed)."""
        return codec.build_platform_frame(code, subcode, payload, seq=next(link.seq),
                                          prot_version=prot_version, frame_type=frame_type,
                                          mode=self._mode_for(link, mode), marker=self.marker)

    def send_together(self, name, plains, link=None):
        """Seals several plain frames with the link's key and writes them in one write."""
        link = link or self.link(name)
        wire = b"".join(link.seal(p) for p in plains)
        link.send_raw(wire, kind="frames_together")
        return link

    def expect_no_reply(self, name, code, payload=b"", duration=1.0, link=None, **kw):
        since = self.records.mark()
        link = self.send_command(name, code, payload, link=link, **kw)
        self.records.absent(duration, since, direction="in", link=link.id,
                            kind=("reply", "status_reply"), where=lambda e: e.frame.code == code)

    def send_raw(self, name, data, delay=0.0):
        link = self.link(name)
        link.send_raw(data, delay=delay)
        return link

    def send_search(self, inner_ip, inner_port, dest=("127.0.0.1", codec.SEARCH_PORT), packet=None):
        """Announces an inner server with a search packet on UDP."""
        data = packet if packet is not None else codec.search_packet(inner_ip, inner_port)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(data, dest)
        self.records.add(server="search", link=0, direction="out", kind="search_packet", data=data,
                         info={"inner": "%s:%d" % (inner_ip, inner_port), "to": "%s:%d" % dest})

    # upgrades ----------------------------------------------------

    def offer_transceiver_image(self, image, file_id=None, status=1):
        """Registers an image for CODE 0x05 requests; -> (file id, md5 text)."""
        file_id = file_id or hashlib.sha256(image).digest()
        self.transceiver_images[bytes(file_id)] = (bytes(image), status)
        return bytes(file_id), hashlib.md5(image).hexdigest()

    def offer_ap_image(self, image, file_id=None, status=1, package_size=codec.AP_PACKAGE_SIZE,
                       index_shift=0, close_after=None, zero_packages=0):
        """Registers a gateway image for CODE 0x06 requests; -> (file id, md5 text).

        index_shift answers with a wrong package index; close_after closes the
        link after that many package bytes; zero_packages answers that many
        requests with an empty package first.
        """
        file_id = file_id or hashlib.sha256(image).digest()
        self.ap_images[bytes(file_id)] = {"image": bytes(image), "status": status,
                                          "package_size": package_size, "index_shift": index_shift,
                                          "close_after": close_after, "zero_packages": zero_packages}
        return bytes(file_id), hashlib.md5(image).hexdigest()

    def upgrade_transceiver(self, name, image, url=None, md5_text=None, timeout=5.0, **kw):
        """CODE 0x60 with a freshly offered image; -> the gateway's 30-byte reply."""
        fid, md5_text2 = self.offer_transceiver_image(image, **kw)
        payload = codec.upgrade_command_payload(0, fid, md5_text or md5_text2, url)
        return self.command(name, codec.CODE_CONFIG_BOOTLOADER, payload, timeout)

    def upgrade_gateway(self, name, image, kind=0, url=None, md5_text=None, timeout=5.0, **kw):
        """CODE 0x66 (kind 0 firmware image, other: software package); -> the reply."""
        fid, md5_text2 = self.offer_ap_image(image, **kw)
        payload = codec.upgrade_command_payload(kind, fid, md5_text or md5_text2, url)
        return self.command(name, codec.CODE_AP_SYSTEM_UPGRADE, payload, timeout)

    # ------------------------------------------------------------ answers

    def _answer(self, link, kind, code, payload=b""):
        faults = link.server.faults
        if faults.silent or not faults.answer.get(kind, True):
            self.records.add(server=link.name, link=link.id, direction="-", kind="not_answered",
                             info={"what": kind})
            return
        if link.download is not None and self.hold_answers_in_download and kind in (
                "heartbeat_answer", "run_message_answer", "upload_answer", "time_answer",
                "firmware_answer"):
            if time.monotonic() - link.download["last"] < self.download_quiet_s:
                self.records.add(server=link.name, link=link.id, direction="-", kind="held",
                                 info={"what": kind})
                return
            link.download = None
        plain = codec.build_platform_frame(code, codec.GET_RESPOND, payload, seq=next(link.seq),
                                           prot_version=faults.answer_prot_version,
                                           mode=self._mode_for(link, None), marker=self.marker)
        link.send(plain, kind, delay=faults.delay_for(kind))

    def on(self, kind, fn):
        """Replaces the automatic answer to one kind of gateway frame.

        fn(link, frame) runs on the link's reader thread; when it returns True
        the peer sends nothing of its own. fn None removes the hook.
        """
        if fn is None:
            self.hooks.pop(kind, None)
        else:
            self.hooks[kind] = fn

    def _handle(self, link, f, ev):
        kind = f.kind
        hook = self.hooks.get(kind)
        if hook is not None and hook(link, f):
            return
        if kind == "key_request":
            self._answer_key(link, f)
        elif kind in AUTO_ANSWER:
            what, code = AUTO_ANSWER[kind]
            self._answer(link, what, code)
        elif kind == "time_request":
            now = self.server_time() if self.server_time else int(time.time()) + self.time_offset
            self._answer(link, "time_answer", codec.CODE_SERVER_UTC, codec.time_answer_payload(now))
        elif kind == "firmware_request":
            fid = f.fields.get("firmware_id", b"")
            url = self.firmware_urls.get(fid, self.default_firmware_url)
            status = self.firmware_status if url else 0
            self._answer(link, "firmware_answer", codec.CODE_END_DEVICE_FIRMWARE,
                         codec.firmware_answer_payload(fid, url or "", status))
        elif kind == "transceiver_file_request":
            self._serve_transceiver(link, f)
        elif kind == "ap_file_request":
            self._serve_ap(link, f)
        elif kind == "upgrade_report":
            for s in self.servers.values():
                for l in s.live_links():
                    l.download = None

    def _next_session_key(self, link):
        n = next(self._key_counter)
        if self.session_keys is None:
            key = os.urandom(16)
        elif callable(self.session_keys):
            key = bytes(self.session_keys(link.name, link))
        else:
            key = bytes(self.session_keys[n % len(self.session_keys)])
        if len(key) != 16:
            raise ValueError("session key must be 16 bytes")
        return key

    def _answer_key(self, link, f):
        faults = link.server.faults
        if faults.close_after_key_request:
            link.close("closed instead of a key answer")
            return
        if faults.silent or not faults.answer.get("key_answer", True):
            self.records.add(server=link.name, link=link.id, direction="-", kind="not_answered",
                             info={"what": "key_answer"})
            return
        key = self._next_session_key(link)
        mode = self.key_answer_mode if faults.key_mode is None else faults.key_mode
        plain = codec.build_platform_frame(faults.key_code, faults.key_subcode,
                                           codec.key_answer_payload(key), seq=next(link.seq),
                                           prot_version=faults.key_prot_version, mode=mode,
                                           marker=self.marker)
        seal_key = os.urandom(16) if faults.key_wrong_key else self.default_key
        wire = codec.encrypt_frame(plain, seal_key, self.iv)
        if faults.key_answer_len is not None:
            wire = wire[:faults.key_answer_len]
        accepted = self._gateway_takes_key(wire)
        with self._keys_lock:
            self._issued.append(key)
            serial = len(self._issued)

        def adopt():
            if accepted is not None:
                link.key = accepted
                link.key_serial = serial
                link.server.gateway_key = accepted

        link.send(wire, "key_answer", delay=faults.delay_for("key_answer"), on_write=adopt, raw=True,
                  info={"mode": mode, "prot_version": faults.key_prot_version,
                        "accepted": accepted is not None, "key_serial": serial,
                        "len": len(wire)})

    def _gateway_takes_key(self, wire):
        """The key the gateway installs from this answer, by its own rules; None if refused."""
        buf = bytearray(wire)
        if len(buf) >= 3 and buf[2] not in codec.CLEAR_MODES:
            try:
                buf = bytearray(codec.decrypt_frame(bytes(buf), self.default_key, self.iv, strict=False))
            except codec.CodecError:
                return None
        if len(buf) < KEY_ANSWER_MIN_LEN:
            return None   # too short to hold a whole key: refused
        prot = struct.unpack("b", bytes(buf[21:22]))[0]
        if buf[19] != codec.CODE_AES_KEY or buf[20] != codec.GET_RESPOND or prot >= 3:
            return None
        return bytes(buf[25:41])

    def _serve_transceiver(self, link, f):
        faults = link.server.faults
        link.download = {"last": time.monotonic()}
        if faults.silent or not faults.answer.get("transceiver_file_response", True):
            self.records.add(server=link.name, link=link.id, direction="-", kind="not_answered",
                             info={"what": "transceiver_file_response"})
            return
        fid = f.fields.get("file_id", b"")
        image, status = self.transceiver_images.get(fid, (b"", 0))
        head = codec.transceiver_file_response(status, len(image), seq=next(link.seq), marker=self.marker)
        # The gateway reads the 27 bytes and then the image in exact chunks, so both
        # go out in one write that nothing else can interleave with.
        data = head + (image if status == 1 else b"")

        def done():
            if status == 1:
                link.download = None

        link.send(data, "transceiver_file_response", delay=faults.delay_for("transceiver_file_response"),
                  raw=True, on_write=done, info={"status": status, "length": len(image)})

    def _serve_ap(self, link, f):
        faults = link.server.faults
        link.download = {"last": time.monotonic()}
        if faults.silent or not faults.answer.get("ap_file_response", True):
            self.records.add(server=link.name, link=link.id, direction="-", kind="not_answered",
                             info={"what": "ap_file_response"})
            return
        fid = f.fields.get("file_id", b"")
        index = f.fields.get("package_index", 0)
        offer = self.ap_images.get(fid)
        seq = next(link.seq)
        if offer is None:
            data = codec.ap_file_response(0, 0, index, b"", seq=seq, marker=self.marker)
            link.send(data, "ap_file_response", raw=True, info={"status": 0, "index": index})
            return
        image, size = offer["image"], offer["package_size"]
        if offer["zero_packages"] > 0:
            offer["zero_packages"] -= 1
            chunk = b""
        else:
            chunk = image[index * size:(index + 1) * size]
        sent_index = (index + offer["index_shift"]) & 0xFF
        data = codec.ap_file_response(offer["status"], len(image), sent_index,
                                      chunk if offer["status"] == 1 else b"", seq=seq, marker=self.marker)
        if offer["close_after"] is not None:
            faults.cut_next = codec.AP_FILE_RESPONSE_HEAD_LEN + offer["close_after"]
            faults.cut_kinds = {"ap_file_response"}
        last = offer["status"] == 1 and chunk and (index + 1) * size >= len(image)

        def done():
            if last:
                link.download = None

        link.send(data, "ap_file_response", delay=faults.delay_for("ap_file_response"), raw=True,
                  on_write=done, info={"status": offer["status"], "index": sent_index, "package_len": len(chunk),
                        "file_len": len(image)})


# ---------------------------------------------------------------- command line

def run_command_line(peer, line):
    """One line of the demo's command input; -> text to print."""
    words = line.split()
    if not words:
        return ""
    if words[0] == "search" and len(words) == 3:
        peer.send_search(words[1], int(words[2]))
        return "search packet sent"
    if words[0] == "drop" and len(words) == 2:
        peer.drop_links(words[1])
        return "links of %s dropped" % words[1]
    if words[0] in SERVER_KEYS and len(words) in (2, 3):
        code = int(words[1], 16)
        payload = bytes.fromhex(words[2]) if len(words) == 3 else b""
        reply = peer.command(words[0], code, payload, timeout=5.0)
        return "reply CODE 0x%02X: %s" % (reply.code, codec.hexdump(reply.payload))
    return "usage: SERVER CODE [PAYLOAD-HEX] | search IP PORT | drop SERVER"


def _command_loop(peer, stream):
    for line in stream:
        try:
            out = run_command_line(peer, line)
        except (ValueError, WaitTimeout) as e:
            out = "error: %s" % str(e).splitlines()[0]
        if out:
            print(out, flush=True)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m peers.platform",
                                 description="Simulated positioning platform (outer, inner, data servers).")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--outer", type=int, default=27000)
    ap.add_argument("--inner", type=int, default=27002)
    ap.add_argument("--data", type=int, default=27003)
    ap.add_argument("--key-file", default="platform.key")
    ap.add_argument("--key-mode", type=int, default=0, choices=(0, 2, 3),
                    help="mode byte of key answers: 0/3 clear, 2 encrypted with the default key")
    ap.add_argument("--answer-mode", default="mirror",
                    help="'mirror' or a mode byte for answers and commands")
    ap.add_argument("--firmware-url", default=None, help="URL for every end-device firmware request")
    ap.add_argument("--time-offset", type=int, default=0, help="seconds added to the server time")
    ap.add_argument("--duration", type=float, default=0, help="stop after this many seconds (0: run until ^C)")
    ap.add_argument("--commands", action="store_true",
                    help="read commands from standard input: 'SERVER CODE [PAYLOAD-HEX]' "
                         "(for example 'outer 58 01'), 'search IP PORT', 'drop SERVER'")
    args = ap.parse_args(argv)
    answer_mode = args.answer_mode if args.answer_mode == "mirror" else int(args.answer_mode)
    try:
        codec.load_key_file(args.key_file)
    except (OSError, ValueError) as e:
        print("platform: cannot read the key file: %s" % e, file=sys.stderr)
        return 2
    peer = PlatformPeer(host=args.host, outer=args.outer, inner=args.inner, data=args.data,
                        key_file=args.key_file, key_answer_mode=args.key_mode, answer_mode=answer_mode,
                        default_firmware_url=args.firmware_url, time_offset=args.time_offset,
                        log=lambda ev: print(ev.summary(), flush=True))
    peer.start()
    print("platform: outer %s:%d inner %s:%d data %s:%d" % (
        args.host, peer.port("outer"), args.host, peer.port("inner"), args.host, peer.port("data")),
        flush=True)
    if args.commands:
        threading.Thread(target=_command_loop, args=(peer, sys.stdin), daemon=True).start()
    try:
        if args.duration:
            time.sleep(args.duration)
        else:
            while True:
                time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        peer.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
