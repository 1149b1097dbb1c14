"""End devices and the radio object inside the device sandbox: the simulated
transceiver's tags send period reports, link requests and firmware chunk
requests; the gateway's answers come back through the transceiver and are
judged by the peer's end-device model; platform commands for a device enter
through "inproc://data_frm_net" (the harness plays the dispatcher, or hands a
platform frame to the real one); report records are printed by the harness as
the record buffer receives them."""
import re
import time

from peers import enddevice as ed
from peers import platform_codec as pc

from radio_support import IN, command, start_radio

SETTINGS = {"uwb_cell_number": 1, "uwb_gateway_number": 1, "uwb_ble_data_communicate_channel": 36,
            "uwb_ble_data_communicate_addr_high": 0x9BD7, "uwb_ble_data_communicate_addr_low": 0x1FB6}
OWN_ADDR = 0x9BD71FB6


def ready(board, transceiver, settings=None):
    prog = start_radio(board, {**SETTINGS, **(settings or {})})
    transceiver.records.wait(direction=IN, kind="rx_config", timeout=10)
    transceiver.records.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    return prog


def answer(transceiver, dev, kind, since, timeout=3.0):
    ev = transceiver.records.wait(timeout, since=since, direction=IN, kind="send_data",
                                  where=lambda e: e.device is dev and e.fields.get("request_kind") == kind)
    assert ev.problems == [], ev.summary()
    return ev


def report(transceiver, dev, **kw):
    since = transceiver.records.mark()
    transceiver.send_report(dev, **kw)
    return answer(transceiver, dev, "period_report", since)


def linked(transceiver, n=1, channel=None):
    devs = transceiver.add_devices(tags=n)
    transceiver.link_devices(devs, timeout=5, channel=channel)
    return devs


