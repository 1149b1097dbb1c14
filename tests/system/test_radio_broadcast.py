"""Gateway broadcast inside the device sandbox: period and channels."""
import pytest

from radio_support import IN, start_radio


@pytest.mark.parametrize("mode,channels", [(0, [22, 35]), (1, [22]), (2, [35])])
def test_broadcast_period_and_channels(board, transceiver, mode, channels):
    start_radio(board, {"uwb_ble_broadcast_channel_mode": mode, "uwb_cell_number": 0x0102})
    casts = transceiver.records.wait_count(5, timeout=12, direction=IN, kind="send_broadcast")
    times = [c.t for c in casts]
    # interval + 100..200 ms, plus the time to send; single gaps see the observer's jitter
    assert 1.08 <= (times[-1] - times[0]) / (len(times) - 1) <= 1.3, times
    for a, b in zip(times, times[1:]):
        assert 0.9 <= b - a <= 1.6, times
    for c in casts:
        assert c.fields["channels"] == channels and c.fields["state"] == 1 and c.fields["length"] == 45
        assert c.answer.cell == 0x0102
