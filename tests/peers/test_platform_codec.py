"""The platform peer's codec against published vectors and the frame layouts.

Expected bytes are written out by hand from the layouts, not produced by the
code under test, so a misread of a layout fails here first.
"""

import struct

import pytest

from peers import platform_codec as c

MAC = bytes.fromhex("00A1B2C3D4E5")
IV = b"Qz7!pLm#4rT9wX2$"   # printable, as the shared IV is
KEY = bytes.fromhex("8f1e2d3c4b5a69788796a5b4c3d2e1f0")


def h(text):
    return bytes.fromhex(text.replace(" ", "").replace("\n", ""))


# ---------------------------------------------------------------- AES

def test_fips197_c1_single_block():
    key = h("000102030405060708090a0b0c0d0e0f")
    pt = h("00112233445566778899aabbccddeeff")
    assert c.aes_ecb_block(key, pt) == h("69c4e0d86a7b0430d8cdb78070b4c55a")
    # one CBC block under a zero IV is the bare cipher
    assert c.aes_cbc_encrypt(key, bytes(16), pt) == h("69c4e0d86a7b0430d8cdb78070b4c55a")


SP800_38A_KEY = h("2b7e151628aed2a6abf7158809cf4f3c")
SP800_38A_IV = h("000102030405060708090a0b0c0d0e0f")
SP800_38A_PT = h("""6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51
                    30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710""")
SP800_38A_CT = h("""7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2
                    73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7""")


def test_sp800_38a_f21_cbc_encrypt_and_decrypt():
    assert c.aes_cbc_encrypt(SP800_38A_KEY, SP800_38A_IV, SP800_38A_PT) == SP800_38A_CT
    assert c.aes_cbc_decrypt(SP800_38A_KEY, SP800_38A_IV, SP800_38A_CT) == SP800_38A_PT


def test_frame_encryption_is_cbc_over_the_padded_body():
    # the whole 64-byte vector as a frame body: one extra block of sixteen 0x10
    frame = b"\x19\x18\x02\x00\x00\x00\x00I2" + SP800_38A_PT
    sealed = c.encrypt_frame(frame, SP800_38A_KEY, SP800_38A_IV)
    assert sealed[:9] == h("191802 00000050 4932")
    assert sealed[9:73] == SP800_38A_CT
    assert len(sealed) == 9 + 80


# ---------------------------------------------------------------- padding

@pytest.mark.parametrize("body_len, total, pad", [
    (0, 25, 16),     # empty body gains a whole block of 16s
    (15, 25, 1),
    (16, 41, 16),
    (20, 41, 12),
])
def test_padding_lengths(body_len, total, pad):
    frame = b"\x19\x18\x02\x00\x00\x00\x00I2" + bytes(range(body_len))
    sealed = c.encrypt_frame(frame, KEY, IV)
    assert len(sealed) == total
    assert struct.unpack(">I", sealed[3:7])[0] == total - 9
    inner = c.aes_cbc_decrypt(KEY, IV, sealed[9:])
    assert inner[-pad:] == bytes([pad]) * pad
    opened = c.decrypt_frame(sealed, KEY, IV)
    # the prefix keeps the padded length, the body is back
    assert opened[9:] == bytes(range(body_len))
    assert opened[3:7] == sealed[3:7]


def test_clear_modes_only_get_their_length():
    for mode in (0, 3):
        body = bytes(range(40))
        frame = bytes([0x19, 0x18, mode]) + b"\xff\xff\xff\xff" + b"I2" + body
        sealed = c.encrypt_frame(frame, KEY, IV)
        assert sealed == bytes([0x19, 0x18, mode]) + h("00000028") + b"I2" + body
        assert c.decrypt_frame(sealed, KEY, IV) == sealed


def test_encrypted_body_not_whole_blocks_is_rejected():
    frame = b"\x19\x18\x02\x00\x00\x00\x14I2" + bytes(20)
    with pytest.raises(c.CodecError):
        c.decrypt_frame(frame, KEY, IV)
    with pytest.raises(c.CodecError):
        c.decrypt_frame(b"\x19\x18\x02\x00\x00\x00\x00I2", KEY, IV)


