"""Radio object against the simulated transceiver, inside the device sandbox:
start-up configuration, reconfiguration, queries, acknowledgement and resend,
frame gathering (program: tests/harness/radio_harness)."""
import time

from peers import transceiver_codec as tc
from radio_support import IN, RADIO, command, ins, start_radio


def test_start_up_configures_the_transceiver_in_order(board, transceiver):
    start_radio(board, RADIO)
    r = transceiver.records
    r.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    kinds = [e.kind for e in ins(transceiver)][:5]
    assert kinds == ["comm_param_config", "rx_config", "get_state", "get_version", "get_abnormal_result"]
    comm, rx, state = ins(transceiver)[:3]
    assert comm.data == bytes([21, 1, 0x12, 0x34])          # power, rate, cell number
    assert rx.data == bytes([36, 0x9B, 0xD7, 0x1F, 0xB6])   # channel, access address
    # 100 ms apart on the gateway's side; the peer's clock sees them with some jitter
    assert rx.t - comm.t >= 0.03 and state.t - rx.t >= 0.03
    # both were acknowledged: nothing is sent again
    r.absent(1.5, direction=IN, kind="comm_param_config", since=comm.n + 1)


def test_settings_change_reconfigures_within_one_cycle(board, transceiver):
    prog = start_radio(board, {"uwb_ble_data_communicate_channel": 30})
    r = transceiver.records
    r.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    for key, value, channel in (("uwb_ble_data_communicate_channel", 20, 20), ("uwb_gateway_number", 7, 20)):
        since = r.mark()
        t0 = time.monotonic()
        command(prog, "set %s %d" % (key, value))
        rx = r.wait(direction=IN, kind="rx_config", since=since, timeout=3)
        assert rx.t - t0 < 1.0
        assert rx.data[0] == channel
        comm = r.events(since=since, direction=IN, kind="comm_param_config")
        assert comm and comm[0].t < rx.t


def test_work_mode_4_idles_the_transceiver_and_stops_broadcasts(board, transceiver):
    prog = start_radio(board)
    r = transceiver.records
    r.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    since = r.mark()
    command(prog, "set uwb_gateway_work_mode 4")
    r.wait(direction=IN, kind="idle_config", since=since, timeout=3)
    assert not r.events(since=since, direction=IN, kind="rx_config")
    later = r.mark()
    r.absent(2.5, since=later, direction=IN, kind="send_broadcast")
    assert transceiver.state == 0


def test_version_and_abnormal_queries_repeat_until_answered(board, transceiver):
    transceiver.faults.answer[12] = False
    transceiver.faults.answer[11] = False
    start_radio(board)
    r = transceiver.records
    versions = r.wait_count(3, timeout=10, direction=IN, kind="get_version")
    assert 2.3 <= versions[2].t - versions[1].t <= 3.5
    r.wait_count(3, timeout=10, direction=IN, kind="get_abnormal_result")
    transceiver.faults.answer[12] = True
    transceiver.faults.answer[11] = True
    answered = r.wait(direction=IN, kind="get_version", since=r.mark(), timeout=5)
    r.absent(4.0, since=answered.n + 1, direction=IN, kind="get_version")


def test_unacknowledged_command_is_written_once_more(board, transceiver):
    transceiver.faults.answer[0] = False
    start_radio(board, {"uwb_ble_broadcast_interval": 5000})
    r = transceiver.records
    first, second = r.wait_count(2, timeout=5, direction=IN, kind="comm_param_config")
    # 500 ms after the last activity on the sender's sockets, then forgotten
    assert second.t - first.t >= 0.5
    assert second.data == first.data
    r.absent(2.5, since=second.n + 1, direction=IN, kind="comm_param_config")


def test_frames_gathered_across_and_within_writes(board, transceiver):
    prog = start_radio(board)
    transceiver.records.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    # the answer to the last start-up query: the state answer before it is in
    prog.wait_for_output(r"Transceiver restart AP count:", timeout=5)
    out0 = prog.output()
    # two frames in one write
    transceiver.write_raw(tc.pack(6, b"\x01") + tc.pack(12, b"\x07\x08\x01\x02\x03\x04"), wait=True)
    prog.wait_for_output(r"transceiver fireware version: 01020304", timeout=3)
    # one frame over two writes: the first does not end in 0xBB
    wire = tc.pack(12, b"\x09\x0A\x05\x06\x07\x08")
    transceiver.write_raw(wire[:5], wait=True)
    transceiver.wait_taken()
    transceiver.write_raw(wire[5:], wait=True)
    prog.wait_for_output(r"transceiver fireware version: 05060708", timeout=3)
    # 20480 bytes without a frame end are dropped; the next frame is read
    transceiver.write_raw(bytes([0x55]) * 20480, wait=True)
    prog.wait_for_output(r"Uart1 receive buffer is full !", timeout=5)
    transceiver.write_raw(tc.pack(12, b"\x0B\x0C\x0D\x0E\x0F\x10"), wait=True)
    prog.wait_for_output(r"transceiver fireware version: 0D0E0F10", timeout=3)
    new = prog.output()[len(out0):]
    assert new.count("Get transceiver state 1") >= 1


def test_code_10_is_answered_without_an_update(board, transceiver):
    prog = start_radio(board)
    r = transceiver.records
    r.wait(direction=IN, kind="get_abnormal_result", timeout=10)
    since = r.mark()
    transceiver.send_frame(10, b"\x00")
    ans = r.wait(direction=IN, kind="ota_result", since=since, timeout=3)
    assert ans.data == b""
    prog.wait_for_output(r"send_ota_ack_skt == NULL", timeout=3)
