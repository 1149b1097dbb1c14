"""End devices as the gateway meets them over the radio: frame builders, the
parsers of the gateway's answers and broadcast, and a small device model.

Every frame ends with a CRC-16/AUG-CCITT (poly 0x1021, init 0x1D0F, no
reflection, no final XOR) over all bytes before it, most significant byte
first. Device frames carry four counter bytes before the CRC, the gateway's
answers four zero bytes, the 45-byte broadcast nothing.

Use::

    from peers import enddevice as ed
    dev = ed.EndDevice(mac=b"\\x11\\x22\\x33\\x44", cell=1, gateway=1, dev_type=1)
    frame = dev.period_report(payload_size=17)       # 40 bytes on the air
    req = dev.link_request(channel=40)               # MAC 0x80
    ans = ed.parse_gateway_frame(answer_bytes)       # GatewayAnswer; .problems lists faults
    dev.take_answer(ans)                             # learns its link from a 0x81 answer
"""

import struct
from dataclasses import dataclass, field

FORMAT = 0x1F
TYPE_MAC = 0
TYPE_PERIOD_REPORT = 1
TYPE_BROADCAST = 2

REPLY_TYPE_ACK = 0
REPLY_TYPE_GATEWAY = 1
REPLY_TYPE_SERVER = 2

MAC_CMD_COMU_PARAM_REQ = 0x80
MAC_CMD_COMU_PARAM_RSP = 0x81
MAC_CMD_OTA_DATA_REQ = 0x18
MAC_CMD_OTA_DATA_RSP = 0x19
MAC_CMD_DEV_CUSTOM_PARAM = 0x0D

MAC_HEADER_LEN = 15          # payload starts here in a MAC frame
REPORT_HEADER_LEN = 17       # ... and here in a period report
ANSWER_HEADER_LEN = 14       # the gateway's period-report answer
TRAILER_LEN = 6              # four counter (or zero) bytes and the CRC
BROADCAST_LEN = 45
GATEWAY_PARAM_LEN = 12       # the parameter block the gateway puts in its answers
MAC_ANSWER_DEV_TYPE = 3      # the gateway marks its MAC answers with device type 3
OTA_REQ_DATA_LEN = 37        # offset (4, LE), length (1), firmware id (32)
LINK_LEN = 9                 # channel, access address (4, BE), four zero bytes

BROADCAST_CHANNELS = (22, 35)


def crc16(data, crc=0x1D0F):
    """CRC-16/AUG-CCITT."""
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def with_crc(body):
    return bytes(body) + struct.pack(">H", crc16(body))


def crc_ok(frame):
    return len(frame) >= 2 and crc16(frame[:-2]) == struct.unpack(">H", frame[-2:])[0]


def hexs(b):
    return bytes(b).hex().upper()


# ---- device frames


def mac_command(cmd_id, data=b"", cnt=0, number=1):
    """Payload of a MAC frame: one command (the count sits in the high nibble)."""
    data = bytes(data)
    if len(data) > 255:
        raise ValueError("MAC command data longer than 255 bytes")
    return bytes([(number << 4) & 0xF0, cmd_id & 0xFF, cnt & 0xFF, len(data)]) + data


def build_mac_frame(mac, cell, gateway, frame_count, payload, reply_type=REPLY_TYPE_GATEWAY,
                    dev_type=1, counter=0, byte1=0x00, byte2_high=0x00, byte14_low=0x00,
                    payload_len=None):
    """A device MAC frame (type 0). payload_len overrides the length field
    (to build inconsistent frames on purpose)."""
    payload = bytes(payload)
    plen = len(payload) if payload_len is None else payload_len
    if plen > 255:
        raise ValueError("payload longer than 255 bytes")
    b2 = (byte2_high & 0xF8) | (byte2_high & 0x02) | ((plen >> 7) & 1) << 2 | ((plen >> 6) & 1)
    head = bytes([(FORMAT << 3) | TYPE_MAC, byte1 & 0xFF, b2]) + struct.pack(
        ">HHH", frame_count & 0xFFFF, cell & 0xFFFF, gateway & 0xFFFF) + bytes(mac)
    head += bytes([((reply_type & 3) << 6) | (plen & 0x3F),
                   (byte14_low & 0x87) | ((dev_type & 0x0F) << 3)])
    assert len(head) == MAC_HEADER_LEN
    return with_crc(head + payload + struct.pack(">I", counter & 0xFFFFFFFF))