@pytest.mark.parametrize("tail, strict, lenient", [
    (bytes(11) + b"\x05" * 5, bytes(11), bytes(11)),
    (bytes(11) + b"\x05\x05\x04\x05\x05", None, None),
    (bytes(15) + b"\x00", None, bytes(16)),          # the gateway lets a 0 pass
    (b"\x11" * 16, None, None),                      # count beyond the data
    (bytes(15) + b"\x01", bytes(15), bytes(15)),
])
def test_unpad_rules(tail, strict, lenient):
    assert c.pkcs7_unpad(tail, strict=True) == strict
    assert c.pkcs7_unpad(tail, strict=False) == lenient


def test_wrong_key_fails_the_padding():
    frame = c.encrypt_frame(b"\x19\x18\x02\x00\x00\x00\x00I2" + bytes(30), KEY, IV)
    with pytest.raises(c.CodecError):
        c.decrypt_frame(frame, bytes(16), IV)


# ---------------------------------------------------------------- gateway frames

KEY_REQUEST_LINK3 = h("""1918 00 0000001C 49 32
                         0000000000000007 60 00 00A1B2C3D4E5 1234 02 00 02
                         00A1B2C3D4E5 00""")


def test_key_request_layout():
    assert len(KEY_REQUEST_LINK3) == 37
    f = c.open_gateway_frame(KEY_REQUEST_LINK3, [], IV)
    assert (f.kind, f.seq, f.conn_id, f.mac) == ("key_request", 7, 0x1234, MAC)
    assert f.fields == {"mac": MAC, "link_flag": 0}
    assert f.problems == []
    # the loopback client's builder writes the same bytes
    assert c.build_key_request(MAC, 3, seq=7, conn_id=0x1234) == KEY_REQUEST_LINK3
    for key, flag in ((1, 1), (2, 1), (3, 0), (255, 1)):
        assert c.build_key_request(MAC, key)[36] == flag


def test_key_request_encrypted_is_a_problem():
    sealed = c.encrypt_frame(KEY_REQUEST_LINK3[:2] + b"\x02" + KEY_REQUEST_LINK3[3:], KEY, IV)
    f = c.open_gateway_frame(sealed, [("default", KEY)], IV)
    assert f.kind == "key_request" and any("not clear" in p for p in f.problems)


HEARTBEAT = h("""1918 02 0000002F 49 32
                 0000000000000003 60 00 00A1B2C3D4E5 0042 03 00 02
                 00 B5B5200103010000010000 0200
                 C0A8010A 0A 01 0102 01020304""")


def test_heartbeat_layout():
    assert len(HEARTBEAT) == 56
    sealed = c.encrypt_frame(HEARTBEAT, KEY, IV)
    f = c.open_gateway_frame(sealed, [("other", bytes(16)), ("session", KEY)], IV)
    assert f.kind == "heartbeat" and f.key_used == "session"
    assert (f.seq, f.conn_id, f.frame_type) == (3, 0x42, 0x60)
    assert f.fields == {"lan_ip": "192.168.1.10", "period": 10, "auto_or_normal_mode": 1,
                        "hw_version": h("0102"), "fw_version": h("01020304")}
    assert f.problems == []
    assert c.build_heartbeat(MAC, "192.168.1.10", 10, 1, h("0102"), h("01020304"),
                             seq=3, conn_id=0x42, mode=2)[9:] == HEARTBEAT[9:]


def test_heartbeat_with_wrong_fixed_bytes_is_flagged():
    bad = bytearray(HEARTBEAT)
    bad[33] = 0x21
    f = c.open_gateway_frame(c.encrypt_frame(bytes(bad), KEY, IV), [("s", KEY)], IV)
    assert any("fixed bytes" in p for p in f.problems)


