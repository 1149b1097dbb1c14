"""The soak's bookkeeping (bench/soak.py) on made-up peer records: every report
is followed from the transceiver's line to the data server whatever order the
two peers record it in, and only the reports beyond the newest kept of a data
server outage and those in flight when it dropped its links are excused."""
import os
import sys
from types import SimpleNamespace as NS

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench")]
import soak  # noqa: E402


class FakeRecords:
    def __init__(self):
        self.list = []

    def mark(self):
        return len(self.list)

    def events(self, since=0, **match):
        return [e for e in self.list[since:] if all(getattr(e, k) == v for k, v in match.items())]


def report(n):
    """An end-device period report (frame type 1 in the low bits of byte 0)."""
    return bytes([0x01, n >> 8, n & 0xFF]) + b"\x44" * 8


class FakeRoad:
    def __init__(self):
        self.transceiver = NS(records=FakeRecords())
        self.platform = NS(records=FakeRecords())

    def send(self, frame, t=0.0):
        # recv_data frames carry three bytes ahead of the end-device frame
        self.transceiver.records.list.append(NS(direction="out", kind="recv_data", t=t,
                                                frame=NS(data=b"\x24\xc4\x28" + frame)))

    def upload(self, *frames):
        self.platform.records.list.append(NS(direction="in", kind="upload", server="data",
                                             frame=NS(fields={"entries": [{"frame": f} for f in frames]})))


def test_an_upload_recorded_before_its_sending_is_matched():
    road = FakeRoad()
    ledger = soak.Ledger(road)
    road.send(report(1))
    road.upload(report(1))
    road.upload(report(2))          # the gateway was quicker than the transceiver's record
    ledger.update()
    road.send(report(2))
    road.send(report(3))            # never uploaded
    road.upload(report(1))          # uploaded twice
    road.upload(report(9))          # never sent
    ledger.update()
    assert (ledger.sent, ledger.uploaded, ledger.duplicates) == (3, 2, 1)
    assert list(ledger.pending) == [report(3)]
    assert ledger.strangers == 1


def test_only_reports_beyond_the_newest_kept_of_an_outage_are_excused():
    kept = soak.WAITING_RECORDS_KEPT
    road = FakeRoad()
    ledger = soak.Ledger(road)
    # before the outage (t < 10), in it (10..20) and after it
    times = [5.0] * 3 + [10.0 + i * 10.0 / (kept + 100) for i in range(kept + 100)] + [25.0] * 3
    for n, t in enumerate(times):
        road.send(report(n), t)
    ledger.update()
    assert ledger.sent == len(times) and len(ledger.pending) == len(times)
    # every report lost: the 100 oldest of the window are excused, nothing else
    assert soak.excused(ledger, [[10.0, 20.0, kept]]) == 100
    assert soak.excused(ledger, [[10.0, 20.0, kept], [24.0, 26.0, kept]]) == 100
    assert soak.excused(ledger, [[10.0, 20.0, soak.RECORD_BUFFER_KEPT]]) == kept + 100 - soak.RECORD_BUFFER_KEPT
    assert soak.excused(ledger, []) == 0
    # a link drop at 25.2 takes the three reports sent at 25.0 with it, not those before
    assert soak.excused(ledger, [], drops=[25.2]) == 3
    assert soak.excused(ledger, [[10.0, 20.0, kept]], drops=[25.2, 5.0 + soak.IN_FLIGHT + 0.01]) == 103
