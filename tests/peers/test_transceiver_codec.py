"""The transceiver peer's frame codec and end-device model against the worked
examples of the wire formats, before either judges the gateway."""

import hashlib
import struct

import pytest

from peers import enddevice as ed
from peers import transceiver_codec as tc

H = bytes.fromhex


# ---- serial frames

@pytest.mark.parametrize("code,data,wire", [
    (1, b"", "AA00020103BB"),                       # heartbeat
    (6, b"", "AA00020608BB"),                       # state query
    (0, H("000200AA"), "AA000600000200CC01B2BB"),   # 0xAA in the data escaped
])
def test_frame_examples(code, data, wire):
    assert tc.pack(code, data) == H(wire)
    f = tc.decode(H(wire))
    assert f.ok and (f.code, f.data) == (code, data)


def test_body_of_code0_example():
    assert tc.body(0, H("000200AA")) == H("00060000 0200AAB2".replace(" ", ""))


@pytest.mark.parametrize("byte,esc", [(0xAA, "CC01"), (0xBB, "CC02"), (0xCC, "CC03")])
def test_each_reserved_byte_is_escaped_and_read_back(byte, esc):
    wire = tc.pack(7, bytes([byte]))
    assert H(esc) in wire
    assert wire.count(0xAA) == 1 and wire.count(0xBB) == 1     # delimiters only
    f = tc.decode(wire)
    assert f.ok and f.data == bytes([byte])


def test_unescape_keeps_unknown_escape_and_lone_cc():
    assert tc.unescape(H("CC05")) == (H("CC05"), [0])
    assert tc.unescape(H("01CC")) == (H("01CC"), [1])
    assert tc.unescape(H("CC01CC02CC03")) == (H("AABBCC"), [])


def test_lone_trailing_cc_before_the_end_byte_is_a_literal_cc():
    # Body 00 03 07 C2 CC: the sum 0xCC is the last body byte. The gateway's
    # reader takes CC before the closing BB as a literal CC.
    canonical = tc.pack(7, b"\xC2")
    assert canonical == H("AA000307C2CC03BB")
    lone = H("AA000307C2CCBB")
    f = tc.decode(lone)
    assert (f.code, f.data, f.body) == (7, b"\xC2", H("000307C2CC"))
    assert f.problems == ["lone CC at [4]"]          # decodes, but no writer should send it
    assert tc.decode(canonical).ok


@pytest.mark.parametrize("data,total", [(b"", 0), (H("0102"), 3), (bytes([0xFF] * 3), 0xFD)])
def test_checksum_is_low_8_bits_of_the_sum(data, total):
    assert tc.checksum(data) == total


@pytest.mark.parametrize("wire,problem", [
    ("AA00020104BB", "sum 04, expected 03"),         # sum changed
    ("AA00030103BB", "length field 3, body 4"),      # length counts one byte too many
    ("AA0001FFBB", "body 3 bytes"),
    ("00020103BB", "not delimited"),
    ("AA00020103", "not delimited"),
])
def test_refused_frames(wire, problem):
    f = tc.decode(H(wire))
    assert not f.ok and problem in f.problems[0]


def test_longest_data_and_gateway_read_limit():
    wire = tc.pack(4, bytes(tc.MAX_DATA))
    f = tc.decode(wire)
    assert f.ok and len(f.body) == tc.MAX_DATA + 4
    # Every 0xAA of the data takes two bytes on the wire.
    assert len(tc.pack(4, b"\xAA" * 10)) == 2 + 14 + 10


def test_stream_reader_splits_joins_and_skips_garbage():
    hb, st = tc.pack(1), tc.pack(6, b"\x01")
    r = tc.FrameReader()
    out = []
    stream = b"\x01\x02" + hb + st + b"\x55" + hb
    for i in range(0, len(stream), 3):                   # three bytes a read
        out += r.feed(stream[i:i + 3])
    kinds = [(w, x if w == "garbage" else (x.code, x.data)) for w, x in out]
    assert kinds == [("garbage", b"\x01\x02"), ("frame", (1, b"")), ("frame", (6, b"\x01")),
                     ("garbage", b"\x55"), ("frame", (1, b""))]
    # Two frames in one read, and a frame cut off by a new start byte.
    out = r.feed(hb + hb[:3] + st)
    assert [w for w, _ in out] == ["frame", "garbage", "frame"]
    assert out[1][1] == hb[:3]


