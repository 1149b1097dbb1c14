#!/usr/bin/python3
"""Writes the seed corpus of every harness (tests/fuzz/corpus/<name>/) from
the simulated peers' codecs, which are written from the wire formats: the
frames the tests exchange, each behind the harness's own leading bytes (see
the comment at the top of each <name>_fuzz.cpp).

    tests/fuzz/make_seeds.py          rewrites the corpus (small, checked in)
"""
import hashlib
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

from peers import enddevice as ed  # noqa: E402
from peers import platform_codec as pc  # noqa: E402
from peers import transceiver_codec as tc  # noqa: E402

# The harnesses' key and IV (fuzz_support.cpp).
KEY = bytes(range(16))
IV = bytes(range(0xA0, 0xB0))
MAC = bytes.fromhex("001a2b3c4d5e")
CELL, GATEWAY = 0x0102, 0x0304


def sealed(plain):
    return pc.encrypt_frame(plain, KEY, IV)


def command(code, payload=b"", subcode=pc.GET_REQUEST, mode=2):
    return pc.build_platform_frame(code, subcode, payload, seq=7, mode=mode,
                                   frame_type=pc.FRAME_TYPE_REQUEST if subcode == pc.GET_REQUEST
                                   else pc.FRAME_TYPE_REPLY)


def key_answer(mode=2, version=2):
    return pc.build_platform_frame(pc.CODE_AES_KEY, pc.GET_RESPOND, pc.key_answer_payload(bytes(range(16, 32))),
                                   seq=1, mode=mode, prot_version=version)


def device_frames():
    dev = ed.EndDevice(bytes.fromhex("11223344"), cell=CELL, gateway=GATEWAY)
    return [dev.period_report(payload_size=17), dev.period_report(payload_size=60, reply_type=ed.REPLY_TYPE_SERVER),
            dev.link_request(), dev.link_request(channel=36), dev.ack(0x81),
            dev.firmware_chunk_request(0, 64, bytes(range(32))),
            dev.mac_frame(ed.MAC_CMD_DEV_CUSTOM_PARAM, b"\x01\x02\x03", reply_type=ed.REPLY_TYPE_SERVER),
            ed.build_broadcast(CELL, MAC, GATEWAY, 0, 1000, 0, 36, 0x9BD71FB6, 2)]


def platform_commands():
    """Plain frames of every command the platform peer sends."""
    out = [
        command(pc.CODE_DATA_UPLOAD, b"\x00", pc.GET_RESPOND),
        command(pc.CODE_HEART_BEAT, b"\x00", pc.GET_RESPOND),
        command(pc.CODE_RUN_MESSAGE, b"\x00", pc.GET_RESPOND),
        command(pc.CODE_SERVER_UTC, pc.time_answer_payload(0x5F000000), pc.GET_RESPOND),
        command(pc.CODE_END_DEVICE_FIRMWARE, pc.firmware_answer_payload(bytes(range(32)), "http://10.0.0.1/fw.bin"),
                pc.GET_RESPOND),
        command(pc.CODE_UWB_STATUS),
        command(pc.CODE_SEND_DESTINATION, pc.send_destination_payload("10.0.0.3", 27003, 0)),
        command(pc.CODE_CONFIG_WIRELESS, pc.wireless_payload({})),
        command(pc.CODE_CONFIG_WORK_MODE, b"\x01"),
        command(pc.CODE_CONFIG_MULTI_TERMINAL_PARAM, pc.multi_terminal_payload(1, bytes(range(12)))),
        command(pc.CODE_CLOSE_CONFIG_WIRELESS, b"\x02"),
        command(pc.CODE_CONFIG_NET_WORK_MODE, b"\x01\x01"),
        command(pc.CODE_AP_REBOOT),
        command(pc.CODE_CONFIG_AES, b"\xF0"),
        command(pc.CODE_CONFIG_AES, b"\xF1"),
        command(pc.CODE_HEART_ADDRESS, pc.heart_address_payload("10.0.0.1", 27000, "10.0.0.2", 27002)),
        command(pc.CODE_CONFIG_WIFI, b"\x01"),
    ]
    frames = device_frames()
    out.append(command(pc.CODE_ACK_TERMINAL, pc.ack_terminal_payload(frames[0])))
    out.append(command(pc.CODE_MAC_CMD, pc.mac_cmd_payload(7, frames[2])))
    out.append(command(pc.CODE_MAC_CMD, pc.mac_cmd_payload(4, frames[2])))
    return out


