"""zor against the platform peer: the platform's commands through the real
receive path (peer -> link -> decrypt -> dispatch -> reply on the same link),
one command code after the other on one link."""
import time

import pytest

from peers import platform_codec as codec
from zor_setup import heart_conn_id, start_zor_for_commands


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


def test_status_reply_and_end_device_command(board, platform, heartbeat):
    start_zor_for_commands(board, platform)
    reply = platform.command("outer", codec.CODE_UWB_STATUS, b"", timeout=15)
    assert reply.kind == "status_reply" and reply.problems == []
    assert reply.fields["uwb_send_ip_sniffer"] == "127.0.0.1"
    assert reply.fields["uwb_send_port_sniffer"] == platform.port("data")
    assert len(reply.plain) == 70 + len("127.0.0.1")
    # CODE 0x62 has no reply.
    platform.expect_no_reply("outer", codec.CODE_ACK_TERMINAL, codec.ack_terminal_payload(b"\x01\x02\x03"))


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