def test_wire_time_is_ten_bits_a_byte():
    assert tc.wire_time(23040) == pytest.approx(1.0)


# ---- end-device frames

def test_crc16_aug_ccitt_check_value():
    assert ed.crc16(b"123456789") == 0xE5CC
    assert ed.crc16(b"") == 0x1D0F


def test_period_report_layout_and_frame_count():
    f = ed.build_period_report(H("11223344"), cell=0x0102, gateway=0x0304, frame_count=0x12A,
                               payload=bytes(17), dev_type=5, cfg_cnt=9, param_req=True,
                               echo=True, counter=0x01020304)
    assert len(f) == 40
    assert f[0] == 0xF9 and f[3] == 0xA0 and f[4] == 0x12
    assert f[5:13] == H("0102030411223344")
    assert f[13] == (1 << 6) | 17 and f[14] == 0x82 and f[15] == 9 and f[16] == 5 << 3
    assert f[-6:-2] == H("01020304") and ed.crc_ok(f)
    d = ed.parse_device_frame(f)
    assert (d.frame_type, d.frame_count, d.dev_type, d.payload_len, d.cfg_cnt) == (1, 298, 5, 17, 9)
    assert d.param_req and d.echo and not d.problems


def test_period_report_long_payload_length_bits():
    f = ed.build_period_report(H("00000001"), 1, 1, 1, payload=bytes(0xC5))
    assert f[13] & 0x3F == 0x05 and f[14] & 0x21 == 0x21        # bits 6 and 7 in byte 14
    assert ed.parse_device_frame(f).payload_len == 0xC5


def test_mac_frame_layout():
    f = ed.build_mac_frame(H("AABBCCDD"), 1, 2, 0xA012, bytes(0xC5), reply_type=1, dev_type=4)
    assert f[0] == 0xF8 and f[3:5] == H("A012")
    assert f[13] == 0x45 and f[2] & 0x05 == 0x05
    d = ed.parse_device_frame(f)
    assert (d.frame_count, d.reply_type, d.payload_len, d.dev_type) == (0xA012, 1, 197, 4)


def test_link_and_chunk_requests():
    dev = ed.EndDevice(H("01020304"), cell=7, gateway=8, dev_type=1)
    lr = ed.parse_device_frame(dev.link_request(channel=40))
    assert lr.cmd == {"number": 1, "id": 0x80, "cnt": 0, "len": 1, "data": b"\x28"}
    assert len(lr.raw) == 26 and not lr.problems
    assert len(dev.link_request()) == 25
    fid = bytes(range(32))
    cr = ed.parse_device_frame(dev.firmware_chunk_request(0x01020304, 200, fid))
    assert cr.cmd["id"] == 0x18 and cr.cmd["len"] == 37
    assert cr.cmd["data"] == H("04030201") + b"\xC8" + fid       # offset little-endian
    assert dev.frame_count == 3


def test_bad_crc_and_format_are_flagged():
    f = bytearray(ed.EndDevice(H("01020304")).period_report())
    f[20] ^= 1
    assert ed.parse_device_frame(bytes(f)).problems == ["crc"]
    assert ed.parse_gateway_frame(bytes(f)).problems[0].startswith("crc")
    g = ed.with_crc(b"\x78" + bytes(20))
    assert ed.parse_gateway_frame(g).problems == ["format 78"]


# ---- the gateway's answers, laid out byte by byte from the tables

def period_answer(report, params=None, cmd=None, custom=None, cfg_cnt=0):
    """Reference layout of a period-report answer to the parsed report."""
    r = report.raw
    payload = b""
    if params:
        payload += params
    if cmd:
        payload += bytes([0x10, cmd[0], cmd[1], len(cmd[2])]) + cmd[2]
    if custom:
        payload += bytes([(custom[0] & 0x0F) << 4]) + custom[1]
    plen = len(payload) & 0xFF
    head = bytes([r[0], r[1], r[2] & 0xF8]) + r[5:13]
    head += bytes([(0x80 if params else 0) | (plen & 0x7F), cfg_cnt,
                   (0x82 if cmd else 0) | ((plen >> 7) << 3) | ((r[14] & 2) << 1) | (1 if custom else 0)])
    return ed.with_crc(head + payload + bytes(4))