def upload_frame(entries_hex, count, byte32=0x03):
    payload = h("01 00") + bytes([byte32, count]) + h(entries_hex)
    head = h("1918 00 00000000 49 32 0000000000000001 60 00 00A1B2C3D4E5 0007 01 00 02")
    frame = bytearray(head + payload)
    frame[3:7] = struct.pack(">I", len(frame) - 9)
    return bytes(frame)


def test_upload_entries():
    # entry 1: 3-byte frame AA BB CC, RSSI 0xB5; entry 2: 1-byte frame 01, RSSI 0x9C
    frame = upload_frame("01 07 00 03 AABBCC B5 00   02 05 00 01 01 9C 00", 2)
    f = c.open_gateway_frame(frame, [], IV)
    assert f.kind == "upload" and f.problems == []
    e1, e2 = f.fields["entries"]
    assert (e1["index"], e1["frame"], e1["rssi"]) == (1, h("AABBCC"), 0xB5)
    assert (e2["index"], e2["frame"], e2["rssi"]) == (2, h("01"), 0x9C)
    assert f.fields["count"] == 2 and f.fields["byte32"] == 3


def test_upload_builder_matches_layout():
    built = c.build_upload(MAC, [(h("AABBCC"), 0xB5), (h("01"), 0x9C)], seq=1, conn_id=7)
    assert built == upload_frame("01 07 00 03 AABBCC B5 00   02 05 00 01 01 9C 00", 2)


@pytest.mark.parametrize("entries, count, problem", [
    ("01 07 00 03 AABBCC B5 00", 2, "count byte"),
    ("02 07 00 03 AABBCC B5 00", 1, "index 2"),
    ("01 07 00 04 AABBCC B5 00", 1, "is not [0"),
    ("01 07 00 03 AABBCC", 1, "cut"),
    ("01 07 00 03 AABBCC B5 01", 1, "lead/last"),
])
def test_upload_faults_are_flagged(entries, count, problem):
    f = c.open_gateway_frame(upload_frame(entries, count), [], IV)
    assert any(problem in p for p in f.problems), f.problems


def test_upload_empty_record_is_not_counted():
    f = c.open_gateway_frame(upload_frame("01 00   02 05 00 01 01 9C 00", 1), [], IV)
    assert f.problems == []
    assert [e["raw"] for e in f.fields["entries"]] == [b"", h("00 01 01 9C 00")]


def run_message(with_4g):
    head = h("1918 00 00000000 49 32 0000000000000009 60 00 00A1B2C3D4E5 0000 04 00 02")
    if with_4g:
        lead = h("01 01 01 07 E2 08 00")        # net mode, 4G on, CPIN, operator, RSSI, CNSMOD, 0
    else:
        lead = h("00 00")
    tail = h("""55 02 03  0001 0002 0003 0004 0005 0006  0A0B 0C0D 0E0F  0010
                01 02  1112 1314 1516  05 03 04 06  01 00""")
    frame = bytearray(head + lead + tail)
    frame[3:7] = struct.pack(">I", len(frame) - 9)
    return bytes(frame)


@pytest.mark.parametrize("with_4g, length, wifi_at", [(False, 69, 67), (True, 74, 72)])
def test_run_message_layouts(with_4g, length, wifi_at):
    frame = run_message(with_4g)
    assert len(frame) == length and frame[wifi_at] == 0x01
    f = c.open_gateway_frame(frame, [], IV)
    assert f.kind == "run_message" and f.problems == []
    d = f.fields
    assert d["uwb_bat_info"] == 0x55 and d["uwb_gateway_work_mode"] == 2 and d["uwb_ch_busy"] == 3
    assert d["uwb_8251_4h_restart_cnt"] == 6 and d["uwb_Config_key2_low"] == 0x0E0F
    assert d["uwb_ap_reset_times"] == 0x10 and d["uwb_timestamp_low"] == 0x1516
    assert d["uwb_wq_locate_beacon_max"] == 6 and d["uwb_wifi_switch"] == 1
    if with_4g:
        assert (d["uwb_4G_on"], d["rssi"], d["cnsmod"]) == (1, 0xE2, 8)


