"""Starting zor on the simulated board against the platform peer, shared by
the zor system tests."""

BANNERS = [
    r"\[Inf\]\[main\.cpp:\d+\]\*{29} Init Timer Success \*{26}\r\n",
    r"\[(Inf|Err)\]\[main\.cpp:\d+\]\*{29} Init Configurator (Success|Failed ) \*{26}\r\n",
    r"\[(Inf|Err)\]\[main\.cpp:\d+\]\*{29} Init Ble Monitor (Success|Failed  ) \*{26}\r\n",
    r"\[Inf\]\[main\.cpp:\d+\]\*{29} Start Configurator Success \*{26}\r\n",
]


def start_zor(board, platform, heartbeat_s=2, **settings):
    board.point_at_platform(platform)
    board.uci_set("SysHeartBeat", heartbeat_s)
    for key, value in settings.items():
        board.uci_set(key, value)
    return board.start([board.build_path("src", "zor")], name="zor")


def start_zor_for_commands(board, platform, heartbeat_s=2, **settings):
    """start_zor, then waits until the links that take the platform's commands are up."""
    zor = start_zor(board, platform, heartbeat_s, **settings)
    for name in ("outer", "inner", "data"):
        platform.wait_keyed(name, timeout=30)
    # The start-up's upgrade report gets no run-message answer, so the first
    # run message reopens and rekeys the outer and inner links; commands go to
    # the links that follow.
    for name in ("outer", "inner"):
        first = platform.records.wait(kind="run_message", server=name, timeout=20)
        platform.records.wait(kind="heartbeat", server=name, since=first.n + 1, timeout=15)
    return zor


def heart_conn_id(platform, name, link_id=None):
    """Connection ID that the heartbeats of one link carry (default: the newest link to NAME)."""
    link_id = platform.link(name).id if link_id is None else link_id
    hb = platform.records.wait(kind="heartbeat", server=name, timeout=15, where=lambda e: e.link == link_id)
    return hb.frame.conn_id


def resent_on_reopened_link(platform, name, old, since, kind, where=None, timeout=30):
    """The frame of KIND that the gateway sent again on the link to NAME that
    replaced link OLD, and that link's accepted key answer; -> (frame, key).

    The peer records its key answer once the write has returned, and by then
    the gateway may already have answered it: the frame and the key answer are
    matched by their link, not by their order. The key request and the frame
    are read on one link, one after the other, so that order is checked."""
    frame = platform.records.wait(kind=kind, server=name, since=since, timeout=timeout,
                                  where=lambda e: e.link != old.id and (where is None or where(e)))
    request = platform.records.events(since, kind="key_request", server=name,
                                      where=lambda e: e.link == frame.link)
    assert request and request[0].n < frame.n, frame.summary()
    key = platform.records.wait(kind="key_answer", server=name, since=since, timeout=5,
                                where=lambda e: e.link == frame.link and e.info["accepted"])
    return frame, key


def quiet_link(platform, name, timeout=60):
    """Waits for a moment after which, for several seconds, only the heartbeats
    (and the commands of the test) use link NAME: the first server time answer
    has synchronised the clock (the next request comes 30 min later), and on the
    outer and inner links a run message has just gone out (the next in 10 s)."""
    platform.records.wait(kind="time_answer", server="data", timeout=timeout)
    if name in ("outer", "inner"):
        mark = platform.records.mark()
        platform.records.wait(kind="run_message", server=name, since=mark, timeout=15)