def upgrade_payloads():
    fid = bytes(range(32))
    md5 = hashlib.md5(b"image").hexdigest()
    return [pc.upgrade_command_payload(0, fid, md5), pc.upgrade_command_payload(1, fid, md5, "http://10.0.0.1/a.bin"),
            pc.upgrade_command_payload(2, fid, md5, "x" * 200), pc.upgrade_command_payload(0, fid, md5, "short")]


def transceiver_blocks():
    frames = device_frames()
    recv = [tc.pack(7, bytes([36, 0xC4, len(f)]) + f) for f in frames]
    replies = [tc.pack(1), tc.pack(2, b"\x00"), tc.pack(4, b"\x00"), tc.pack(6, b"\x00\x00\x00\x01"),
               tc.pack(11, bytes(6)), tc.pack(12, b"\x01\x02\x03\x04\x05\x06"), tc.pack(9, b"\x00\x01"),
               tc.pack(10, b"\x00")]
    return [b"".join(recv), b"".join(replies), recv[0] + b"\x00garbage" + replies[0], recv[0][:-3]]


def older_frames():
    """Report frames and module replies of the older generation: header,
    data-type byte and the sum, at the lengths each version takes."""
    def frame(h0, h1, n, kind=0):
        b = bytearray((i * 7 + 3) & 0xFF for i in range(n))
        if n > 0:
            b[0] = h0
        if n > 1:
            b[1] = h1
        if n > 3:
            b[3] = kind
        if n:
            b[-1] = sum(b[:-1]) & 0xFF
        return bytes(b)
    out = []
    table = [(0, 0x88, 0x50, (25, 28)), (5, 0x88, 0x50, (53, 57)), (6, 0x88, 0x50, (56, 60)),
             (7, 0x88, 0x50, (66, 69, 93)), (8, 0x88, 0x50, (69, 72, 93)), (9, 0x88, 0x50, (69, 85, 93)),
             (10, 0x88, 0x70, (67, 83, 94)), (1, 0x88, 0x50, (25, 53, 66, 69)), (2, 0x91, 0x01, (22, 26, 40)),
             (3, 0x89, 0x50, (40,)), (4, 0x89, ord("S"), (8, 9, 31))]
    for which, h0, h1, lengths in table:
        for n in lengths:
            for kind in (0, 1, 2):
                out.append(bytes([which, 0, 0, ord("P"), 1]) + frame(h0, h1, n, kind))
    return out


AT_ANSWERS = [
    (0, b"\r\n+CPIN: READY\r\n\r\nOK\r\n"), (0, b"OK\n"), (1, b"\r\n+CSQ: 23,99\r\n\r\nOK\r\n"),
    (2, b"\r\n+ICCID: 89860012345678901234\r\n\r\nOK\r\n"), (2, b"+ICCID: 8986031234567890123\r\n"),
    (3, b"\r\n+CNSMOD: 0,8\r\n\r\nOK\r\n"), (4, b"\r\nOK\r\n"), (5, b"OK\r\n"),
    (6, b"\r\n+DIALMODE: 0\r\n\r\nOK\r\n"), (7, b"\r\n+CGATT: 1\r\n\r\nOK\r\n"),
    (8, b"\r\n+CPSI: LTE,Online,460-00,0x1816,27177986,281,EUTRAN-BAND40,38950,5,5,-94,-895,-618,15\r\n\r\nOK\r\n"),
    (9, b"\r\nOK\r\n"), (10, b"\r\nERROR\r\n"), (11, b"\r\n+CME ERROR: 10\r\n"), (1, b"\r\nNO CARRIER\r\n"),
]


def module_answers():
    sys.path.insert(0, os.path.join(HERE, ".."))
    from peers.module import ModulePeer
    peer = ModulePeer()
    try:
        reads = [bytes([c, c]) for c in range(0x47, 0xA4, 2) if c != 0x61]
        reads += [bytes([0x61, k, (0x61 + k) & 0xFF]) for k in range(3)]
        answers = b"".join(peer.answer(r) or b"" for r in reads)
        version = peer.answer(bytes([0x67, 0x46, 0xAD]))
        write_ok = b"UU"
    finally:
        peer.close()
    out = [bytes([1, 5]) + version + answers, bytes([1, 9]) + version + answers[:40]]
    for i in range(8):
        out.append(bytes([2, 3]) + bytes(70) + write_ok)
        out[-1] = out[-1][:2 + 68] + bytes([i]) + out[-1][71:]
    for step in range(0, 150, 3):
        out.append(bytes([step, 7]) + bytes(262) + b"\x88P\x01" + bytes(60))
    return out