def build_period_report(mac, cell, gateway, frame_count, payload, reply_type=REPLY_TYPE_GATEWAY,
                        dev_type=1, cfg_cnt=0, param_req=False, echo=False, counter=0,
                        byte1=0x00, byte2=0x00, byte3_low=0x00, byte14_free=0x00,
                        byte16_free=0x00, payload_len=None):
    """A device period report (type 1); the frame count is 12 bits. The byte*_
    arguments fill the fields the gateway does not interpret."""
    payload = bytes(payload)
    plen = len(payload) if payload_len is None else payload_len
    if plen > 255:
        raise ValueError("payload longer than 255 bytes")
    fc = frame_count & 0xFFF
    b14 = (0x80 if param_req else 0) | ((plen >> 6) & 1) << 5 | (0x02 if echo else 0) \
        | ((plen >> 7) & 1) | (byte14_free & 0x5C)
    head = bytes([(FORMAT << 3) | TYPE_PERIOD_REPORT, byte1 & 0xFF, byte2 & 0xFF,
                  (fc & 0x0F) << 4 | (byte3_low & 0x0F), fc >> 4])
    head += struct.pack(">HH", cell & 0xFFFF, gateway & 0xFFFF)
    head += bytes(mac) + bytes([((reply_type & 3) << 6) | (plen & 0x3F), b14, cfg_cnt & 0xFF,
                                (dev_type & 0x0F) << 3 | (byte16_free & 0x87)])
    assert len(head) == REPORT_HEADER_LEN
    return with_crc(head + payload + struct.pack(">I", counter & 0xFFFFFFFF))


def report_payload_for(frame_size):
    """Payload size that makes a period report frame_size bytes long."""
    n = frame_size - REPORT_HEADER_LEN - TRAILER_LEN
    if not 0 <= n <= 255:
        raise ValueError("a period report is 23 to 278 bytes long")
    return n


@dataclass
class DeviceFrame:
    """A decoded end-device frame (as the gateway would read it)."""
    raw: bytes
    frame_type: int = -1
    reply_type: int = 0
    cell: int = 0
    gateway: int = 0
    mac: bytes = b""
    frame_count: int = 0
    dev_type: int = 0
    payload_len: int = 0
    payload: bytes = b""
    cfg_cnt: int = 0
    param_req: bool = False
    echo: bool = False
    counter: int = 0
    cmd: dict = None
    problems: list = field(default_factory=list)


def parse_device_frame(frame):
    frame = bytes(frame)
    f = DeviceFrame(raw=frame)
    if len(frame) < 2 or not crc_ok(frame):
        f.problems.append("crc")
        return f
    if frame[0] >> 3 != FORMAT:
        f.problems.append("format %02X" % (frame[0] & 0xF8))
        return f
    f.frame_type = frame[0] & 7
    if f.frame_type == TYPE_MAC:
        if len(frame) < MAC_HEADER_LEN + TRAILER_LEN:
            f.problems.append("short")
            return f
        f.frame_count = struct.unpack_from(">H", frame, 3)[0]
        f.dev_type = (frame[14] >> 3) & 0x0F
        f.payload_len = ((frame[2] >> 2) & 1) << 7 | (frame[2] & 1) << 6 | (frame[13] & 0x3F)
        start = MAC_HEADER_LEN
    elif f.frame_type == TYPE_PERIOD_REPORT:
        if len(frame) < REPORT_HEADER_LEN + TRAILER_LEN:
            f.problems.append("short")
            return f
        f.frame_count = frame[4] * 16 + (frame[3] >> 4)
        f.param_req = bool(frame[14] & 0x80)
        f.echo = bool(frame[14] & 0x02)
        f.payload_len = (frame[14] & 1) << 7 | ((frame[14] >> 5) & 1) << 6 | (frame[13] & 0x3F)
        f.cfg_cnt = frame[15]
        f.dev_type = (frame[16] >> 3) & 0x0F
        start = REPORT_HEADER_LEN
    else:
        f.problems.append("type %d" % f.frame_type)
        return f
    f.cell, f.gateway = struct.unpack_from(">HH", frame, 5)
    f.mac = frame[9:13]
    f.reply_type = frame[13] >> 6
    f.payload = frame[start:len(frame) - TRAILER_LEN]
    f.counter = struct.unpack_from(">I", frame, len(frame) - 6)[0]
    if f.payload_len != len(f.payload):
        f.problems.append("payload length %d, frame holds %d" % (f.payload_len, len(f.payload)))
    if f.frame_type == TYPE_MAC:
        f.cmd = parse_mac_command(f.payload, f.problems)
    return f


