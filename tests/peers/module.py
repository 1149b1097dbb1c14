"""Simulated radio module for the console tool: its command set on a pty.

The console tool talks to the module on "/dev/ttyS1" (master) or "/dev/ttyS2"
(slave) at 115200 baud, raw 8N1. The peer holds the master side of a pty and
keeps the slave open in raw mode, so the line never echoes.

Requests as they arrive on the wire (the tool's routing byte 0xFF in front of a
parameter command is never sent):
  parameter write  [W][payload][8-bit sum of W and payload]   W even, 0x46..0xA2
                   -> 'U' 'U' (which is also a valid pair)
  parameter read   [W+1][W+1] -> [v][v] for one byte, [hi][lo][sum] for 16 bits,
                   [f1][f2][sum] for the directed frequencies (0x57),
                   [SF7][SF10][SF11][sum] (0x9F), [b0..b3][sum] (0x87)
  class read       [0x61][class][0x61 + class] -> 8-byte block and its sum
  save             [0xFF][0xFF] -> 'U' 'U'
  version          'g' 'F' 0xAD -> 0x89 'S' + version bytes (3 or 6) + one byte
  status           'f' 'm' 0xD3 -> 0x88 'm' + 24 status bytes (26 in all); the
                   work mode at byte 3 for versions below 'C', byte 20 otherwise
  whitelist slot   'f' 'f' n s -> 0x88 'V' n + 24-byte entry + sum
  on/off           'g' 'G' c s -> 0x89 'T' c;  logout 'g' 'H' c s -> 0x89 'U' c
  CW test          'g' 0xD1/0xD2 s -> 0x89 'V' channel

A write updates the value that the matching read returns, as a module does.
Modes: "normal"; "silent" (reads requests, answers nothing); "split" (each
answer one byte at a time, 2 ms apart); "garbage" (answers with a wrong first
byte). Requests with a wrong sum are recorded and not answered. With
mute_writes the reads are answered and nothing that changes the module is:
parameter writes, the save and the 'g' switches and CW tests.

    with ModulePeer(version=b"B\\x01\\x02") as module:
        board.link_tty("ttyS1", module.slave_path)
        ...
        module.requests        # every request received, as bytes
        module.saves           # number of save commands
        module.values[0x46]    # last value written with W = 0x46
        module.on_request = lambda req, sent: ...   # each request, the bytes sent or None

Command line (for trying the console tool by hand)::

    python3 -m peers.module [--link PATH] [--version 420102] [--mode normal]
                            [--work-mode N] [--mute-writes]
It prints "module on <slave>" (and "-> PATH" with --link), then one line per
request, "<request hex> -> <answer hex>" or "-> none", until SIGINT/SIGTERM.
"""

import argparse
import os
import signal
import sys
import select
import threading
import time
import tty

# Payload sizes of the parameter writes that are not one byte.
WRITE_PAYLOAD = {0x56: 2, 0x60: 9, 0x64: 24, 0x74: 2, 0x76: 2, 0x7A: 2, 0x86: 4, 0x8E: 2, 0x9E: 3}
WORD_READS = {0x75, 0x77, 0x7B, 0x8F}
MODULE_REQUEST_SIZE = {
    (0x67, 0x46): 3, (0x67, 0x47): 4, (0x67, 0x48): 4, (0x67, 0xD1): 3, (0x67, 0xD2): 3,
    (0x66, 0x6D): 3, (0x66, 0x66): 4,
}


def sum8(data):
    return sum(data) & 0xFF


def request_size(buf):
    """Bytes of the request at the start of buf, 0 when more are needed, -1 when unknown."""
    first = buf[0]
    if first in (0x66, 0x67):
        if len(buf) < 2:
            return 0
        return MODULE_REQUEST_SIZE.get((first, buf[1]), -1)
    if first == 0xFF:
        return 2
    if first == 0x61:
        return 3
    if 0x46 <= first <= 0xA3:
        if first % 2:
            return 2
        return 2 + WRITE_PAYLOAD.get(first, 1)
    return -1