def wait_after(prog, pattern, mark, timeout=3.0):
    """Waits for pattern in what the program wrote after mark (an output length)."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, prog.output()[mark:]):
        assert time.monotonic() < deadline, "no %r; output:\n%s" % (pattern, prog.output()[-3000:])
        time.sleep(0.05)


def do(prog, line, pattern):
    mark = len(prog.output())
    command(prog, line)
    wait_after(prog, pattern, mark)


def records(prog, since=0):
    return [bytes.fromhex(h) for h in re.findall(r"harness: record ([0-9A-F]+)", prog.output()[since:])]


def test_link_request_is_answered_on_the_requested_channel(board, transceiver):
    ready(board, transceiver)
    for channel in (40, None):
        dev = transceiver.add_devices(tags=1)[0]
        since = transceiver.records.mark()
        transceiver.send_link_request(dev, channel)
        ev = answer(transceiver, dev, "link_request", since)
        assert ev.answer.cmd["id"] == ed.MAC_CMD_COMU_PARAM_RSP
        assert ev.fields["channel"] == (40 if channel else 36)
        assert ev.fields["access_addr"] == OWN_ADDR
        assert dev.link["channel"] != 36 and dev.link["access_addr"] != OWN_ADDR
    # the link answer goes to no one else
    report(transceiver, dev)


def test_period_reports_answered_with_parameters_and_time(board, transceiver):
    prog = ready(board, transceiver)
    dev = linked(transceiver)[0]
    for size in (17, 40, 120):
        ev = report(transceiver, dev, payload_size=size)
        assert len(ev.answer.raw) == 20
        assert ev.fields["channel"] == dev.link["channel"]
    # a device that asks for the parameters gets them, with the time once the clock is set
    ev = report(transceiver, dev, param_req=True)
    assert len(ev.answer.raw) == 32 and ev.answer.params is not None and ev.answer.time is None
    do(prog, "sync 1", r"harness: sync 1")
    ev = report(transceiver, dev, param_req=True)
    assert len(ev.answer.raw) == 32
    assert abs(ev.answer.time - time.time()) < 5
    assert dev.time == ev.answer.time


def test_custom_parameters_of_a_type_0_record(board, transceiver):
    prog = ready(board, transceiver, {"uwb_gateway_config_cnt": 1, "uwb_gateway_config_state": 1})
    dev = linked(transceiver)[0]
    data = bytes(range(0x40, 0x40 + 30))
    do(prog, "custom %d 1 0 %s" % (dev.dev_type, data.hex()), r"harness: custom")
    cmd = ed.build_mac_frame(dev.mac, dev.cell, dev.gateway, 1, ed.mac_command(0x33, b"\x01\x02"))
    do(prog, "net 6 %s" % cmd.hex(), r"Resend the server mac until device period report")
    ev = report(transceiver, dev)
    a = ev.answer
    assert len(a.raw) == 74
    assert a.params is not None and a.cfg_cnt == 1
    # the 0x0D command takes the place of the waiting one; byte 3 carries bit 0
    assert a.cmd["id"] == ed.MAC_CMD_DEV_CUSTOM_PARAM and a.cmd["len"] == 7
    assert a.cmd["data"] == data[:3] + bytes([data[3] | 1]) + data[4:7]
    assert a.custom["dev_type"] == 0 and len(a.custom["data"]) == 30
    # the device now holds the gateway's count: the next answer carries the waiting command only
    ev = report(transceiver, dev)
    assert ev.answer.cmd["id"] == 0x33 and ev.answer.params is None and ev.answer.custom is None


def test_platform_commands_for_a_device(board, transceiver):
    prog = ready(board, transceiver)
    dev, other = linked(transceiver, 2)
    # CODE 0x63 with CmdIndex 7: five answers carry it, then it is gone
    frame = ed.build_mac_frame(dev.mac, dev.cell, dev.gateway, 1, ed.mac_command(0x44, b"\x09"))
    do(prog, "platform %s" % pc.build_platform_frame(pc.CODE_MAC_CMD, pc.GET_REQUEST,
                                                    pc.mac_cmd_payload(7, frame)).hex(),
       r"Resend the server mac until device period report")
    ids = [report(transceiver, dev).answer.cmd for _ in range(6)]
    assert [c and c["id"] for c in ids] == [0x44] * 5 + [None]
    assert report(transceiver, other).answer.cmd is None
    # CODE 0x62 (CmdIndex 6) stays until the device acknowledges it
    frame = ed.build_mac_frame(dev.mac, dev.cell, dev.gateway, 2, ed.mac_command(0x45, b"\x01\x02"))
    do(prog, "platform %s" % pc.build_platform_frame(pc.CODE_ACK_TERMINAL, pc.GET_REQUEST,
                                                    pc.ack_terminal_payload(frame)).hex(),
       r"Resend the server mac until device period report")
    for _ in range(3):
        assert report(transceiver, dev).answer.cmd["id"] == 0x45
    mark = len(prog.output())
    transceiver.send_device_frame(dev.ack(0x45), dev)
    wait_after(prog, r"Send enddevie MAC ack to Server", mark)
    assert report(transceiver, dev).answer.cmd is None
    # CmdIndex 4: sent at once, unchanged, on the device's link
    frame = ed.build_mac_frame(dev.mac, dev.cell, dev.gateway, 3, ed.mac_command(0x46, b"\x07"),
                               reply_type=ed.REPLY_TYPE_ACK)
    since = transceiver.records.mark()
    command(prog, "platform %s" % pc.build_platform_frame(pc.CODE_MAC_CMD, pc.GET_REQUEST,
                                                         pc.mac_cmd_payload(4, frame)).hex())
    ev = transceiver.records.wait(3, since=since, direction=IN, kind="send_data")
    assert ev.answer.raw == frame and ev.problems == []
    assert ev.fields["channel"] == dev.link["channel"]


def test_report_records_and_what_is_not_forwarded(board, transceiver):
    prog = ready(board, transceiver)
    dev = linked(transceiver)[0]
    mark = len(prog.output())
    sent = []
    for kw in ({}, {"reply_type": ed.REPLY_TYPE_SERVER}, {"payload_size": 60}):
        with transceiver.lock:
            frame = dev.period_report(**kw)
        sent.append(frame)
        transceiver.send_device_frame(frame, dev, rssi=-71)
    # a foreign cell and a broken CRC are dropped without a record
    foreign = ed.EndDevice(b"\x7F\x00\x00\x01", cell=9, gateway=1)
    transceiver.send_device_frame(foreign.period_report(), foreign)
    bad = bytearray(dev.period_report())
    bad[-1] ^= 0xFF
    transceiver.send_device_frame(bytes(bad), dev, expect_answer=False)
    wait_after(prog, r"Parse received data frame failed", mark)
    got = records(prog, since=mark)
    assert got == [bytes([0, len(f)]) + f + bytes([256 - 71, 0]) for f in sent]
    # link requests and firmware chunk requests are the gateway's own business
    assert all(r[2 + 0] & 7 == ed.TYPE_PERIOD_REPORT for r in got)


def chunk(transceiver, dev, offset, length, fid):
    since = transceiver.records.mark()
    transceiver.send_chunk_request(dev, offset, length, fid)
    ev = answer(transceiver, dev, "chunk_request", since)
    assert ev.answer.cmd["id"] == ed.MAC_CMD_OTA_DATA_RSP
    assert ev.fields["channel"] == dev.link["channel"]
    return ev.answer.cmd["data"]


def test_firmware_chunks_miss_then_hit_from_the_cache(board, transceiver, http_server):
    prog = ready(board, transceiver)
    dev = linked(transceiver)[0]
    fid = b"fw-%029d" % 7
    image = http_server.add_image("/fw/tag.bin", size=3000)
    # not cached: an empty answer, and the cache asks the platform for the image
    mark = len(prog.output())
    assert chunk(transceiver, dev, 0, 64, fid) == b""
    wait_after(prog, r"EndDeviceFirmware req id is fw-0+7", mark)
    # the platform's answer (CODE 0x07) makes the cache fetch the image
    mark = len(prog.output())
    answer_frame = pc.build_platform_frame(pc.CODE_END_DEVICE_FIRMWARE, pc.GET_RESPOND,
                                           pc.firmware_answer_payload(fid, http_server.url("/fw/tag.bin")))
    command(prog, "platform %s" % answer_frame.hex())
    wait_after(prog, r"platform ota firmware total_number is 1", mark, timeout=15)
    http_server.wait_request("/fw/tag.bin", timeout=1)
    assert transceiver.fetch_firmware(dev, fid, len(image), chunk=200, timeout=20) == image
    assert chunk(transceiver, dev, 2990, 10, fid) == image[2990:]
    # beyond the image, or too long for the answer's length bytes: empty, and no new request
    for offset, length in ((2991, 10), (0, 231)):
        mark = len(prog.output())
        assert chunk(transceiver, dev, offset, length, fid) == b""
        out = prog.output()[mark:]
        assert "EndDeviceFirmware req id" not in out or length <= 230
        assert ("the answer would not fit" in out) == (length > 230)