def parse_mac_command(payload, problems):
    if len(payload) < 4:
        problems.append("MAC payload %d bytes" % len(payload))
        return None
    n = len(payload)
    cmd = {"number": payload[0] >> 4, "id": payload[1], "cnt": payload[2], "len": payload[3],
           "data": bytes(payload[4:4 + payload[3]])}
    if cmd["number"] != 1:
        problems.append("MAC command count %d" % cmd["number"])
    if 4 + cmd["len"] > n:
        problems.append("MAC command data %d beyond payload %d" % (cmd["len"], n - 4))
    return cmd


# ---- the gateway's frames


@dataclass
class GatewayAnswer:
    """An answer or broadcast of the gateway, decoded and checked."""
    raw: bytes
    kind: str = "bad"            # "mac_answer", "period_answer", "broadcast", "bad"
    mac: bytes = b""
    cell: int = 0
    gateway: int = 0
    frame_count: int = 0
    payload_len: int = 0
    payload: bytes = b""
    cmd: dict = None             # MAC command (MAC answers, period answers with one)
    params: bytes = None         # gateway-parameter block of a period answer
    time: int = None             # UNIX time from the parameter block, when marked valid
    custom: dict = None          # {"dev_type", "data"} of a period answer
    cfg_cnt: int = 0             # the gateway's configuration count (period answers)
    echo: bool = False
    link: dict = None            # channel / access_addr of a 0x81 answer
    fields: dict = field(default_factory=dict)   # broadcast fields
    problems: list = field(default_factory=list)

    def summary(self):
        s = "%s %s" % (self.kind, hexs(self.mac)) if self.mac else self.kind
        if self.cmd:
            s += " cmd=%02X len=%d" % (self.cmd["id"], self.cmd["len"])
        if self.params is not None:
            s += " params=%s" % hexs(self.params)
        if self.custom:
            s += " custom=t%d/%d" % (self.custom["dev_type"], len(self.custom["data"]))
        if self.link:
            s += " link=%d/%08X" % (self.link["channel"], self.link["access_addr"])
        if self.fields:
            s += " " + " ".join("%s=%s" % kv for kv in self.fields.items())
        if self.problems:
            s += " PROBLEMS=%s" % self.problems
        return s


def parse_gateway_frame(frame, param_len=GATEWAY_PARAM_LEN):
    """Decodes what the gateway hands the transceiver to send: a MAC answer,
    a period-report answer or the broadcast. Never raises on bad input."""
    frame = bytes(frame)
    a = GatewayAnswer(raw=frame)
    if len(frame) < 3:
        a.problems.append("short (%d bytes)" % len(frame))
        return a
    if not crc_ok(frame):
        a.problems.append("crc %s, expected %04X" % (hexs(frame[-2:]), crc16(frame[:-2])))
    if frame[0] >> 3 != FORMAT:
        a.problems.append("format %02X" % (frame[0] & 0xF8))
        return a
    t = frame[0] & 7
    if t == TYPE_BROADCAST:
        _parse_broadcast(a)
    elif t == TYPE_MAC:
        _parse_mac_answer(a)
    elif t == TYPE_PERIOD_REPORT:
        _parse_period_answer(a, param_len)
    else:
        a.problems.append("type %d" % t)
    return a


def _zero_trailer(a):
    if a.raw[-6:-2] != b"\0\0\0\0":
        a.problems.append("trailer %s not zero" % hexs(a.raw[-6:-2]))


