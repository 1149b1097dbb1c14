"""zor against the platform peer: the platform's commands through the real
receive path (peer -> link -> decrypt -> dispatch -> reply on the same link),
one command code after the other on one link."""
import hashlib
import os
import struct
import time

import pytest

from peers import platform_codec as codec
from zor_setup import heart_conn_id, quiet_link, resent_on_reopened_link, start_zor_for_commands


WIRELESS = dict(uwb_gateway_number=0x1234, uwb_ble_broadcast_power=7, uwb_ble_broadcast_interval=1000,
                uwb_ble_broadcast_channel_mode=2, uwb_ble_data_communicate_channel=36,
                uwb_ble_data_communicate_addr=0x8E89BED6, uwb_ble_data_communicate_rate=1,
                uwb_cell_number=42, uwb_ibeacon_white_list_version=5, uwb_tdoa_locate_beacon_min=3,
                uwb_toa_locate_beacon_max=4, uwb_wq_locate_beacon_max=6)

CASES = [
    # (name, CODE, payload, expected reply payload, settings expected afterwards)
    ("0x53 complete", codec.CODE_CONFIG_WIRELESS, codec.wireless_payload(WIRELESS),
     codec.expected_reply(codec.CODE_CONFIG_WIRELESS),
     {"uwb_gateway_number": "4660", "uwb_cell_number": "42", "uwb_gateway_config_cnt": "1"}),
    ("0x53 21 bytes", codec.CODE_CONFIG_WIRELESS, codec.wireless_payload(WIRELESS)[:21],
     codec.expected_reply(codec.CODE_CONFIG_WIRELESS, False, codec.ERR_LENGTH), {}),
    ("0x53 cell bit clear", codec.CODE_CONFIG_WIRELESS,
     codec.wireless_payload(dict(WIRELESS, uwb_gateway_number=77), clear_bits=("uwb_cell_number",)),
     codec.expected_reply(codec.CODE_CONFIG_WIRELESS, False, codec.ERR_MV_INDEX), {"uwb_gateway_number": "77"}),
    ("0x54 mode 4", codec.CODE_CONFIG_WORK_MODE, b"\x04", codec.expected_reply(codec.CODE_CONFIG_WORK_MODE),
     {"uwb_gateway_work_mode": "4"}),
    ("0x54 mode 3", codec.CODE_CONFIG_WORK_MODE, b"\x03",
     codec.expected_reply(codec.CODE_CONFIG_WORK_MODE, False, codec.ERR_NOT_EFFECTIVE), {}),
    ("0x55 type 15", codec.CODE_CONFIG_MULTI_TERMINAL_PARAM, codec.multi_terminal_payload(15, b"\x01"),
     codec.expected_reply(codec.CODE_CONFIG_MULTI_TERMINAL_PARAM, False, codec.ERR_NOT_EFFECTIVE), {}),
    ("0x55 type 2", codec.CODE_CONFIG_MULTI_TERMINAL_PARAM, codec.multi_terminal_payload(2, b"\x0A\x0B\x0C"),
     codec.expected_reply(codec.CODE_CONFIG_MULTI_TERMINAL_PARAM), {}),
    ("0x58 mode 2", codec.CODE_CLOSE_CONFIG_WIRELESS, b"\x02", codec.expected_reply(codec.CODE_CLOSE_CONFIG_WIRELESS),
     {"uwb_gateway_auto_close_mode": "2"}),
    ("0x58 mode 4", codec.CODE_CLOSE_CONFIG_WIRELESS, b"\x04",
     codec.expected_reply(codec.CODE_CLOSE_CONFIG_WIRELESS, False, codec.ERR_NOT_EFFECTIVE), {}),
    ("0x64 without 4G", codec.CODE_CONFIG_NET_WORK_MODE, b"\x01\x01", b"\x00\x01\x00", {}),
    ("0x70 off", codec.CODE_CONFIG_WIFI, b"\x00", b"\x01", {"uwb_wifi_switch": "0"}),
    ("0x70 on", codec.CODE_CONFIG_WIFI, b"\x05", b"\x01", {"uwb_wifi_switch": "5"}),
    ("0x63 five bytes", codec.CODE_MAC_CMD, codec.mac_cmd_payload(9, b"\x01\x02\x03\x04\x05"),
     b"\x00\x01\x02\x03\x04\x05", {}),
    ("0x69 refused, 300 bytes", codec.CODE_HEART_ADDRESS, b"\xFF" + b"x" * 299, b"\x00" + b"\xFF" + b"x" * 299, {}),
]