def status_reply(addr, iccid=None):
    head = h("1918 00 00000000 49 32 0000000000000004 A0 00 00A1B2C3D4E5 0000 51 01 02")
    body = bytes([len(addr)]) + addr + h("6B6C 0001 02 0000") + (b"\x01" if iccid is not None else b"\x00")
    if iccid is not None:
        body += h("01 02 E2 08 00") + bytes([len(iccid)]) + iccid
    body += h("02 03 00 1234 05 01F4 02 16 AABBCCDD 01 0007 01 02 0000 0000 0003 05 03 04 06 01 00")
    frame = bytearray(head + body)
    frame[3:7] = struct.pack(">I", len(frame) - 9)
    return bytes(frame)


@pytest.mark.parametrize("addr, iccid, length", [
    (b"", None, 70), (b"10.0.0.9", None, 78), (b"10.0.0.9", b"8986001", 78 + 6 + 7)])
def test_status_reply_layouts(addr, iccid, length):
    frame = status_reply(addr, iccid)
    assert len(frame) == length
    f = c.open_gateway_frame(frame, [], IV)
    assert f.kind == "status_reply" and f.problems == []
    d = f.fields
    assert d["uwb_send_ip_sniffer"] == addr.decode()
    assert d["uwb_send_port_sniffer"] == 0x6B6C and d["uwb_send_fre_sniffer"] == 1
    assert d["uwb_gateway_number"] == 0x1234 and d["uwb_ble_broadcast_interval"] == 500
    assert d["uwb_ble_data_communicate_addr"] == 0xAABBCCDD and d["uwb_cell_number"] == 7
    assert d["uwb_wq_locate_beacon_max"] == 6 and d["uwb_wifi_switch"] == 1
    if iccid:
        assert d["iccid"] == iccid.decode()


def test_small_gateway_messages():
    head = "1918 00 00000000 49 32 0000000000000005 {t} 00 00A1B2C3D4E5 0000 {c} {s} 02"

    def frame(t, code, sub, payload=""):
        fr = bytearray(h(head.format(t=t, c=code, s=sub) + payload))
        fr[3:7] = struct.pack(">I", len(fr) - 9)
        return bytes(fr)

    fid = bytes(range(32))
    cases = [
        (frame("60", "0C", "00"), "time_request", {}),
        (frame("60", "07", "00", fid.hex()), "firmware_request", {"firmware_id": fid}),
        (frame("A0", "60", "02", "01 00"), "upgrade_report",
         {"target": "transceiver", "result": 1, "byte31": 0}),
        (frame("A0", "66", "02", "00 00"), "upgrade_report",
         {"target": "gateway", "result": 0, "byte31": 0}),
        (frame("60", "05", "00", fid.hex()), "transceiver_file_request", {"file_id": fid}),
        (frame("A0", "06", "00", "01" + fid.hex() + "02"), "ap_file_request",
         {"kind": 1, "file_id": fid, "package_index": 2}),
    ]
    for raw, kind, fields in cases:
        f = c.open_gateway_frame(raw, [], IV)
        assert (f.kind, f.fields, f.problems) == (kind, fields, []), raw.hex()
    assert len(cases[0][0]) == 30 and len(cases[1][0]) == 62 and len(cases[2][0]) == 32
    assert len(cases[4][0]) == 62 and len(cases[5][0]) == 64
    # a request sent as a reply frame type is flagged
    f = c.open_gateway_frame(frame("A0", "0C", "00"), [], IV)
    assert any("frame type" in p for p in f.problems)


# ---------------------------------------------------------------- platform frames

def test_short_header_layout():
    fr = c.build_platform_frame(0x53, 0, b"\xAA\xBB", seq=0x0102, prot_version=2,
                                frame_type=0x60, mode=0)
    assert fr == h("1918 00 0000000F 49 32 0000000000000102 60 00 53 00 02 AABB")
    assert fr[19] == 0x53 and fr[22:] == b"\xAA\xBB"
    assert c.build_platform_frame(3, 1, marker=0x28)[8] == 0x28