def _parse_mac_answer(a):
    f = a.raw
    a.kind = "mac_answer"
    if len(f) < MAC_HEADER_LEN + 4 + TRAILER_LEN:
        a.problems.append("short MAC answer (%d bytes)" % len(f))
        return
    a.frame_count = struct.unpack_from(">H", f, 3)[0]
    a.cell, a.gateway = struct.unpack_from(">HH", f, 5)
    a.mac = f[9:13]
    a.payload_len = ((f[2] >> 2) & 1) << 7 | (f[2] & 1) << 6 | (f[13] & 0x3F)
    a.payload = f[MAC_HEADER_LEN:-TRAILER_LEN]
    if f[13] >> 6 != REPLY_TYPE_ACK:
        a.problems.append("reply type %d" % (f[13] >> 6))
    if (f[14] >> 3) & 0x0F != MAC_ANSWER_DEV_TYPE:
        a.problems.append("device type %d" % ((f[14] >> 3) & 0x0F))
    if a.payload_len != len(a.payload) & 0xFF:
        a.problems.append("payload length %d, frame holds %d" % (a.payload_len, len(a.payload)))
    a.cmd = parse_mac_command(a.payload, a.problems)
    if a.cmd and a.payload[0] != 0x10:
        a.problems.append("command byte %02X" % a.payload[0])
    if a.cmd and len(f) != a.cmd["len"] + 25:
        a.problems.append("length %d for data %d" % (len(f), a.cmd["len"]))
    _zero_trailer(a)
    if a.cmd and a.cmd["id"] == MAC_CMD_COMU_PARAM_RSP:
        d = a.cmd["data"]
        if len(d) != LINK_LEN:
            a.problems.append("link answer with %d bytes" % len(d))
        else:
            a.link = {"channel": d[0], "access_addr": struct.unpack_from(">I", d, 1)[0]}
            if d[5:9] != b"\0\0\0\0":
                a.problems.append("link reserved bytes %s" % hexs(d[5:9]))


def _parse_period_answer(a, param_len):
    f = a.raw
    a.kind = "period_answer"
    if len(f) < ANSWER_HEADER_LEN + TRAILER_LEN:
        a.problems.append("short period answer (%d bytes)" % len(f))
        return
    a.cell, a.gateway = struct.unpack_from(">HH", f, 3)
    a.mac = f[7:11]
    a.cfg_cnt = f[12]
    flags = f[13]
    a.payload_len = (flags >> 3 & 1) << 7 | (f[11] & 0x7F)
    a.echo = bool(flags & 0x04)
    has_params = bool(f[11] & 0x80)
    has_cmd = bool(flags & 0x80)
    has_custom = bool(flags & 0x01)
    if bool(flags & 0x02) != has_cmd:
        a.problems.append("command bits 7 and 1 differ (%02X)" % flags)
    if flags & 0x70:
        a.problems.append("flag bits 6..4 set (%02X)" % flags)
    if f[2] & 0x07:
        a.problems.append("byte 2 bits 2..0 set (%02X)" % f[2])
    a.payload = f[ANSWER_HEADER_LEN:-TRAILER_LEN]
    if a.payload_len != len(a.payload) & 0xFF:
        a.problems.append("payload length %d, frame holds %d" % (a.payload_len, len(a.payload)))
    p = a.payload
    pos = 0
    if has_params:
        a.params = p[pos:pos + param_len]
        pos += param_len
        if len(a.params) != param_len:
            a.problems.append("parameter block cut short")
        elif a.params[11] & 0x20:
            a.time = int.from_bytes(a.params[5:11], "little", signed=True)
    if has_cmd:
        if pos + 4 > len(p):
            a.problems.append("command missing")
        else:
            a.cmd = parse_mac_command(p[pos:pos + 4 + p[pos + 3]], a.problems)
            if p[pos] != 0x10:
                a.problems.append("command byte %02X" % p[pos])
            pos += 4 + p[pos + 3]
    if has_custom:
        if pos >= len(p):
            a.problems.append("custom block missing")
        else:
            a.custom = {"dev_type": p[pos] >> 4, "data": bytes(p[pos + 1:])}
            if p[pos] & 0x0F:
                a.problems.append("custom type byte %02X" % p[pos])
            pos = len(p)
    if pos != len(p):
        a.problems.append("%d payload bytes unaccounted" % (len(p) - pos))
    _zero_trailer(a)


BROADCAST_TLVS = ((0, 3), (1, 9), (2, 1), (3, 1), (4, 8))


