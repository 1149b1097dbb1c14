"""Frames of the transceiver serial line (230400 baud, raw 8N1), both directions.

Frame: 0xAA, escaped body, 0xBB. Body: length L (16 bits, big-endian, counts
code, data and sum: n + 2), code, n data bytes, 8-bit sum of all body bytes
before it. Inside the body 0xAA, 0xBB and 0xCC travel as CC 01, CC 02, CC 03.
"""

import struct
from dataclasses import dataclass, field

START = 0xAA
END = 0xBB
ESC = 0xCC
ESCAPES = {0xAA: b"\xCC\x01", 0xBB: b"\xCC\x02", 0xCC: b"\xCC\x03"}
UNESCAPES = {0x01: 0xAA, 0x02: 0xBB, 0x03: 0xCC}

MAX_DATA = 1054        # the gateway refuses to send more
MAX_BODY = MAX_DATA + 4   # the longest body a writer may produce
GATEWAY_READ_BODY = 1056  # the gateway's reader refuses longer bodies

BAUD = 230400
BITS_PER_BYTE = 10     # 8N1: start, 8 data, stop
BYTES_PER_SECOND = BAUD / BITS_PER_BYTE

# code -> name of the command set
CODES = {
    0: "comm_param_config",
    1: "heart_beat",
    2: "rx_config",
    3: "idle_config",
    4: "send_data",
    5: "send_broadcast",
    6: "get_state",
    7: "recv_data",
    8: "ota_config",
    9: "ota_data",
    10: "ota_result",
    11: "get_abnormal_result",
    12: "get_version",
}
CODE_OF = {v: k for k, v in CODES.items()}

# Codes the gateway waits to see acknowledged by a frame of the same code.
ACKED_CODES = (0, 2, 3, 4, 5, 8, 9)


def checksum(data):
    return sum(data) & 0xFF


def body(code, data=b""):
    data = bytes(data)
    b = struct.pack(">HB", len(data) + 2, code & 0xFF) + data
    return b + bytes([checksum(b)])


def escape(b):
    return b"".join(ESCAPES.get(x, bytes([x])) for x in b)


def pack(code, data=b""):
    return bytes([START]) + escape(body(code, data)) + bytes([END])


def pack_raw_body(raw_body):
    """Frames a body as given (wrong sums and lengths on purpose)."""
    return bytes([START]) + escape(raw_body) + bytes([END])


def unescape(b):
    """As the gateway reads: CC 01/02/03 give AA/BB/CC; CC before any other
    byte (or at the end) stays a literal CC and the next byte is read as is.
    -> (bytes, list of non-canonical positions)."""
    out = bytearray()
    odd = []
    i = 0
    n = len(b)
    while i < n:
        x = b[i]
        if x == ESC and i + 1 < n and b[i + 1] in UNESCAPES:
            out.append(UNESCAPES[b[i + 1]])
            i += 2
            continue
        if x == ESC:
            odd.append(i)
        out.append(x)
        i += 1
    return bytes(out), odd


@dataclass
class Frame:
    """One frame cut from the line. ok: length and sum check; problems lists why not."""
    wire: bytes
    body: bytes = b""
    code: int = -1
    data: bytes = b""
    t: float = 0.0               # monotonic time its last byte was read
    problems: list = field(default_factory=list)

    @property
    def ok(self):
        return not self.problems

    @property
    def name(self):
        return CODES.get(self.code, "code_%d" % self.code)


def decode(wire, t=0.0):
    """Decodes one frame AA..BB."""
    f = Frame(wire=bytes(wire), t=t)
    if len(wire) < 2 or wire[0] != START or wire[-1] != END:
        f.problems.append("not delimited")
        return f
    f.body, odd = unescape(wire[1:-1])
    if odd:
        f.problems.append("lone CC at %s" % odd)
    b = f.body
    if len(b) > MAX_BODY:
        f.problems.append("body %d bytes" % len(b))
        return f
    if len(b) < 4:
        f.problems.append("body %d bytes" % len(b))
        return f
    L = struct.unpack_from(">H", b, 0)[0]
    if L < 2 or len(b) != L + 2:
        f.problems.append("length field %d, body %d" % (L, len(b)))
        return f
    if checksum(b[:-1]) != b[-1]:
        f.problems.append("sum %02X, expected %02X" % (b[-1], checksum(b[:-1])))
    f.code = b[2]
    f.data = bytes(b[3:-1])
    return f


class FrameReader:
    """Stream decoder: feed it any chunks; it returns whole frames and reports
    bytes outside frames. A new 0xAA inside a frame restarts the frame (the
    unfinished part is reported as garbage)."""

    def __init__(self, limit=2 * MAX_BODY + 2):
        self._buf = bytearray()
        self._in = False
        self.limit = limit

    def feed(self, chunk, t=0.0):
        """-> list of ("frame", Frame) and ("garbage", bytes) in line order."""
        out = []
        junk = bytearray()
        for x in chunk:
            if not self._in:
                if x == START:
                    if junk:
                        out.append(("garbage", bytes(junk)))
                        junk = bytearray()
                    self._in = True
                    self._buf = bytearray([x])
                else:
                    junk.append(x)
                continue
            if x == START:
                out.append(("garbage", bytes(self._buf)))
                self._buf = bytearray([x])
                continue
            self._buf.append(x)
            if x == END:
                out.append(("frame", decode(self._buf, t)))
                self._in = False
                self._buf = bytearray()
            elif len(self._buf) > self.limit:
                out.append(("garbage", bytes(self._buf)))
                self._in = False
                self._buf = bytearray()
        if junk:
            out.append(("garbage", bytes(junk)))
        return out

    @property
    def pending(self):
        return bytes(self._buf)


def wire_time(nbytes):
    """Seconds the line needs for nbytes."""
    return nbytes / BYTES_PER_SECOND
