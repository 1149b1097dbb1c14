"""Wire codec of the positioning platform's frames, as the platform sees them.

Written from the frame formats alone (prefix, long header going up, short header
coming down, the message payloads), so that the platform peer judges the gateway
instead of agreeing with it. Everything here is pure: bytes in, values out.

Frame prefix (both directions): 0x19 0x18, encryption mode, u32 body length,
'I', '2' (or '(' / ')' from the platform). Gateway frames carry the long header
(CODE at byte 27, payload at 30); platform frames the short one (CODE at byte
19, payload at 22). Mode 0 and 3 travel in clear; any other mode is AES-128-CBC
over the body with PKCS#7 padding and the shared IV.
"""

import binascii
import os
import struct
from dataclasses import dataclass, field

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

START = b"\x19\x18"
PREFIX_LEN = 9
LONG_HEADER_LEN = 30
SHORT_HEADER_LEN = 22
MARKERS = (0x32, 0x28, 0x29)  # '2', '(', ')'
CLEAR_MODES = (0, 3)
MODE_ENCRYPTED = 2

FRAME_TYPE_REQUEST = 0x60
FRAME_TYPE_REPLY = 0xA0

GET_REQUEST = 0
GET_RESPOND = 1
GET_ACK = 2

CODE_DATA_UPLOAD = 0x01
CODE_AES_KEY = 0x02
CODE_HEART_BEAT = 0x03
CODE_RUN_MESSAGE = 0x04
CODE_UWB_BOOTLOADER = 0x05
CODE_AP_UPGRADE_FILE = 0x06
CODE_END_DEVICE_FIRMWARE = 0x07
CODE_SERVER_UTC = 0x0C
CODE_UWB_STATUS = 0x51
CODE_SEND_DESTINATION = 0x52
CODE_CONFIG_WIRELESS = 0x53
CODE_CONFIG_WORK_MODE = 0x54
CODE_CONFIG_MULTI_TERMINAL_PARAM = 0x55
CODE_CLOSE_CONFIG_WIRELESS = 0x58
CODE_CONFIG_BOOTLOADER = 0x60
CODE_ACK_TERMINAL = 0x62
CODE_MAC_CMD = 0x63
CODE_CONFIG_NET_WORK_MODE = 0x64
CODE_AP_REBOOT = 0x65
CODE_AP_SYSTEM_UPGRADE = 0x66
CODE_CONFIG_AES = 0x67
CODE_HEART_ADDRESS = 0x69
CODE_CONFIG_WIFI = 0x70

ERR_LENGTH = 0xF1
ERR_NOT_EFFECTIVE = 0xF2
ERR_MV_INDEX = 0xF3

HEARTBEAT_LEN = 56
KEY_REQUEST_LEN = 37
HEARTBEAT_FIXED = bytes.fromhex("B5 B5 20 01 03 01 00 00 01 00 00 02 00")
TIME_REQUEST_LEN = 30
FIRMWARE_REQUEST_LEN = 62
UPGRADE_REPORT_LEN = 32
TRANSCEIVER_FILE_REQUEST_LEN = 62
AP_FILE_REQUEST_LEN = 64
TRANSCEIVER_FILE_RESPONSE_LEN = 27
AP_FILE_RESPONSE_HEAD_LEN = 31
AP_PACKAGE_SIZE = 1048576
AP_BUFFER_SIZE = 9437184
RUN_MESSAGE_LEN_4G = 74
RUN_MESSAGE_LEN_NO_4G = 69
SEARCH_PORT = 27001
SEARCH_PACKET_LEN = 20


class CodecError(ValueError):
    """A frame that cannot be read: too short, bad prefix, bad padding."""


# ---------------------------------------------------------------- cipher

def pkcs7_pad(body):
    """Pads to whole 16-byte blocks: 1..16 bytes of the pad count."""
    p = 16 - (len(body) % 16)
    return bytes(body) + bytes([p]) * p


def pkcs7_unpad(data, strict=True):
    """Removes the padding; None when it does not check.

    strict: the pad count must be 1..16 (what a correct sender produces).
    Lenient, as the gateway reads: a last byte 0 leaves the length, any
    count up to the data length is taken when its bytes all equal it.
    """
    if not data:
        return None
    c = data[-1]
    if c == 0:
        return None if strict else bytes(data)
    if c > len(data) or (strict and c > 16):
        return None
    if data[-c:] != bytes([c]) * c:
        return None
    return bytes(data[:-c])