def test_key_answer_layout():
    key = bytes(range(0x10, 0x20))
    fr = c.build_platform_frame(2, 1, c.key_answer_payload(key), seq=1)
    assert len(fr) == 41 and fr[19:22] == h("02 01 02") and fr[25:41] == key
    sealed = c.encrypt_frame(bytes([0x19, 0x18, 2]) + fr[3:], KEY, IV)
    assert len(sealed) == 9 + 48


def test_server_time_is_little_endian():
    assert c.time_answer_payload(513) == h("01 02 00 00")
    assert c.time_answer_payload(0x5F5E1000) == h("00 10 5E 5F")


def test_firmware_answer_payload():
    fid = bytes(range(32))
    p = c.firmware_answer_payload(fid, "http://127.0.0.1:8080/fw.bin")
    assert p[1] == 1 and p[2:34] == fid and p[34] == 28 and p[35:] == b"http://127.0.0.1:8080/fw.bin"
    with pytest.raises(ValueError):
        c.firmware_answer_payload(fid, "x" * 256)


def test_upgrade_command_payload():
    fid = b"F" * 32
    p = c.upgrade_command_payload(1, fid, "0123456789abcdef0123456789abcdef", "http://h/x.bin")
    assert len(p) == 65 + 1 + 14 and p[0] == 1 and p[1:33] == fid
    assert p[33:65] == b"0123456789abcdef0123456789abcdef" and p[65] == 14


def test_download_responses():
    t = c.transceiver_file_response(1, 2049)
    assert len(t) == 27 and t[19:21] == h("05 01") and t[22:27] == h("01 00000801")
    a = c.ap_file_response(1, 1048577, 1, b"\x7F")
    assert a[19:21] == h("06 01")
    assert a[22:31] == h("01 00100001 01 000001") and a[31:] == b"\x7F"
    assert struct.unpack(">I", a[3:7])[0] == len(a) - 9


def test_search_packet_example():
    p = c.search_packet("192.168.1.20", 80)
    assert len(p) == 20
    assert p[:2] == b"I&" and p[8:10] == h("B5 00") and p[12:18] == h("C0 A8 01 14 00 50")


# ---------------------------------------------------------------- stream

def test_splitter_reassembles_across_any_boundaries():
    a = c.build_platform_frame(3, 1, seq=1)
    b = c.build_platform_frame(4, 1, b"\x01\x02", seq=2, marker=0x29)
    stream = b"\x00\x01" + a + b"\x19" + b + a
    for step in (1, 2, 7, 1000):
        sp = c.FrameSplitter()
        got = []
        for i in range(0, len(stream), step):
            got += sp.feed(stream[i:i + step])
        frames = [x for k, x in got if k == "frame"]
        garbage = b"".join(x for k, x in got if k == "garbage")
        assert frames == [a, b, a], step
        assert garbage == b"\x00\x01\x19", step
        assert sp.pending() == b""


def test_splitter_keeps_an_unfinished_tail():
    a = c.build_platform_frame(3, 1, seq=1)
    sp = c.FrameSplitter()
    assert sp.feed(a[:15]) == []
    assert sp.pending() == a[:15]
    assert sp.feed(a[15:]) == [("frame", a)]


def test_splitter_refuses_a_bad_marker():
    bad = b"\x19\x18\x00\x00\x00\x00\x02I3\x00\x00"
    good = c.build_platform_frame(3, 1)
    got = c.FrameSplitter().feed(bad + good)
    assert got[-1] == ("frame", good)
    assert all(k == "garbage" for k, _ in got[:-1])


# ---------------------------------------------------------------- key file

def test_key_file_round_trip(tmp_path):
    path = tmp_path / "platform.key"
    c.write_key_file(str(path), KEY, IV)
    assert (path.stat().st_mode & 0o777) == 0o600
    assert c.load_key_file(str(path)) == (KEY, IV)