def bootloader_scripts():
    ack, nak = b"\x00\xCC", b"\x00\x33"

    def packet(data):
        return bytes([len(data) + 2, sum(data) & 0xFF]) + data
    addr = struct.pack(">II", 0x00001000, 16)
    return [bytes([0, 1]) + addr + ack, bytes([1, 2]) + addr + ack, bytes([1, 2]) + addr + nak,
            bytes([2, 3]) + addr + ack + packet(b"\x40"), bytes([3, 4]) + addr + ack + packet(b"\x01\x02\x03\x04"),
            bytes([4, 5]) + addr + ack + packet(bytes(range(64))), bytes([5, 6]) + addr + ack + packet(b"\x20\0\0\0"),
            bytes([6, 7]) + addr + ack + packet(b"\x02\0\0\0"), bytes([7, 8]) + addr + ack + packet(b"\x12\x34\x56\x78"),
            bytes([8, 9]) + addr + packet(b"\x11\x22"), bytes([9, 1]) + addr + nak,
            bytes([10, 2]) + addr + ack * 4, bytes([11, 3]) + addr + (ack + ack + packet(b"\x40")) * 3,
            bytes([12, 4]) + addr + ack, bytes([13, 5]) + addr + ack * 2]


def seeds():
    frames = platform_commands()
    sealed_frames = [sealed(f) for f in frames]
    yield "platform_frames", [b"\x01\x00\x01" + f for f in sealed_frames[:6]]
    yield "platform_frames", [b"\x02\x12\x34" + b"".join(sealed_frames[:4]),
                              b"\x03\xAB\xCD" + sealed_frames[0] + b"\x01\x02\x03" + sealed_frames[1],
                              b"\x01\x00\x07" + sealed_frames[2][:20]]
    yield "frame_cipher", [bytes([k]) + f for k, f in zip(range(4), sealed_frames)]
    yield "frame_cipher", [b"\x00" + f for f in frames[:4]] + [b"\x01" + command(0x58, b"\x01", mode=0),
                                                                b"\x02" + command(0x58, b"\x01", mode=3)]
    yield "key_answer", [bytes([m]) + sealed(key_answer()) for m in (0, 1, 2, 3, 4, 5)]
    yield "key_answer", [b"\x00" + key_answer(mode=0), b"\x01" + key_answer(mode=0) + sealed_frames[1],
                         b"\x03" + sealed(key_answer(version=3)), b"\x05" + sealed(key_answer())[:30]]
    yield "dispatcher", [bytes([1 + i % 3, 1]) + f for i, f in enumerate(frames)]
    yield "dispatcher", [bytes([1, 0, i, 0, 2]) + bytes(24) for i in range(22)]
    yield "upgrade_url", upgrade_payloads()
    yield "search_packet", [b"\x14\x69\x7A" + pc.search_packet("192.168.1.20", 27002),
                            b"\x14\x69\x7A" + pc.search_packet("192.168.1.21", 27002),
                            b"\x14\x69\x7A" + pc.search_packet("192.168.1.20", 27002)[:12]]
    yield "transceiver_frames", [b"\x00" + b for b in transceiver_blocks()]
    yield "transceiver_frames", [b"\x01\x07" + bytes(range(40)), b"\x01\x04" + bytes([0xAA, 0xBB, 0xCC] * 20)]
    dev = device_frames()
    msg = lambda form, f, index=7: bytes([form, 0xC4, 0, index, len(f)]) + f
    yield "end_device", [msg(form, f) for form in (0, 1, 2) for f in dev]
    # A platform command waiting for a device, then the device's link request and period report.
    yield "end_device", [msg(2, dev[2], i) + msg(1, dev[2]) + msg(1, dev[0]) for i in (4, 6, 7)]
    yield "older_reports", older_frames()
    yield "modem_at", [bytes([c, 1]) + a for c, a in AT_ANSWERS]
    yield "module_replies", module_answers()
    yield "rom_bootloader", bootloader_scripts()


def main():
    corpus = os.path.join(HERE, "corpus")
    done = set()
    for name, inputs in seeds():
        d = os.path.join(corpus, name)
        if name not in done:
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            done.add(name)
        for data in inputs:
            with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
                f.write(data)
    for name in sorted(done):
        print("%-20s %3d inputs" % (name, len(os.listdir(os.path.join(corpus, name)))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
