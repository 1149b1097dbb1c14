"""zor against the platform peer: the run message on the outer and inner links
and its liveness check, and the commands that move the gateway to other
servers."""
from peers import platform_codec as codec
from peers.platform import PlatformPeer
import device
from zor_setup import heart_conn_id, start_zor_for_commands


def test_run_message_every_10_s_on_outer_and_inner_with_each_links_id(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    for name in ("outer", "inner"):
        since = platform.records.mark()
        first = platform.records.wait(kind="run_message", server=name, since=since, timeout=15)
        second = platform.records.wait(kind="run_message", server=name, since=first.n + 1, timeout=15)
        assert 8.5 <= second.t - first.t <= 11.5
        for ev in (first, second):
            f = ev.frame
            assert len(f.plain) == 69 and f.problems == []
            assert f.conn_id == heart_conn_id(platform, name, ev.link)
            assert f.fields["uwb_4G_on"] == 0
    # Never on the data link.
    assert platform.records.count(kind="run_message", server="data") == 0
    assert platform.problems() == []


def _second_platform():
    peer = PlatformPeer(key_file=device.PLATFORM_KEY)
    peer.start()
    return peer


def test_heart_address_moves_outer_and_inner_to_new_servers(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    new = _second_platform()
    board.add_cleanup(new.stop)
    payload = codec.heart_address_payload("127.0.0.1", new.port("outer"), "127.0.0.1", new.port("inner"))
    platform.expect_reply("outer", codec.CODE_HEART_ADDRESS, payload, b"\x01" + payload, timeout=15)
    new.wait_keyed("inner", timeout=30)
    new.wait_keyed("outer", timeout=30)
    assert board.uci_get("SysServerPortOuter") == str(new.port("outer"))
    assert board.uci_get("SysServerPortInner") == str(new.port("inner"))
    # The run messages follow the links to the new servers.
    new.records.wait(kind="run_message", server="outer", timeout=25)
    assert new.problems() == []


def test_heart_address_with_an_unreachable_inner_server_moves_only_the_outer_link(board, platform, heartbeat):
    zor = start_zor_for_commands(board, platform)
    new = _second_platform()
    board.add_cleanup(new.stop)
    new.refuse("inner")
    old_inner = platform.link("inner").id
    payload = codec.heart_address_payload("127.0.0.1", new.port("outer"), "127.0.0.1", new.port("inner"))
    platform.expect_reply("outer", codec.CODE_HEART_ADDRESS, payload, b"\x01" + payload, timeout=15)
    zor.wait_for_output(r"\] Update heart beat inner, init ip err!\r\n", timeout=15)
    # The inner link was taken off the old server and, unopened, closed; the
    # outer link still moves and is keyed.
    platform.records.wait(kind="disconnect", server="inner", timeout=10, where=lambda e: e.link == old_inner)
    new.wait_keyed("outer", timeout=30)
    assert "Update heart beat outer, init ip err!" not in zor.output()
    assert new.records.count(kind="connect", server="inner") == 0
    # The heartbeat thread reaches the inner server once it takes connections.
    new.refuse("inner", False)
    new.wait_keyed("inner", timeout=40)
    assert new.problems() == []


def test_send_destination_moves_the_data_link(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    new = _second_platform()
    board.add_cleanup(new.stop)
    payload = codec.send_destination_payload("127.0.0.1", new.port("data"), 0)
    # Sent on the data link itself: its reply goes out on the new connection.
    platform.send_command("data", codec.CODE_SEND_DESTINATION, payload)
    new.wait_keyed("data", timeout=30)
    reply = new.records.wait(kind="reply", server="data", timeout=15,
                             where=lambda e: e.frame.code == codec.CODE_SEND_DESTINATION)
    assert reply.frame.payload == codec.expected_reply(codec.CODE_SEND_DESTINATION)
    assert board.uci_get("uwb_send_port_sniffer") == str(new.port("data"))
    assert new.problems() == []


def test_unanswered_run_message_reopens_the_link_before_the_next(board, platform, heartbeat):
    zor = start_zor_for_commands(board, platform)
    line = "Through Outer server Asynch failed Do not alive !"
    before = zor.output().count(line)
    platform.faults("outer").answer["run_message_answer"] = False
    since = platform.records.mark()
    key = platform.records.wait(kind="key_request", server="outer", since=since, timeout=25)
    platform.records.wait(kind="run_message", server="outer", since=key.n + 1, timeout=15)
    assert zor.output().count(line) > before
    # The inner link kept its answers and its connection.
    assert platform.records.count(kind="key_request", server="inner", since=since) == 0