class ModulePeer:
    def __init__(self, version=b"B\x01\x02", mode="normal", work_mode=0, values=None, classes=None,
                 whitelist=None, mute_writes=False):
        self.version = bytes(version)
        self.mode = mode
        self.mute_writes = mute_writes
        self.work_mode = work_mode
        # Parameter values by write command W; blocks are bytes.
        self.values = {0x46: 1, 0x4C: 9, 0x4E: 75, 0x62: 76, 0x56: b"\x45\x46", 0x58: 2, 0x5C: 1, 0x5E: 2,
                       0x68: 1, 0x74: 300, 0x76: 600, 0x78: 0, 0x7A: 30, 0x84: 2, 0x86: b"\x01\x01\x04\x00",
                       0x88: 0, 0x8A: 10, 0x8C: 80, 0x8E: 0, 0x90: 0, 0x92: 0, 0x94: 1, 0x96: 0, 0x98: 1,
                       0x9C: 0, 0x9E: b"\x02\x08\x08", 0xA0: 10, 0xA2: 0x9C}
        if values:
            self.values.update(values)
        self.classes = classes or {0: b"\x01\x00\x3c\x02\x58\x00\x00\x00",
                                   1: b"\x03\x00\x0a\x02\x58\x02\x00\x01",
                                   2: b"\x07\xff\xff\xff\xff\x03\x00\x03"}
        # Slot -> 24-byte entry.
        self.whitelist = dict(whitelist or {})
        self.requests = []
        self.bad_sums = []
        self.saves = 0
        # Called with each request and the bytes sent for it (None: no answer), outside the lock.
        self.on_request = None
        self._lock = threading.Condition()
        self._master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        tty.setraw(slave)
        self._slave = slave
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._stop.set()
        self._thread.join(2)
        for fd in (self._master, self._slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def dump(self):
        with self._lock:
            return "\n".join(r.hex() for r in self.requests) + "\nsaves: %d" % self.saves

    def received(self):
        with self._lock:
            return list(self.requests)

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(requests) holds; returns the requests."""
        with self._lock:
            if self._lock.wait_for(lambda: predicate(list(self.requests)), timeout):
                return list(self.requests)
            raise TimeoutError("module: condition not met; requests: %s" % [r.hex() for r in self.requests])

    def changes(self, req):
        """Whether the request changes the module (the requests that mute_writes leaves unanswered)."""
        first = req[0]
        if first == 0x67:
            return req[1] in (0x47, 0x48, 0xD1, 0xD2)
        if first == 0x66:
            return False
        return first == 0xFF or (first != 0x61 and first % 2 == 0)

    # ------------------------------------------------------------ answers

    def answer(self, req):
        """The module's answer to one request, or None."""
        first = req[0]
        if first in (0x66, 0x67):
            if req[-1] != sum8(req[:-1]):
                return None
            key = (first, req[1])
            if key == (0x67, 0x46):
                return b"\x89S" + self.version + b"\x00"
            if key == (0x66, 0x6D):
                status = bytearray(26)
                status[0:2] = b"\x88m"
                status[3 if self.version[:1] < b"C" else 20] = self.work_mode
                return bytes(status)
            if key == (0x66, 0x66):
                slot = req[2]
                entry = self.whitelist.get(slot, bytes([slot]) + bytes(23))
                body = b"\x88V" + bytes([slot]) + entry
                return body + bytes([sum8(body)])
            if key in ((0x67, 0x47), (0x67, 0x48)):
                return bytes([0x89, 0x54 if req[1] == 0x47 else 0x55, req[2]])
            if key in ((0x67, 0xD1), (0x67, 0xD2)):
                return bytes([0x89, 0x56, req[1] - 0xD0])
            return None
        if first == 0xFF:
            self.saves += 1
            return b"UU"
        if first == 0x61:
            if req[2] != sum8(req[:2]):
                return None
            block = self.classes.get(req[1], bytes(8))
            return block + bytes([sum8(block)])
        if first % 2 == 0:
            if req[-1] != sum8(req[:-1]):
                return None
            payload = req[1:-1]
            if len(payload) == 1:
                self.values[first] = payload[0]
            elif len(payload) == 2 and first in (0x74, 0x76, 0x7A, 0x8E):
                self.values[first] = payload[0] << 8 | payload[1]
            elif first == 0x60:
                self.classes[payload[0]] = bytes(payload[1:])
            elif first == 0x64:
                self.whitelist[payload[0]] = bytes(payload)
            else:
                self.values[first] = bytes(payload)
            return b"UU"
        if req[1] != first:
            return None
        w = first - 1
        v = self.values.get(w, 0)
        if w + 1 in WORD_READS:
            data = bytes([(v >> 8) & 0xFF, v & 0xFF])
            return data + bytes([sum8(data)])
        if isinstance(v, bytes):
            return v + bytes([sum8(v)])
        return bytes([v, v])

    # ------------------------------------------------------------ loop

    def _send(self, data):
        try:
            if self.mode == "split":
                for b in data:
                    os.write(self._master, bytes([b]))
                    time.sleep(0.002)
            else:
                os.write(self._master, data)
        except OSError:
            pass

    def _run(self):
        buf = b""
        while not self._stop.is_set():
            r, _, _ = select.select([self._master], [], [], 0.05)
            if not r:
                continue
            try:
                chunk = os.read(self._master, 1024)
            except OSError:
                time.sleep(0.01)
                continue
            buf += chunk
            while buf:
                n = request_size(buf)
                if n == 0 or n > len(buf):
                    break
                if n < 0:
                    buf = buf[1:]
                    continue
                req, buf = buf[:n], buf[n:]
                with self._lock:
                    self.requests.append(req)
                    muted = self.mute_writes and self.changes(req)
                    reply = None if muted else self.answer(req)
                    if reply is None and not muted:
                        self.bad_sums.append(req)
                    self._lock.notify_all()
                if reply is not None and self.mode == "silent":
                    reply = None
                if reply is not None and self.mode == "garbage":
                    reply = b"\x00" + reply[1:]
                if self.on_request is not None:
                    self.on_request(req, reply)
                if reply is not None:
                    self._send(reply)


MODES = ("normal", "silent", "split", "garbage")


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m peers.module", description=__doc__.split("\n")[0])
    ap.add_argument("--link", help="path to make a link to the slave (e.g. a sandbox's ttyS1)")
    ap.add_argument("--version", default="420102", help="hex version bytes, 3 or 6 (default 420102: B 1 2)")
    ap.add_argument("--mode", default="normal", choices=MODES)
    ap.add_argument("--work-mode", type=int, default=0, help="work mode in the status answer")
    ap.add_argument("--mute-writes", action="store_true", help="answer reads only")
    a = ap.parse_args(argv)
    version = bytes.fromhex(a.version)
    if len(version) not in (3, 6):
        ap.error("--version takes 3 or 6 bytes")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with ModulePeer(version=version, mode=a.mode, work_mode=a.work_mode, mute_writes=a.mute_writes) as m:
        m.on_request = lambda req, sent: print("%s -> %s" % (req.hex(), "none" if sent is None else sent.hex()),
                                               flush=True)
        where = m.slave_path
        if a.link:
            # The link appears whole: once it exists, the module answers.
            tmp = a.link + ".new"
            if os.path.lexists(tmp):
                os.unlink(tmp)
            os.symlink(m.slave_path, tmp)
            os.replace(tmp, a.link)
            where += " -> " + a.link
        print("module on %s" % where, flush=True)
        try:
            while not stop.wait(0.1):
                pass
        finally:
            if a.link and os.path.islink(a.link) and os.readlink(a.link) == m.slave_path:
                os.unlink(a.link)
        print("requests %d, saves %d" % (len(m.received()), m.saves), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