def _parse_broadcast(a):
    f = a.raw
    a.kind = "broadcast"
    if len(f) != BROADCAST_LEN:
        a.problems.append("broadcast of %d bytes" % len(f))
        return
    if f[1:3] != b"\x10\x00":
        a.problems.append("bytes 1..2 %s" % hexs(f[1:3]))
    if f[9] != 0x20 or f[10] != 0x05:
        a.problems.append("bytes 9..10 %s" % hexs(f[9:11]))
    pos = 11
    for t, n in BROADCAST_TLVS:
        if f[pos] != t or f[pos + 1] != n:
            a.problems.append("TLV at %d is %02X/%02X" % (pos, f[pos], f[pos + 1]))
        pos += 2 + n
    a.cell = struct.unpack_from(">H", f, 3)[0]
    d = a.fields
    d["cell"] = a.cell
    d["mac_tail"] = hexs(f[5:9])
    d["gateway"], d["work_mode"] = struct.unpack_from(">HB", f, 13)
    a.gateway = d["gateway"]
    (d["interval"], d["channel_mode"], d["data_channel"], d["data_addr"],
     d["data_rate"]) = struct.unpack_from(">HBBIB", f, 18)
    d["tdoa_min"], d["toa_max"] = f[29] >> 4, f[29] & 0x0F
    d["white_list_version"], d["wq_max"] = f[32] >> 4, f[32] & 0x0F
    d["ch_busy"], d["sync_status"], d["sync_source"] = f[35] >> 6, (f[35] >> 5) & 1, (f[35] >> 3) & 3
    d["timestamp"] = int.from_bytes(f[37:43], "big")
    if f[36] != 0:
        a.problems.append("status filler %02X" % f[36])


def build_broadcast(cell, mac6, gateway, work_mode, interval, channel_mode, data_channel,
                    data_addr, data_rate, tdoa_min=0, toa_max=0, white_list_version=0, wq_max=0,
                    ch_busy=0, sync_status=0, sync_source=0, timestamp=0):
    """The 45-byte broadcast laid out field by field, as a reference."""
    b = bytes([0xFA, 0x10, 0x00]) + struct.pack(">H", cell) + bytes(mac6[2:6]) + b"\x20\x05"
    b += bytes([0, 3]) + struct.pack(">HB", gateway, work_mode)
    b += bytes([1, 9]) + struct.pack(">HBBIB", interval, channel_mode, data_channel, data_addr,
                                     data_rate)
    b += bytes([2, 1, (tdoa_min * 16 + toa_max) & 0xFF])
    b += bytes([3, 1, (white_list_version * 16 + wq_max) & 0xFF])
    b += bytes([4, 8, (ch_busy * 64 + sync_status * 32 + sync_source * 8) & 0xFF, 0])
    b += timestamp.to_bytes(6, "big")
    assert len(b) == 43
    return with_crc(b)


# ---- a device