@pytest.mark.parametrize("link", ["outer", "data"])
def test_commands_answer_on_the_link_they_came_from(board, platform, heartbeat, link):
    # Commands that write many settings hold the receive thread for seconds
    # under the stand-in tool; a long heartbeat period keeps the links from
    # being reopened for a missed heartbeat answer meanwhile.
    start_zor_for_commands(board, platform, heartbeat_s=10)
    for name, code, payload, expected, settings in CASES:
        reply = platform.expect_reply(link, code, payload, expected, timeout=15)
        assert reply.frame_type == 0xA0 and reply.subcode == 1, name
        assert reply.conn_id == heart_conn_id(platform, link), name
        assert len(reply.plain) == 30 + len(expected), name
        for key, value in settings.items():
            assert board.uci_get(key) == value, (name, key)
    assert platform.problems() == []


# A distinct value for every setting that the status reply or the run message
# reports (every byte distinct as well), so that a field written in place of
# another, or two fields swapped, cannot pass. Values the program acts on are
# chosen harmless: close mode 3 never switches the radio, work mode 2 is
# neither on (0) nor off (4), any Wi-Fi switch value but 0 means on.
REPORTED = dict(
    uwb_bat_info=0x21, uwb_gateway_work_mode=2,
    uwb_no_data_restart_cnt=0x0102, uwb_direct_bro_err_cnt=0x0304, uwb_ap_restart_zor_cnt=0x0506,
    uwb_zor_restart_ap_cnt=0x0708, uwb_config_8251_restart_cnt=0x090A, uwb_8251_4h_restart_cnt=0x0B0C,
    uwb_Config_key2_high=0x0D0E, uwb_Config_key2_middle=0x0F10, uwb_Config_key2_low=0x1112,
    uwb_ap_reset_times=0x1314, uwb_synchronous_source=0x15, uwb_synchronous_status=0x16,
    uwb_timestamp_high=0x1718, uwb_timestamp_middle=0x191A, uwb_timestamp_low=0x1B1C,
    uwb_ibeacon_white_list_version=5, uwb_tdoa_locate_beacon_min=0x1D, uwb_toa_locate_beacon_max=0x1E,
    uwb_wq_locate_beacon_max=0x1F, uwb_wifi_switch=0x20,
    uwb_send_fre_sniffer=0x2223, uwb_station_type=0x24, uwb_gateway_auto_close_mode=3,
    uwb_gateway_number=0x2526, uwb_ble_broadcast_power=0x27, uwb_ble_broadcast_interval=0x2829,
    uwb_ble_broadcast_channel_mode=0x2A, uwb_ble_data_communicate_channel=0x2B,
    uwb_ble_data_communicate_addr_high=0x2C2D, uwb_ble_data_communicate_addr_low=0x2E2F,
    uwb_ble_data_communicate_rate=0x30, uwb_cell_number=0x3132,
)
RUN_MESSAGE_FIELDS = [name for name, _ in codec.RUN_FIELDS_TAIL if name not in ("uwb_ch_busy", "closing_zero")]
STATUS_FIELDS = [name for name, _ in codec.STATUS_TAIL + codec.STATUS_TAIL2
                 if name not in ("EthernetOr4GNet", "closing_zero")] + [
    "uwb_send_fre_sniffer", "uwb_station_type"]