def mac_answer(req, cmd_id, data):
    r = req.raw
    plen = len(data) + 4
    b2 = (r[2] & 0xFA) | ((plen >> 7) & 1) << 2 | ((plen >> 6) & 1)
    head = bytes([r[0], r[1], b2]) + r[3:13] + bytes([plen & 0x3F, (r[14] & 0x87) | (3 << 3)])
    return ed.with_crc(head + bytes([0x10, cmd_id, 0, len(data)]) + data + bytes(4))


def test_period_answer_without_blocks_is_20_bytes():
    dev = ed.EndDevice(H("0A0B0C0D"), 3, 4)
    rep = ed.parse_device_frame(dev.period_report(echo=True))
    a_raw = period_answer(rep)
    assert len(a_raw) == 20 and a_raw[11] == 0 and a_raw[13] == 0x04
    a = ed.parse_gateway_frame(a_raw)
    assert (a.kind, a.mac, a.cell, a.gateway, a.echo, a.problems) == \
        ("period_answer", H("0A0B0C0D"), 3, 4, True, [])
    assert dev.take_answer(a, rep) == []


def test_period_answer_with_parameter_block_and_time():
    dev = ed.EndDevice(H("0A0B0C0D"))
    rep = ed.parse_device_frame(dev.period_report())
    params = bytes(5) + (1766361600).to_bytes(6, "little") + b"\x60"   # bit 5: time valid
    a_raw = period_answer(rep, params=params, cfg_cnt=7)
    assert len(a_raw) == 32 and a_raw[11] == 0x8C
    a = ed.parse_gateway_frame(a_raw)
    assert a.params == params and a.time == 1766361600 and a.cfg_cnt == 7 and not a.problems
    dev.take_answer(a, rep)
    assert dev.cfg_cnt == 7 and dev.time == 1766361600
    a2 = ed.parse_gateway_frame(period_answer(rep, params=params[:11] + b"\x40"))
    assert a2.time is None                                            # time not marked valid


def test_period_answer_with_custom_command_of_device_type_0():
    rep = ed.parse_device_frame(ed.EndDevice(H("01010101"), dev_type=0).period_report())
    custom = bytes(range(30))
    seven = bytearray(custom[:7])
    seven[3] |= 1
    a_raw = period_answer(rep, params=bytes(12), cmd=(0x0D, 0, bytes(seven)), custom=(0, custom))
    assert len(a_raw) == 74 and a_raw[11] & 0x7F == 54
    a = ed.parse_gateway_frame(a_raw)
    assert a.cmd["id"] == 0x0D and a.cmd["data"] == bytes(seven)
    assert a.custom == {"dev_type": 0, "data": custom} and not a.problems


def test_period_answer_flags_a_wrong_payload_length():
    rep = ed.parse_device_frame(ed.EndDevice(H("01010101")).period_report())
    raw = bytearray(period_answer(rep, params=bytes(12)))
    raw[11] = 0x80 | 13
    a = ed.parse_gateway_frame(ed.with_crc(bytes(raw[:-2])))
    assert "payload length 13, frame holds 12" in a.problems


@pytest.mark.parametrize("data,size", [(bytes([36]) + H("9BD71FB6") + bytes(4), 34), (b"", 25)])
def test_mac_answer_sizes(data, size):
    dev = ed.EndDevice(H("01020304"), dev_type=1)
    req = ed.parse_device_frame(dev.link_request() if data else
                                dev.firmware_chunk_request(0, 64, bytes(32)))
    raw = mac_answer(req, 0x81 if data else 0x19, data)
    assert len(raw) == size
    a = ed.parse_gateway_frame(raw)
    assert a.kind == "mac_answer" and a.payload_len == len(data) + 4 and not a.problems
    assert dev.take_answer(a, req) == []
    if data:
        assert dev.link == {"channel": 36, "access_addr": 0x9BD71FB6}
        assert a.payload_len == 13
    else:
        assert dev.firmware == {0: b""}


