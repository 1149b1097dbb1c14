"""The whole end-device road inside the device sandbox: tags of the simulated
transceiver -> zor -> the platform peer's data server, and the platform's
commands and firmware answers back to the tags."""
import threading
import time

from peers import enddevice as ed
from peers import platform_codec as pc

RADIO = {"uwb_cell_number": 1, "uwb_gateway_number": 1, "uwb_ble_data_communicate_channel": 36,
         "uwb_ble_data_communicate_addr_high": 0x9BD7, "uwb_ble_data_communicate_addr_low": 0x1FB6,
         "uwb_send_fre_sniffer": 0, "SysHeartBeat": 2}


def start_zor(board, platform, transceiver, **settings):
    board.point_at_platform(platform)
    for key, value in {**RADIO, **settings}.items():
        board.uci_set(key, value)
    zor = board.start([board.build_path("src", "zor")], name="zor")
    platform.wait_keyed("data", timeout=30)
    transceiver.records.wait(direction="in", kind="rx_config", timeout=30)
    return zor


def answer(transceiver, dev, kind, since, timeout=3.0):
    ev = transceiver.records.wait(timeout, since=since, direction="in", kind="send_data",
                                  where=lambda e: e.device is dev and e.fields.get("request_kind") == kind)
    assert ev.problems == [], ev.summary()
    return ev


def send_reports(transceiver, dev, n, answered=False):
    """Sends n period reports of dev, each answered first when answered; -> their frames."""
    sent = []
    for _ in range(n):
        with transceiver.lock:
            frame = dev.period_report()
        sent.append(frame)
        mark = transceiver.records.mark()
        transceiver.send_device_frame(frame, dev)
        if answered:
            answer(transceiver, dev, "period_report", mark)
    return sent


def wait_entries(platform, n, since=0, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        got = platform.upload_entries(since)
        if len(got) >= n or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def test_reports_reach_the_data_server_in_batches(board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    devs = transceiver.add_devices(tags=4)
    transceiver.link_devices(devs, timeout=10)
    since = platform.records.mark()
    sent = []
    for i in range(12):
        dev = devs[i % len(devs)]
        with transceiver.lock:
            frame = dev.period_report(payload_size=17 + i)
        sent.append(frame)
        mark = transceiver.records.mark()
        transceiver.send_device_frame(frame, dev, rssi=-60 - i)
        answer(transceiver, dev, "period_report", mark)
    entries = wait_entries(platform, len(sent), since)
    assert [e["frame"] for e in entries] == sent
    assert [e["rssi"] for e in entries] == [(256 - 60 - i) for i in range(12)]
    uploads = platform.records.events(since, direction="in", kind="upload", server="data")
    assert all(len(u.frame.fields["entries"]) <= 5 for u in uploads)
    # the upload builder numbers its own frames from 1
    assert [u.frame.seq for u in uploads] == list(range(1, len(uploads) + 1))
    assert platform.problems() == []


def test_reports_after_a_dropped_data_link_go_out_on_the_new_link(board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    dev = transceiver.add_devices(tags=1)[0]
    transceiver.link_devices([dev], timeout=10)
    first = platform.wait_keyed("data")
    platform.drop_links("data")
    # The first write after the server's close still succeeds at the socket, so
    # the reports are sent once the gateway holds a new keyed data link.
    deadline = time.monotonic() + 30
    while platform.wait_keyed("data", timeout=30).id == first.id:
        assert time.monotonic() < deadline
        time.sleep(0.1)
    since = platform.records.mark()
    sent = send_reports(transceiver, dev, 3)
    entries = wait_entries(platform, len(sent), since, timeout=15)
    assert [e["frame"] for e in entries] == sent
    up = platform.records.events(since, direction="in", kind="upload", server="data")
    assert {u.link for u in up} == {platform.wait_keyed("data").id}


def test_reports_after_the_server_closes_the_data_link_all_arrive(board, platform, transceiver, heartbeat):
    start_zor(board, platform, transceiver)
    dev = transceiver.add_devices(tags=1)[0]
    transceiver.link_devices([dev], timeout=10)
    first = platform.wait_keyed("data")
    closed = threading.Event()

    def close_after_the_batch(link, frame):
        if link.id != first.id:
            return False
        link.close("closed after a batch")
        closed.set()
        return True

    platform.on("upload", close_after_the_batch)
    since = platform.records.mark()
    sent = send_reports(transceiver, dev, 1, answered=True)
    assert closed.wait(10)
    # The next batches go out at once, long before a heartbeat could notice
    # the closed link: each of them must reach the server on a new link.
    sent += send_reports(transceiver, dev, 5, answered=True)
    entries = wait_entries(platform, len(sent), since, timeout=15)
    assert [e["frame"] for e in entries] == sent
    later = platform.records.events(since, direction="in", kind="upload", server="data",
                                    where=lambda e: e.link != first.id)
    assert later and all(u.frame.problems == [] for u in later)


def test_refused_data_server_is_tried_once_a_second_and_the_kept_reports_arrive(board, platform, transceiver,
                                                                                heartbeat):
    zor = start_zor(board, platform, transceiver)
    dev = transceiver.add_devices(tags=1)[0]
    transceiver.link_devices([dev], timeout=10)
    platform.refuse("data", drop_links=True)
    since = platform.records.mark()
    sent = send_reports(transceiver, dev, 3)
    failed = " Upload data link reopen failed"

    def wait_failed(n, timeout=15.0):
        deadline = time.monotonic() + timeout
        while zor.output().count(failed) < n:
            assert time.monotonic() < deadline, "fewer than %d failed reopens" % n
            time.sleep(0.02)
        return time.monotonic()

    # Three failed reopens of the kept records take two seconds or more, not
    # three 10 ms cycles.
    t1 = wait_failed(1)
    assert wait_failed(3) - t1 >= 1.5
    platform.refuse("data", False)
    entries = wait_entries(platform, len(sent), since, timeout=20)
    assert [e["frame"] for e in entries] == sent