def test_status_reply_and_run_message_carry_every_setting(board, platform, heartbeat):
    start_zor_for_commands(board, platform, **REPORTED)
    reply = platform.command("outer", codec.CODE_UWB_STATUS, b"", timeout=15)
    assert reply.kind == "status_reply" and reply.problems == []
    f = reply.fields
    assert f["uwb_send_ip_sniffer"] == "127.0.0.1"
    assert f["uwb_send_port_sniffer"] == platform.port("data")
    assert len(reply.plain) == 70 + len("127.0.0.1")
    # EthernetOr4GNet is not on the board: the store's own value, 2.
    assert f["uwb_4G_on"] == 0 and f["EthernetOr4GNet"] == 2 and f["closing_zero"] == 0
    assert f["station_type_tail"] == b"\x00\x00"
    assert f["uwb_ble_data_communicate_addr"] == 0x2C2D2E2F
    for name in STATUS_FIELDS:
        assert f[name] == REPORTED[name], name

    since = platform.records.mark()
    run = platform.records.wait(kind="run_message", server="outer", since=since, timeout=15)
    assert run.frame.problems == [] and len(run.frame.plain) == codec.RUN_MESSAGE_LEN_NO_4G
    f = run.frame.fields
    assert f["UsingNetMode"] == 0 and f["uwb_4G_on"] == 0
    for name in RUN_MESSAGE_FIELDS:
        assert f[name] == REPORTED[name], name
    # The channel state is read anew for every run message and kept in the store.
    assert str(f["uwb_ch_busy"]) == board.uci_get("uwb_ch_busy")