def test_mac_answer_with_wrong_device_type_is_flagged():
    req = ed.parse_device_frame(ed.EndDevice(H("01020304")).link_request())
    raw = bytearray(mac_answer(req, 0x81, bytes(9)))
    raw[14] = 1 << 3
    a = ed.parse_gateway_frame(ed.with_crc(bytes(raw[:-2])))
    assert "device type 1" in a.problems


def test_broadcast_layout():
    mac6 = H("00AA01020304")
    b = ed.build_broadcast(cell=0x0102, mac6=mac6, gateway=0x0304, work_mode=1, interval=1000,
                           channel_mode=0, data_channel=36, data_addr=0x9BD71FB6, data_rate=2,
                           tdoa_min=3, toa_max=4, white_list_version=5, wq_max=6, ch_busy=2,
                           sync_status=1, sync_source=3, timestamp=0x010203040506)
    assert len(b) == 45 and b[:3] == H("FA1000") and b[9] == 0x20 and b[10] == 0x05
    assert b[5:9] == H("01020304")
    assert [b[12], b[17], b[28], b[31], b[34]] == [3, 9, 1, 1, 8]           # TLV lengths
    assert [b[11], b[16], b[27], b[30], b[33]] == [0, 1, 2, 3, 4]           # TLV types
    assert b[29] == 0x34 and b[32] == 0x56 and b[35] == 0x80 | 0x20 | 0x18
    assert b[43:] == struct.pack(">H", ed.crc16(b[:43]))
    a = ed.parse_gateway_frame(b)
    assert a.kind == "broadcast" and not a.problems
    assert a.fields["data_addr"] == 0x9BD71FB6 and a.fields["interval"] == 1000
    assert (a.fields["ch_busy"], a.fields["sync_status"], a.fields["sync_source"]) == (2, 1, 3)
    assert a.fields["timestamp"] == 0x010203040506
    bad = bytearray(b)
    bad[12] = 4
    assert "TLV at 11 is 00/04" in ed.parse_gateway_frame(ed.with_crc(bytes(bad[:43]))).problems
    assert "broadcast of 44 bytes" in ed.parse_gateway_frame(ed.with_crc(b[:42])).problems


def test_population_has_distinct_devices():
    devs = ed.make_population(tags=3, beacons=2)
    assert len({d.mac for d in devs}) == 5
    assert [d.kind for d in devs] == ["tag"] * 3 + ["beacon"] * 2
    assert ed.report_payload_for(40) == 17
    with pytest.raises(ValueError):
        ed.report_payload_for(22)



def test_answers_must_copy_the_fields_the_gateway_does_not_read():
    dev = ed.EndDevice(H("01020304"))
    rep = ed.parse_device_frame(dev.period_report())
    assert rep.raw[1] == 0x21 and rep.raw[2] & 0x07 and rep.raw[3] & 0x0F     # free fields in use
    assert (rep.frame_count, rep.dev_type, rep.payload_len) == (1, 1, 17)     # ... and ignored
    raw = bytearray(period_answer(rep))
    raw[2] = rep.raw[2]                       # low bits not cleared
    a = ed.parse_gateway_frame(ed.with_crc(bytes(raw[:-2])))
    assert a.problems == ["byte 2 bits 2..0 set (AD)"]
    raw[1], raw[2] = 0, 0                     # not copied at all
    a = ed.parse_gateway_frame(ed.with_crc(bytes(raw[:-2])))
    assert dev.take_answer(a, rep) == ["byte 1 00, request had 21", "byte 2 00, request had AD"]

    req = ed.parse_device_frame(dev.link_request())
    raw = bytearray(mac_answer(req, 0x81, bytes(9)))
    assert dev.take_answer(ed.parse_gateway_frame(bytes(raw)), req) == []
    raw[14] = 3 << 3                          # bits 7 and 2..0 dropped
    a = ed.parse_gateway_frame(ed.with_crc(bytes(raw[:-2])))
    assert dev.take_answer(a, req) == ["byte 14 18, request had 8D"]