def aes_cbc_encrypt(key, iv, data):
    if len(data) % 16:
        raise CodecError("CBC data not a whole number of blocks")
    enc = Cipher(algorithms.AES(bytes(key)), modes.CBC(bytes(iv))).encryptor()
    return enc.update(bytes(data)) + enc.finalize()


def aes_cbc_decrypt(key, iv, data):
    if len(data) % 16:
        raise CodecError("CBC data not a whole number of blocks")
    dec = Cipher(algorithms.AES(bytes(key)), modes.CBC(bytes(iv))).decryptor()
    return dec.update(bytes(data)) + dec.finalize()


def aes_ecb_block(key, block):
    """One raw AES-128 block, for checks against the published vectors."""
    enc = Cipher(algorithms.AES(bytes(key)), modes.ECB()).encryptor()
    return enc.update(bytes(block)) + enc.finalize()


def encrypt_frame(frame, key, iv):
    """Seals a whole frame as the sender does before it writes it.

    Clear modes only get the body length; other modes get the body padded and
    encrypted and the padded length in bytes 3..6.
    """
    frame = bytearray(frame)
    if len(frame) < PREFIX_LEN:
        raise CodecError("frame shorter than its prefix")
    body = bytes(frame[PREFIX_LEN:])
    if frame[2] in CLEAR_MODES:
        frame[3:7] = struct.pack(">I", len(body))
        return bytes(frame)
    sealed = aes_cbc_encrypt(key, iv, pkcs7_pad(body))
    frame[3:7] = struct.pack(">I", len(sealed))
    return bytes(frame[:PREFIX_LEN]) + sealed


def decrypt_frame(frame, key, iv, strict=True):
    """Opens a received frame: its plain bytes (prefix kept as received).

    Raises CodecError when the body is not whole blocks or the padding fails.
    """
    frame = bytes(frame)
    if len(frame) < PREFIX_LEN:
        raise CodecError("frame shorter than its prefix")
    if frame[2] in CLEAR_MODES:
        return frame
    body = frame[PREFIX_LEN:]
    if not body or len(body) % 16:
        raise CodecError("encrypted body of %d bytes is not whole blocks" % len(body))
    plain = pkcs7_unpad(aes_cbc_decrypt(key, iv, body), strict=strict)
    if plain is None:
        raise CodecError("padding does not check")
    return frame[:PREFIX_LEN] + plain


# ---------------------------------------------------------------- key file