def test_end_device_command_has_no_reply(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    # CODE 0x62 has no reply.
    platform.expect_no_reply("outer", codec.CODE_ACK_TERMINAL, codec.ack_terminal_payload(b"\x01\x02\x03"))


def _after_a_data_heartbeat(platform):
    """Right after a data heartbeat: with a 10 s period the next is far off."""
    quiet_link(platform, "data")
    platform.records.wait(kind="heartbeat", server="data", since=platform.records.mark(), timeout=15)


def test_a_reply_that_cannot_be_sent_is_sent_again_on_the_reopened_link(board, platform, heartbeat):
    zor = start_zor_for_commands(board, platform, heartbeat_s=10, AESEncryptEnableValue=2)
    platform.wait_keyed("data", timeout=30)
    old = platform.link("data")
    old_id = heart_conn_id(platform, "data", old.id)
    _after_a_data_heartbeat(platform)
    # The command arrives, then the link is reset: the reply's send fails. A
    # command that writes many settings replies long after the reset is in.
    name, code, payload, expected, _ = CASES[0]
    since = platform.records.mark()
    platform.faults("data").reset_after_next = {"command"}
    platform.send_command("data", code, payload, link=old)
    reply, _ = resent_on_reopened_link(platform, "data", old, since, "reply", timeout=40,
                                       where=lambda e: e.frame.code == code)
    assert reply.frame.problems == []
    assert reply.frame.payload == expected, name
    # Written before the key exchange: the old link's connection ID, under the new key.
    assert reply.frame.conn_id == old_id and reply.frame.key_used == "session"
    zor.wait_for_output(r"\]Through sned Error datas: ", timeout=5)
    zor.wait_for_output(r"\]Through After Reinit send datas:  ", timeout=5)


def test_a_heart_address_reply_sent_only_at_the_second_attempt_moves_no_link(board, platform, heartbeat):
    zor = start_zor_for_commands(board, platform, heartbeat_s=10)
    platform.wait_keyed("data", timeout=30)
    _after_a_data_heartbeat(platform)
    # The addresses the links already use: a move would show as new key requests.
    payload = codec.heart_address_payload("127.0.0.1", platform.port("outer"), "127.0.0.1", platform.port("inner"))
    since = platform.records.mark()
    platform.faults("data").reset_after_next = {"command"}
    old = platform.send_command("data", codec.CODE_HEART_ADDRESS, payload)
    reply, _ = resent_on_reopened_link(platform, "data", old, since, "reply", timeout=30,
                                       where=lambda e: e.frame.code == codec.CODE_HEART_ADDRESS)
    assert reply.frame.payload == b"\x01" + payload
    zor.wait_for_output(r"\]Through sned Error datas: ", timeout=5)
    zor.wait_for_output(r"\]Through After Reinit send datas:  ", timeout=5)
    # The receive thread works one frame after the other: once the next reply
    # is in, a move would have been made.
    platform.command("data", codec.CODE_UWB_STATUS, b"", timeout=15)
    assert platform.records.count(kind="key_request", server=("outer", "inner"), since=since) == 0
    # One reopen of the data link, and the reply on it once.
    assert platform.records.count(kind="key_request", server="data", since=since) == 1
    assert platform.records.count(kind="reply", server="data", since=since,
                                  where=lambda e: e.frame.code == codec.CODE_HEART_ADDRESS) == 1


def test_multi_terminal_parameters_are_kept_in_their_file_with_its_md5(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    sent = {2: b"\x0A\x0B\x0C", 14: bytes(range(1, 31))}
    for dev_type, data in sent.items():
        platform.expect_reply("outer", codec.CODE_CONFIG_MULTI_TERMINAL_PARAM,
                              codec.multi_terminal_payload(dev_type, data),
                              codec.expected_reply(codec.CODE_CONFIG_MULTI_TERMINAL_PARAM), timeout=15)
    with open(os.path.join(board.INSTALL_DIR, "device_param.bin"), "rb") as f:
        stored = f.read()
    assert len(stored) == 556
    assert stored[540:] == hashlib.md5(stored[:540]).digest()
    for dev_type in range(15):
        rec = stored[36 * dev_type:36 * (dev_type + 1)]
        if dev_type in sent:
            data = sent[dev_type]
            # config_state, dev_type little-endian as it lies in memory, len, data
            assert rec[0] == 1 and rec[1:5] == struct.pack("<I", dev_type) and rec[5] == len(data)
            assert rec[6:6 + len(data)] == data and rec[6 + len(data):] == bytes(30 - len(data))
        else:
            assert rec == bytes(36), dev_type


def test_no_reply_to_a_wrong_subcode_or_version(board, platform, heartbeat):
    zor = start_zor_for_commands(board, platform)
    platform.expect_no_reply("outer", codec.CODE_CONFIG_WIFI, b"\x01", subcode=1)
    platform.expect_no_reply("outer", codec.CODE_CONFIG_WIFI, b"\x01", prot_version=3)
    zor.wait_for_output(r"\]Uknow prot_version = 3\r\n", timeout=5)


def test_aes_command_switches_the_mode_of_its_own_reply(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    on = platform.command("outer", codec.CODE_CONFIG_AES, b"\xF0", timeout=15)
    assert on.mode == 2 and len(on.plain) == 30
    assert board.uci_get("AESEncryptEnableValue") == "2"
    off = platform.command("outer", codec.CODE_CONFIG_AES, b"\xF1", timeout=15)
    assert off.mode == 0 and len(off.plain) == 30
    assert board.uci_get("AESEncryptEnableValue") == "0"


def test_reboot_command_is_answered(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    platform.expect_reply("outer", codec.CODE_AP_REBOOT, b"", codec.expected_reply(codec.CODE_AP_REBOOT), timeout=15)


def test_wifi_command_switches_wifi(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    for value, word in ((b"\x01", "up"), (b"\x00", "down")):
        since = time.time()
        platform.expect_reply("outer", codec.CODE_CONFIG_WIFI, value, b"\x01", timeout=15)
        board.wait_for_call("wifi", [word], since=since, timeout=10)
        assert board.uci_get("uwb_wifi_switch") == str(value[0])
