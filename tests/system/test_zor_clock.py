"""zor's clock synchronisation: ntpd (the sandbox's stand-in, which never
steps the clock) runs once against the data server's host at SysNTPPort, then,
15 s later, the server time request goes out on the data link."""
import time


def start_zor(board, platform, **settings):
    board.point_at_platform(platform)
    board.uci_set("SysHeartBeat", 2)
    for key, value in settings.items():
        board.uci_set(key, value)
    return board.start([board.build_path("src", "zor")], name="zor")


def test_ntpd_then_time_request_on_the_data_link(board, platform, heartbeat):
    zor = start_zor(board, platform, SysNTPPort=4123)
    call = board.wait_for_call("ntpd", timeout=60)[0]
    assert call.args == ["-n", "-d", "-q", "-p", "127.0.0.1:4123"]
    assert "]start ntp :ntpd -n -d -q -p 127.0.0.1:4123\r\n" in zor.output()
    t_ntp = time.monotonic()
    ev = platform.records.wait(kind="time_request", server="data", timeout=40)
    assert time.monotonic() - t_ntp >= 13  # the 15 s wait, with room for the call log's delay
    assert ev.frame.problems == []
    zor.wait_for_output(r"\] Server UTC Request send datas: [0-9A-F]{60}, lenght: 30\r\n", timeout=10)
    # One synchronisation per cycle: no second ntpd run within the first 40 s.
    assert len(board.calls("ntpd")) == 1