def load_key_file(path):
    """Reads "platform.key": lines key=<32 hex> and iv=<32 hex>. -> (key, iv)."""
    values = {}
    with open(path, "r", encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line or "=" not in line:
                continue
            name, _, value = line.partition("=")
            values[name.strip()] = value.strip()
    out = []
    for name in ("key", "iv"):
        text = values.get(name, "")
        if len(text) != 32:
            raise ValueError("%s: %s= must hold 32 hexadecimal digits" % (path, name))
        try:
            out.append(bytes.fromhex(text))
        except ValueError:
            raise ValueError("%s: %s= is not hexadecimal" % (path, name)) from None
    return out[0], out[1]


def write_key_file(path, key, iv):
    """Writes a provisioning file the gateway and the peer both read (mode 0600)."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write("key=%s\niv=%s\n" % (bytes(key).hex(), bytes(iv).hex()))


# ---------------------------------------------------------------- stream

class FrameSplitter:
    """Cuts a TCP byte stream into frames, whatever the read boundaries.

    Bytes that do not start a frame are handed back as garbage so that the
    peer can record them; it then resynchronises on the next 0x19 0x18.
    """

    def __init__(self, max_body=65536):
        self.buf = bytearray()
        self.max_body = max_body

    def feed(self, data):
        """-> list of ('frame', bytes) and ('garbage', bytes) in stream order."""
        self.buf += data
        out = []
        while self.buf:
            if self.buf[0] != START[0] or (len(self.buf) >= 2 and self.buf[1] != START[1]):
                nxt = self.buf.find(START, 1)
                if nxt < 0:
                    # a lone 0x19 at the end may begin the next frame
                    nxt = len(self.buf) - (1 if self.buf[-1] == START[0] else 0)
                out.append(("garbage", bytes(self.buf[:nxt])))
                del self.buf[:nxt]
                continue
            if len(self.buf) < PREFIX_LEN:
                break
            n = struct.unpack(">I", self.buf[3:7])[0]
            if self.buf[7] != 0x49 or self.buf[8] not in MARKERS or n > self.max_body:
                out.append(("garbage", bytes(self.buf[:2])))
                del self.buf[:2]
                continue
            if len(self.buf) < PREFIX_LEN + n:
                break
            out.append(("frame", bytes(self.buf[:PREFIX_LEN + n])))
            del self.buf[:PREFIX_LEN + n]
        return out

    def pending(self):
        return bytes(self.buf)


# ---------------------------------------------------------------- gateway frames

@dataclass
class GatewayFrame:
    """One frame from the gateway after decryption (long header)."""
    raw: bytes            # as received
    plain: bytes          # prefix as received + plain body
    mode: int
    body_len: int         # bytes 3..6 as received
    marker: int
    seq: int
    frame_type: int
    byte18: int
    mac: bytes
    conn_id: int
    code: int
    subcode: int
    prot_version: int
    payload: bytes
    kind: str = ""
    fields: dict = field(default_factory=dict)
    problems: list = field(default_factory=list)
    key_used: str = ""

    @property
    def mac_text(self):
        return self.mac.hex().upper()

    def __repr__(self):
        return ("GatewayFrame(kind=%s code=0x%02X sub=%d seq=%d type=0x%02X conn=0x%04X len=%d%s)"
                % (self.kind, self.code, self.subcode, self.seq, self.frame_type, self.conn_id,
                   len(self.plain), " problems=%s" % self.problems if self.problems else ""))


EXPECTED_FRAME_TYPE = {
    "key_request": FRAME_TYPE_REQUEST,
    "heartbeat": FRAME_TYPE_REQUEST,
    "upload": FRAME_TYPE_REQUEST,
    "run_message": FRAME_TYPE_REQUEST,
    "time_request": FRAME_TYPE_REQUEST,
    "firmware_request": FRAME_TYPE_REQUEST,
    "transceiver_file_request": FRAME_TYPE_REQUEST,
    "ap_file_request": FRAME_TYPE_REPLY,
    "upgrade_report": FRAME_TYPE_REPLY,
    "status_reply": FRAME_TYPE_REPLY,
    "reply": FRAME_TYPE_REPLY,
}


def classify(code, subcode):
    if subcode == GET_REQUEST:
        return {
            CODE_AES_KEY: "key_request",
            CODE_HEART_BEAT: "heartbeat",
            CODE_DATA_UPLOAD: "upload",
            CODE_RUN_MESSAGE: "run_message",
            CODE_SERVER_UTC: "time_request",
            CODE_END_DEVICE_FIRMWARE: "firmware_request",
            CODE_UWB_BOOTLOADER: "transceiver_file_request",
            CODE_AP_UPGRADE_FILE: "ap_file_request",
        }.get(code, "unknown")
    if subcode == GET_ACK and code in (CODE_CONFIG_BOOTLOADER, CODE_AP_SYSTEM_UPGRADE):
        return "upgrade_report"
    if subcode == GET_RESPOND:
        return "status_reply" if code == CODE_UWB_STATUS else "reply"
    return "unknown"


def parse_gateway_plain(raw, plain, key_used=""):
    """Reads the long header of a decrypted gateway frame and decodes its payload."""
    if len(plain) < LONG_HEADER_LEN:
        raise CodecError("gateway frame of %d bytes is shorter than its header" % len(plain))
    f = GatewayFrame(
        raw=bytes(raw), plain=bytes(plain), mode=raw[2],
        body_len=struct.unpack(">I", raw[3:7])[0], marker=raw[8],
        seq=struct.unpack(">Q", plain[9:17])[0], frame_type=plain[17], byte18=plain[18],
        mac=bytes(plain[19:25]), conn_id=struct.unpack(">H", plain[25:27])[0],
        code=plain[27], subcode=plain[28], prot_version=plain[29],
        payload=bytes(plain[LONG_HEADER_LEN:]), key_used=key_used)
    f.kind = classify(f.code, f.subcode)
    if f.body_len != len(raw) - PREFIX_LEN:
        f.problems.append("body length %d, frame carries %d" % (f.body_len, len(raw) - PREFIX_LEN))
    if f.marker != 0x32:
        f.problems.append("marker 0x%02X instead of '2'" % f.marker)
    if f.byte18 != 0:
        f.problems.append("byte 18 is 0x%02X" % f.byte18)
    if f.prot_version != 2:
        f.problems.append("prot_version %d" % f.prot_version)
    want = EXPECTED_FRAME_TYPE.get(f.kind)
    if want is not None and f.frame_type != want:
        f.problems.append("frame type 0x%02X for %s" % (f.frame_type, f.kind))
    decoder = DECODERS.get(f.kind)
    if decoder is not None:
        try:
            f.fields = decoder(f)
        except CodecError as e:
            f.problems.append(str(e))
    return f


def _need(f, n, what):
    if len(f.plain) < n:
        raise CodecError("%s of %d bytes, needs %d" % (what, len(f.plain), n))


def decode_key_request(f):
    if len(f.plain) != KEY_REQUEST_LEN:
        f.problems.append("key request of %d bytes" % len(f.plain))
    _need(f, KEY_REQUEST_LEN, "key request")
    if f.mode != 0:
        f.problems.append("key request in mode %d, not clear" % f.mode)
    mac2 = bytes(f.plain[30:36])
    if mac2 != f.mac:
        f.problems.append("key request MAC copies differ")
    return {"mac": mac2, "link_flag": f.plain[36]}


def decode_heartbeat(f):
    if len(f.plain) != HEARTBEAT_LEN:
        f.problems.append("heartbeat of %d bytes" % len(f.plain))
    _need(f, HEARTBEAT_LEN, "heartbeat")
    p = f.plain
    if p[30] != 0:
        f.problems.append("heartbeat byte 30 is 0x%02X" % p[30])
    if p[31:44] != HEARTBEAT_FIXED:
        f.problems.append("heartbeat fixed bytes %s" % p[31:44].hex().upper())
    return {
        "lan_ip": "%d.%d.%d.%d" % tuple(p[44:48]),
        "period": struct.unpack("b", p[48:49])[0],
        "auto_or_normal_mode": p[49],
        "hw_version": bytes(p[50:52]),
        "fw_version": bytes(p[52:56]),
    }


def decode_end_device_record(raw):
    """[0x00, frame length, frame, RSSI, last byte] -> dict, or None when inconsistent."""
    if len(raw) < 4 or raw[1] != len(raw) - 4:
        return None
    return {"lead": raw[0], "frame": bytes(raw[2:-2]), "rssi": raw[-2], "last": raw[-1]}


def decode_upload(f):
    p = f.plain
    _need(f, 34, "upload")
    if p[30] != 0x01 or p[31] != 0x00:
        f.problems.append("upload bytes 30..31 are %02X %02X" % (p[30], p[31]))
    count = p[33]
    entries = []
    pos = 34
    while pos < len(p):
        if pos + 2 > len(p):
            f.problems.append("upload entry header cut at byte %d" % pos)
            break
        index, n = p[pos], p[pos + 1]
        raw = bytes(p[pos + 2:pos + 2 + n])
        if len(raw) != n:
            f.problems.append("upload entry %d cut: %d of %d bytes" % (index, len(raw), n))
        if index != len(entries) + 1:
            f.problems.append("upload entry index %d at position %d" % (index, len(entries) + 1))
        rec = decode_end_device_record(raw)
        if rec is None and n:
            f.problems.append("upload entry %d is not [0, length, frame, RSSI, 0]" % index)
        entry = {"index": index, "raw": raw}
        if rec:
            entry.update(rec)
            if rec["lead"] != 0 or rec["last"] != 0:
                f.problems.append("upload entry %d lead/last bytes %02X/%02X"
                                  % (index, rec["lead"], rec["last"]))
        entries.append(entry)
        pos += 2 + n
    counted = sum(1 for e in entries if e["raw"])
    if count != counted:
        f.problems.append("upload count byte %d, %d entries with data" % (count, counted))
    if len(entries) > 5:
        f.problems.append("upload of %d entries" % len(entries))
    return {"byte32": p[32], "count": count, "entries": entries}


RUN_FIELDS_TAIL = [
    ("uwb_bat_info", 1), ("uwb_gateway_work_mode", 1), ("uwb_ch_busy", 1),
    ("uwb_no_data_restart_cnt", 2), ("uwb_direct_bro_err_cnt", 2),
    ("uwb_ap_restart_zor_cnt", 2), ("uwb_zor_restart_ap_cnt", 2),
    ("uwb_config_8251_restart_cnt", 2), ("uwb_8251_4h_restart_cnt", 2),
    ("uwb_Config_key2_high", 2), ("uwb_Config_key2_middle", 2), ("uwb_Config_key2_low", 2),
    ("uwb_ap_reset_times", 2), ("uwb_synchronous_source", 1), ("uwb_synchronous_status", 1),
    ("uwb_timestamp_high", 2), ("uwb_timestamp_middle", 2), ("uwb_timestamp_low", 2),
    ("uwb_ibeacon_white_list_version", 1), ("uwb_tdoa_locate_beacon_min", 1),
    ("uwb_toa_locate_beacon_max", 1), ("uwb_wq_locate_beacon_max", 1),
    ("uwb_wifi_switch", 1), ("closing_zero", 1),
]


def _read_fields(p, pos, table, out):
    for name, size in table:
        out[name] = p[pos] if size == 1 else struct.unpack(">H", p[pos:pos + 2])[0]
        pos += size
    return pos


def decode_run_message(f):
    p = f.plain
    out = {}
    if len(p) == RUN_MESSAGE_LEN_4G:
        out["UsingNetMode"] = p[30]
        out["uwb_4G_on"] = p[31]
        out["cpin"], out["operator"], out["rssi"], out["cnsmod"] = p[32], p[33], p[34], p[35]
        if p[36] != 0:
            f.problems.append("run message byte 36 is 0x%02X" % p[36])
        if p[31] == 0:
            f.problems.append("74-byte run message with uwb_4G_on 0")
        _read_fields(p, 37, RUN_FIELDS_TAIL, out)
    elif len(p) == RUN_MESSAGE_LEN_NO_4G:
        out["UsingNetMode"] = p[30]
        out["uwb_4G_on"] = 0
        if p[31] != 0:
            f.problems.append("69-byte run message with byte 31 0x%02X" % p[31])
        _read_fields(p, 32, RUN_FIELDS_TAIL, out)
    else:
        raise CodecError("run message of %d bytes (69 or 74 expected)" % len(p))
    if out["closing_zero"] != 0:
        f.problems.append("run message last byte 0x%02X" % out["closing_zero"])
    return out


STATUS_TAIL = [
    ("EthernetOr4GNet", 1), ("uwb_gateway_auto_close_mode", 1), ("uwb_gateway_work_mode", 1),
    ("uwb_gateway_number", 2), ("uwb_ble_broadcast_power", 1), ("uwb_ble_broadcast_interval", 2),
    ("uwb_ble_broadcast_channel_mode", 1), ("uwb_ble_data_communicate_channel", 1),
]
STATUS_TAIL2 = [
    ("uwb_ble_data_communicate_rate", 1), ("uwb_cell_number", 2),
    ("uwb_synchronous_source", 1), ("uwb_synchronous_status", 1),
    ("uwb_timestamp_high", 2), ("uwb_timestamp_middle", 2), ("uwb_timestamp_low", 2),
    ("uwb_ibeacon_white_list_version", 1), ("uwb_tdoa_locate_beacon_min", 1),
    ("uwb_toa_locate_beacon_max", 1), ("uwb_wq_locate_beacon_max", 1),
    ("uwb_wifi_switch", 1), ("closing_zero", 1),
]


def decode_status_reply(f):
    p = f.plain
    _need(f, 31, "status reply")
    L = p[30]
    _need(f, L + 39, "status reply")
    out = {"uwb_send_ip_sniffer": bytes(p[31:31 + L]).decode("latin-1")}
    out["uwb_send_port_sniffer"], out["uwb_send_fre_sniffer"] = struct.unpack(">HH", p[L + 31:L + 35])
    out["uwb_station_type"] = p[L + 35]
    out["station_type_tail"] = bytes(p[L + 36:L + 38])
    out["uwb_4G_on"] = p[L + 38]
    P = L + 39
    if out["uwb_4G_on"]:
        _need(f, L + 45, "status reply 4G block")
        out["cpin"], out["operator"], out["rssi"], out["cnsmod"] = p[L + 39], p[L + 40], p[L + 41], p[L + 42]
        n = p[L + 44]
        _need(f, L + 45 + n, "status reply ICCID")
        out["iccid"] = bytes(p[L + 45:L + 45 + n]).decode("latin-1")
        P = L + 45 + n
    _need(f, P + 31, "status reply")
    pos = _read_fields(p, P, STATUS_TAIL, out)
    out["uwb_ble_data_communicate_addr"] = struct.unpack(">I", p[pos:pos + 4])[0]
    _read_fields(p, pos + 4, STATUS_TAIL2, out)
    if len(p) != P + 31:
        f.problems.append("status reply of %d bytes, layout gives %d" % (len(p), P + 31))
    return out


def decode_time_request(f):
    if len(f.plain) != TIME_REQUEST_LEN:
        f.problems.append("time request of %d bytes" % len(f.plain))
    return {}


def decode_firmware_request(f):
    if len(f.plain) != FIRMWARE_REQUEST_LEN:
        f.problems.append("firmware request of %d bytes" % len(f.plain))
    _need(f, FIRMWARE_REQUEST_LEN, "firmware request")
    return {"firmware_id": bytes(f.plain[30:62])}


def decode_upgrade_report(f):
    if len(f.plain) != UPGRADE_REPORT_LEN:
        f.problems.append("upgrade report of %d bytes" % len(f.plain))
    _need(f, UPGRADE_REPORT_LEN, "upgrade report")
    what = "transceiver" if f.code == CODE_CONFIG_BOOTLOADER else "gateway"
    return {"target": what, "result": f.plain[30], "byte31": f.plain[31]}


def decode_transceiver_file_request(f):
    if len(f.plain) != TRANSCEIVER_FILE_REQUEST_LEN:
        f.problems.append("transceiver file request of %d bytes" % len(f.plain))
    _need(f, TRANSCEIVER_FILE_REQUEST_LEN, "transceiver file request")
    return {"file_id": bytes(f.plain[30:62])}


def decode_ap_file_request(f):
    if len(f.plain) != AP_FILE_REQUEST_LEN:
        f.problems.append("AP file request of %d bytes" % len(f.plain))
    _need(f, AP_FILE_REQUEST_LEN, "AP file request")
    return {"kind": f.plain[30], "file_id": bytes(f.plain[31:63]), "package_index": f.plain[63]}


def decode_reply(f):
    return {"result": f.payload[:1]}


DECODERS = {
    "key_request": decode_key_request,
    "heartbeat": decode_heartbeat,
    "upload": decode_upload,
    "run_message": decode_run_message,
    "status_reply": decode_status_reply,
    "time_request": decode_time_request,
    "firmware_request": decode_firmware_request,
    "upgrade_report": decode_upgrade_report,
    "transceiver_file_request": decode_transceiver_file_request,
    "ap_file_request": decode_ap_file_request,
    "reply": decode_reply,
}


def open_gateway_frame(raw, keys, iv):
    """Decrypts with the first of keys [(label, key), ...] that yields a sane header.

    A frame decrypted with the wrong key almost always fails the padding; the
    header test catches the rare one that passes.
    """
    raw = bytes(raw)
    if len(raw) < PREFIX_LEN or raw[:2] != START:
        raise CodecError("not a platform frame")
    if raw[2] in CLEAR_MODES:
        return parse_gateway_plain(raw, raw, key_used="clear")
    opened = []
    last = None
    for label, key in keys:
        try:
            plain = decrypt_frame(raw, key, iv, strict=True)
        except CodecError as e:
            last = e
            continue
        if _sane_header(plain):
            return parse_gateway_plain(raw, plain, key_used=label)
        opened.append((label, plain))
    if opened:
        # the padding checked but no header looks right: report it as read with the
        # first such key instead of hiding a header fault as a key fault
        label, plain = opened[0]
        if len(plain) >= LONG_HEADER_LEN:
            f = parse_gateway_plain(raw, plain, key_used=label)
            f.problems.append("header not sane under any key")
            return f
        last = CodecError("decrypted frame of %d bytes" % len(plain))
    raise CodecError("no key opens the frame (%s)" % last)


def _sane_header(plain):
    """A gateway header: its length, a known frame type, byte 18 zero, version at most 2.

    With a wrong key the padding passes about once in 256 frames; this makes such
    a frame fail here too.
    """
    return (len(plain) >= LONG_HEADER_LEN and plain[17] in (0x60, 0xA0, 0x40, 0x80)
            and plain[18] == 0 and plain[29] <= 2)


# ---------------------------------------------------------------- platform frames

def build_platform_frame(code, subcode, payload=b"", seq=0, prot_version=2,
                         frame_type=FRAME_TYPE_REPLY, mode=0, marker=0x32, byte18=0):
    """Plain platform frame with the short header; seal with encrypt_frame()."""
    head = START + bytes([mode & 0xFF]) + b"\x00\x00\x00\x00" + bytes([0x49, marker])
    head += struct.pack(">QBBBBB", seq & 0xFFFFFFFFFFFFFFFF, frame_type, byte18,
                        code & 0xFF, subcode & 0xFF, prot_version & 0xFF)
    frame = bytearray(head + bytes(payload))
    frame[3:7] = struct.pack(">I", len(frame) - PREFIX_LEN)
    return bytes(frame)


def key_answer_payload(session_key, pad=b"\x00\x00\x00"):
    """Payload of the key answer: bytes 22..24 (not read), then the 16-byte key."""
    return bytes(pad[:3]).ljust(3, b"\x00") + bytes(session_key)


def time_answer_payload(server_time):
    return struct.pack("<I", server_time & 0xFFFFFFFF)


def firmware_answer_payload(firmware_id, url, status=1):
    url_b = url.encode() if isinstance(url, str) else bytes(url)
    if len(url_b) > 255:
        raise ValueError("URL of %d bytes does not fit its length byte" % len(url_b))
    fid = bytes(firmware_id).ljust(32, b"\x00")[:32]
    return b"\x00" + bytes([status]) + fid + bytes([len(url_b)]) + url_b


def upgrade_command_payload(first, file_id, md5_text, url=None):
    """0x60 / 0x66: byte 0, FileId (32), FileMd5 (32 characters), optional URL part."""
    fid = bytes(file_id).ljust(32, b"\x00")[:32]
    md5_b = md5_text.encode() if isinstance(md5_text, str) else bytes(md5_text)
    if len(md5_b) != 32:
        raise ValueError("FileMd5 must be 32 characters")
    out = bytes([first]) + fid + md5_b
    if url is not None:
        url_b = url.encode() if isinstance(url, str) else bytes(url)
        out += bytes([len(url_b) & 0xFF]) + url_b
    return out


def transceiver_file_response(status, length, seq=0, marker=0x32):
    """27 bytes in clear: prefix, short header (CODE 5, SUBCODE 1), status, u32 length."""
    frame = build_platform_frame(CODE_UWB_BOOTLOADER, GET_RESPOND,
                                 bytes([status]) + struct.pack(">I", length), seq=seq, marker=marker)
    assert len(frame) == TRANSCEIVER_FILE_RESPONSE_LEN
    return frame


def ap_file_response(status, file_length, index, data, seq=0, marker=0x32, package_length=None):
    """AP file response in clear: status, u32 file length, index, u24 package length, data."""
    n = len(data) if package_length is None else package_length
    payload = (bytes([status]) + struct.pack(">I", file_length) + bytes([index & 0xFF])
               + struct.pack(">I", n)[1:] + bytes(data))
    return build_platform_frame(CODE_AP_UPGRADE_FILE, GET_RESPOND, payload, seq=seq, marker=marker)


def search_packet(inner_ip, inner_port, filler=b"\x00" * 6, byte8=0xB5, byte9=0x00):
    """20-byte search packet announcing an inner server on UDP 27001."""
    addr = bytes(int(x) for x in inner_ip.split("."))
    if len(addr) != 4:
        raise ValueError("inner address must be dotted IPv4")
    return (b"I&" + bytes(filler[:6]).ljust(6, b"\x00") + bytes([byte8, byte9]) + b"\x00\x00"
            + addr + struct.pack(">H", inner_port) + b"\x00\x00")


# ---------------------------------------------------------------- command payloads

WIRELESS_FIELDS = [   # (name, payload offset, size, validity byte, bit)
    ("uwb_gateway_number", 4, 2, 3, 0),
    ("uwb_ble_broadcast_power", 6, 1, 3, 1),
    ("uwb_ble_broadcast_interval", 7, 2, 3, 2),
    ("uwb_ble_broadcast_channel_mode", 9, 1, 3, 3),
    ("uwb_ble_data_communicate_channel", 10, 1, 3, 4),
    ("uwb_ble_data_communicate_addr", 11, 4, 3, 5),
    ("uwb_ble_data_communicate_rate", 15, 1, 3, 6),
    ("uwb_cell_number", 16, 2, 3, 7),
    ("uwb_ibeacon_white_list_version", 18, 1, 2, 0),
    ("uwb_tdoa_locate_beacon_min", 19, 1, 2, 1),
    ("uwb_toa_locate_beacon_max", 20, 1, 2, 2),
    ("uwb_wq_locate_beacon_max", 21, 1, 2, 3),
]


def wireless_payload(values, clear_bits=()):
    """CODE 0x53: 22 bytes; every field's validity bit set except those named in clear_bits."""
    p = bytearray(22)
    for name, off, size, vbyte, bit in WIRELESS_FIELDS:
        p[off:off + size] = int(values.get(name, 0)).to_bytes(size, "big")
        if name not in clear_bits:
            p[vbyte] |= 1 << bit
    return bytes(p)


def _text(v):
    return v.encode() if isinstance(v, str) else bytes(v)


def send_destination_payload(address, port, frequency):
    """CODE 0x52: address length, address, u16 port, u16 send frequency."""
    a = _text(address)
    return bytes([len(a)]) + a + struct.pack(">HH", port, frequency)


def heart_address_payload(outer, outer_port, inner, inner_port):
    """CODE 0x69: L1, outer address, u16 port, L2, inner address, u16 port."""
    o, i = _text(outer), _text(inner)
    return bytes([len(o)]) + o + struct.pack(">H", outer_port) + bytes([len(i)]) + i + struct.pack(">H", inner_port)


def multi_terminal_payload(dev_type, data):
    """CODE 0x55: device type, data length, data (at most 30 bytes kept)."""
    return bytes([dev_type, len(data)]) + bytes(data)


def ack_terminal_payload(device_frame):
    """CODE 0x62: four bytes the gateway does not read, then the end-device frame."""
    return b"\x00" * 4 + bytes(device_frame)


def mac_cmd_payload(cmd_index, device_frame):
    """CODE 0x63: bytes 0..3 unread, byte 4 CmdIndex, byte 5 unread, then the frame."""
    return b"\x00" * 4 + bytes([cmd_index, 0]) + bytes(device_frame)


REPLY_SHAPES = {
    # result first
    CODE_CONFIG_MULTI_TERMINAL_PARAM: "result_first", CODE_CLOSE_CONFIG_WIRELESS: "result_first",
    CODE_CONFIG_NET_WORK_MODE: "result_first",
    # zero, then result
    CODE_CONFIG_WIRELESS: "zero_result", CODE_CONFIG_WORK_MODE: "zero_result",
    # result and zero
    CODE_SEND_DESTINATION: "result_zero", CODE_AP_REBOOT: "result_zero",
}


def expected_reply(code, ok=True, err=None):
    """Reply payload (bytes from 30 on) that a command of a fixed reply shape earns."""
    shape = REPLY_SHAPES[code]
    if shape == "result_first":
        return b"\x01" if ok else bytes([0, 1, err])
    if shape == "zero_result":
        return b"\x00\x01" if ok else bytes([0, 0, 1, err])
    return b"\x01\x00" if ok else b"\x00\x00"


# ---------------------------------------------------------------- gateway-side builders
# What the gateway sends, for the peer's loopback self-test and for tests that
# want a reference frame. Built from the layouts, never taken from the product.

def build_gateway_frame(code, subcode, payload=b"", seq=1, mac=b"\x00" * 6, conn_id=0,
                        frame_type=FRAME_TYPE_REQUEST, mode=0):
    head = START + bytes([mode]) + b"\x00\x00\x00\x00" + b"I2"
    head += struct.pack(">QBB", seq, frame_type, 0) + bytes(mac) + struct.pack(">H", conn_id & 0xFFFF)
    head += bytes([code, subcode, 2])
    frame = bytearray(head + bytes(payload))
    frame[3:7] = struct.pack(">I", len(frame) - PREFIX_LEN)
    return bytes(frame)


def build_key_request(mac, socket_key, seq=1, conn_id=0):
    payload = bytes(mac) + bytes([0 if socket_key == 3 else 1])
    return build_gateway_frame(CODE_AES_KEY, GET_REQUEST, payload, seq=seq, mac=mac,
                               conn_id=conn_id, mode=0)


def build_heartbeat(mac, lan_ip, period=10, auto_mode=0, hw=b"\x00\x00", fw=b"\x00" * 4,
                    seq=1, conn_id=0, mode=0):
    payload = (b"\x00" + HEARTBEAT_FIXED + bytes(int(x) for x in lan_ip.split("."))
               + struct.pack("b", period) + bytes([auto_mode]) + bytes(hw) + bytes(fw))
    return build_gateway_frame(CODE_HEART_BEAT, GET_REQUEST, payload, seq=seq, mac=mac,
                               conn_id=conn_id, mode=mode)


def build_upload(mac, frames, seq=1, conn_id=0, mode=0, byte32=3):
    """frames: list of (end-device frame bytes, RSSI)."""
    payload = bytes([0x01, 0x00, byte32 & 0xFF, len(frames)])
    for i, (fr, rssi) in enumerate(frames, 1):
        raw = bytes([0x00, len(fr)]) + bytes(fr) + bytes([rssi, 0x00])
        payload += bytes([i, len(raw)]) + raw
    return build_gateway_frame(CODE_DATA_UPLOAD, GET_REQUEST, payload, seq=seq, mac=mac,
                               conn_id=conn_id, mode=mode)


def hexdump(data):
    return binascii.hexlify(bytes(data)).decode().upper()