@pytest.mark.parametrize("text", [
    "key=00\niv=%s\n" % ("00" * 16),
    "iv=%s\n" % ("00" * 16),
    "key=%s\niv=%s\n" % ("zz" * 16, "00" * 16),
])
def test_key_file_malformed(tmp_path, text):
    path = tmp_path / "platform.key"
    path.write_text(text)
    with pytest.raises(ValueError):
        c.load_key_file(str(path))


# ---------------------------------------------------------------- command payloads

def test_wireless_payload_layout():
    values = {"uwb_gateway_number": 0x0102, "uwb_ble_broadcast_power": 3,
              "uwb_ble_broadcast_interval": 0x0405, "uwb_ble_broadcast_channel_mode": 6,
              "uwb_ble_data_communicate_channel": 7, "uwb_ble_data_communicate_addr": 0x08090A0B,
              "uwb_ble_data_communicate_rate": 0x0C, "uwb_cell_number": 0x0D0E,
              "uwb_ibeacon_white_list_version": 5, "uwb_tdoa_locate_beacon_min": 0x11,
              "uwb_toa_locate_beacon_max": 0x12, "uwb_wq_locate_beacon_max": 0x13}
    p = c.wireless_payload(values)
    assert p == h("0000 0F FF 0102 03 0405 06 07 08090A0B 0C 0D0E 05 11 12 13")
    assert c.wireless_payload(values, clear_bits={"uwb_cell_number"})[3] == 0x7F
    assert c.wireless_payload(values, clear_bits={"uwb_ibeacon_white_list_version"})[2] == 0x0E


def test_address_payloads():
    assert c.send_destination_payload("10.0.0.9", 0x6B6C, 1) == h("08") + b"10.0.0.9" + h("6B6C 0001")
    p = c.heart_address_payload("1.2.3.4", 27000, "gw.example", 27001)
    assert p == h("07") + b"1.2.3.4" + h("6978 0A") + b"gw.example" + h("6979")
    assert len(p) == 7 + 10 + 6


def test_device_command_payloads():
    fr = h("AABBCCDDEE")
    # the gateway takes frame bytes 26.. (0x62) and 28.. (0x63): payload offsets 4 and 6
    assert c.ack_terminal_payload(fr)[4:] == fr
    p = c.mac_cmd_payload(0x21, fr)
    assert p[4] == 0x21 and p[6:] == fr
    assert c.multi_terminal_payload(3, b"\x01\x02") == h("03 02 01 02")


@pytest.mark.parametrize("code, ok, err, payload", [
    (0x58, True, None, "01"), (0x58, False, 0xF2, "00 01 F2"),
    (0x53, True, None, "00 01"), (0x53, False, 0xF1, "00 00 01 F1"),
    (0x54, False, 0xF2, "00 00 01 F2"), (0x64, False, 0x00, "00 01 00"),
    (0x52, True, None, "01 00"), (0x52, False, None, "00 00"), (0x65, True, None, "01 00"),
])
def test_expected_reply_shapes(code, ok, err, payload):
    assert c.expected_reply(code, ok, err) == h(payload)


def test_the_right_key_is_found_among_several():
    frames = [c.encrypt_frame(c.build_heartbeat(MAC, "10.0.0.%d" % i, seq=i, mode=2), KEY, IV)
              for i in range(1, 200)]
    keys = [("k%d" % i, bytes([i]) * 16) for i in range(1, 8)] + [("right", KEY)]
    for fr in frames:
        assert c.open_gateway_frame(fr, keys, IV).key_used == "right"


def test_insane_header_is_reported_not_hidden():
    bad = bytearray(c.build_heartbeat(MAC, "10.0.0.1", mode=2))
    bad[29] = 7
    f = c.open_gateway_frame(c.encrypt_frame(bytes(bad), KEY, IV), [("s", KEY)], IV)
    assert "header not sane under any key" in f.problems and "prot_version 7" in f.problems