class EndDevice:
    """One tag or beacon: its identity, counters and the link the gateway gave it.
    Not thread-safe on its own; the transceiver peer serialises its use."""

    def __init__(self, mac, cell=1, gateway=1, dev_type=1, kind="tag", param_req=False):
        self.mac = bytes(mac)
        if len(self.mac) != 4:
            raise ValueError("device MAC is 4 bytes")
        self.cell = cell
        self.gateway = gateway
        self.dev_type = dev_type
        self.kind = kind
        self.param_req = param_req
        self.frame_count = 0
        self.counter = 0
        self.cfg_cnt = 0
        self.link = None            # {"channel", "access_addr"} once assigned
        self.time = None            # gateway time last received
        self.commands = []          # MAC commands that arrived in answers
        self.custom = None
        self.answers = 0
        self.firmware = {}          # offset -> bytes received in 0x19 answers
        # Values in the fields the gateway does not interpret, so that an answer
        # that should copy them (or clear them) shows whether it did.
        self.free = {"byte1": 0x21, "byte2": 0xA8 | 0x05, "byte3_low": 0x0A, "byte14_free": 0x44,
                     "byte16_free": 0x81, "mac_byte2": 0xA8 | 0x02, "mac_byte14": 0x85}

    @property
    def key(self):
        return struct.unpack(">I", self.mac)[0]

    def _next(self):
        self.frame_count += 1
        self.counter = (self.counter + 1) & 0xFFFFFFFF

    def period_report(self, payload=None, payload_size=17, reply_type=REPLY_TYPE_GATEWAY,
                      param_req=None, echo=False):
        """payload_size 17 gives the 40-byte frame of the benchmark."""
        self._next()
        if payload is None:
            payload = bytes((self.frame_count + i) & 0xFF for i in range(payload_size))
        fr = self.free
        return build_period_report(self.mac, self.cell, self.gateway, self.frame_count, payload,
                                   reply_type=reply_type, dev_type=self.dev_type,
                                   cfg_cnt=self.cfg_cnt,
                                   param_req=self.param_req if param_req is None else param_req,
                                   echo=echo, counter=self.counter, byte1=fr["byte1"],
                                   byte2=fr["byte2"], byte3_low=fr["byte3_low"],
                                   byte14_free=fr["byte14_free"], byte16_free=fr["byte16_free"])

    def mac_frame(self, cmd_id, data=b"", cnt=0, reply_type=REPLY_TYPE_GATEWAY):
        self._next()
        fr = self.free
        return build_mac_frame(self.mac, self.cell, self.gateway, self.frame_count,
                               mac_command(cmd_id, data, cnt), reply_type=reply_type,
                               dev_type=self.dev_type, counter=self.counter, byte1=fr["byte1"],
                               byte2_high=fr["mac_byte2"], byte14_low=fr["mac_byte14"])

    def link_request(self, channel=None):
        return self.mac_frame(MAC_CMD_COMU_PARAM_REQ, b"" if channel is None else bytes([channel]))

    def firmware_chunk_request(self, offset, length, firmware_id):
        fid = bytes(firmware_id)
        if len(fid) != 32:
            raise ValueError("firmware id is 32 bytes")
        return self.mac_frame(MAC_CMD_OTA_DATA_REQ, struct.pack("<IB", offset, length) + fid)

    def ack(self, cmd_id, cnt=0):
        """The device's acknowledgement of a command it received (reply type 0)."""
        return self.mac_frame(cmd_id, b"", cnt, reply_type=REPLY_TYPE_ACK)

    def take_answer(self, ans, request=None):
        """Learns from a gateway answer meant for this device; -> list of problems
        (wrong device, echo, cell/gateway) found against the request it answers."""
        problems = list(ans.problems)
        if ans.mac != self.mac:
            problems.append("answer for %s, not %s" % (hexs(ans.mac), hexs(self.mac)))
            return problems
        if (ans.cell, ans.gateway) != (self.cell, self.gateway):
            problems.append("cell/gateway %d/%d" % (ans.cell, ans.gateway))
        if request is not None and len(ans.raw) > 14:
            q, r = request.raw, ans.raw
            if q[1] != r[1]:
                problems.append("byte 1 %02X, request had %02X" % (r[1], q[1]))
            if ans.kind == "period_answer" and r[2] & 0xF8 != q[2] & 0xF8:
                problems.append("byte 2 %02X, request had %02X" % (r[2], q[2]))
            if ans.kind == "mac_answer":
                if r[2] & 0xFA != q[2] & 0xFA:
                    problems.append("byte 2 %02X, request had %02X" % (r[2], q[2]))
                if r[14] & 0x87 != q[14] & 0x87:
                    problems.append("byte 14 %02X, request had %02X" % (r[14], q[14]))
            if ans.kind == "period_answer" and ans.echo != request.echo:
                problems.append("echo bit %d" % ans.echo)
            if ans.kind == "mac_answer" and ans.frame_count != request.frame_count:
                problems.append("frame count %d, request had %d" % (ans.frame_count,
                                                                     request.frame_count))
        self.answers += 1
        if ans.link:
            self.link = dict(ans.link)
        if ans.kind == "period_answer":
            if ans.params is not None:
                self.cfg_cnt = ans.cfg_cnt
            if ans.time is not None:
                self.time = ans.time
            if ans.custom is not None:
                self.custom = ans.custom
        if ans.cmd and ans.cmd["id"] not in (MAC_CMD_COMU_PARAM_RSP, MAC_CMD_OTA_DATA_RSP):
            self.commands.append(ans.cmd)
        if ans.cmd and ans.cmd["id"] == MAC_CMD_OTA_DATA_RSP and request is not None \
                and request.cmd and request.cmd["id"] == MAC_CMD_OTA_DATA_REQ:
            off = struct.unpack_from("<I", request.cmd["data"], 0)[0]
            self.firmware[off] = ans.cmd["data"]
        return problems


def make_population(tags=0, beacons=0, cell=1, gateway=1, tag_type=1, beacon_type=2,
                    first_mac=0x10000001, param_req=False):
    devs = []
    for i in range(tags + beacons):
        kind = "tag" if i < tags else "beacon"
        devs.append(EndDevice(struct.pack(">I", (first_mac + i) & 0xFFFFFFFF), cell, gateway,
                              tag_type if kind == "tag" else beacon_type, kind, param_req))
    return devs
