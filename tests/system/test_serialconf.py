"""serialconf on the device sandbox's console: login, channel choice, the
start-up read-back and its table, the menu, and the tool's endings. The
dialogs have their own table of cases (test_serialconf_dialogs.py)."""
import os

import pytest

from serialconf_console import (CHANNEL, CONTINUE, HEADER_FIRST, LOCKOUT, MENU_PROMPT, PASSWD_FILE,  # noqa: F401
                                PASSWORD, STAR, attach_module, console, device, enter_menu,
                                make_hash, module, write_hash, wrong_line)


def test_login_read_back_display_entry_and_exit(board, module, console):
    c = console()
    c.expect("Version:  1.2")
    # Key 8 empties what was typed so far.
    c.login("wrong" + "\x08" + PASSWORD)
    c.expect(CHANNEL)
    c.line("m")
    c.expect("|  选择的是主路设备\n")
    c.expect("基站当前参数如下：")
    table = c.expect(MENU_PROMPT)
    assert "主路设备 基站/网关版本号：420102" in "".join(c.log)
    assert "(1). 基站编号：-------------------------->   1\n" in table
    assert "(3). 中心频点1：------------------------->   925\n" in table   # 75 + 850 on a 'B' module
    assert "(2). 覆盖范围：-------------------------->   M\n" in table      # mode 2, SF 9
    assert "(10).GPS运动定位间隔：------------------->   300\n" in table
    assert "(28).大覆盖通道切换阈值：---------------->   -100\n" in table
    assert "(24).基站支持功能：---------------------->   ZOR1P，支持备用电源，支持主路设备和从路设备，不支持4G功能" in table
    assert "|(30).B类节点参数-> 最大上报数量：3 运动上报间隔：10  休眠上报间隔：600  报警标志位：2 (打开防拆报警功能)" in table
    assert "(32).Beacon" not in table
    assert "（32）" not in table and "(32) .配置通道切换阈值" in table
    assert [x.prog for x in device.calls()].count("kill_all.sh") == 1
    assert device.calls("kill_all.sh")[0].cwd == device.INSTALL_DIR
    assert device.gpio_read(5) == "1"
    assert PASSWORD not in c.seen()

    # Entry 1: out of range twice, then accepted, written and saved.
    before = len(module.received())
    c.line("1")
    c.expect("|  输入基站编号(范围：1-255)：")
    c.line("256")
    c.expect("|  输入的基站编号超出了范围，请重新输入！\n")
    c.line("abc")
    c.expect("|  输入的基站编号超出了范围，请重新输入！\n")
    c.line("255")
    c.expect("|  配置基站编号：255 成功！\n")
    c.expect("|  保存配置成功!\n" + STAR + "\n")
    c.expect(CONTINUE)
    assert module.received()[before:] == [b"\x46\xff\x45", b"\xff\xff"]
    assert module.values[0x46] == 255

    c.line("x")
    c.expect("|  输入错误，请输入 y 或者 n .")
    c.expect(CONTINUE)
    c.line("n")
    c.expect("(1). 基站编号：-------------------------->   255\n")
    c.expect("退出成功！！！")
    assert c.ended() == 0


def test_three_wrong_passwords_end_the_tool_without_touching_the_module(board, module, console):
    c = console()
    c.login("nope")
    c.expect(wrong_line(1))
    c.keys("\x7f" + PASSWORD + "\r")  # 127 is a character, not an erase
    c.expect(wrong_line(2))
    c.keys("x" * 25)  # the 21st key ends the entry
    c.expect(wrong_line(3))
    c.expect(LOCKOUT + "\n" + STAR + "\n")
    assert c.ended() == 0
    assert module.received() == []
    # A failed login leaves the gateway running.
    assert device.calls("kill_all.sh") == []


def test_correct_password_at_the_third_try_opens_the_tool(board, module, console):
    c = console()
    c.login("a")
    c.expect(wrong_line(1))
    c.keys("b\r")
    c.expect(wrong_line(2))
    assert device.calls("kill_all.sh") == []
    c.keys(PASSWORD + "\r")
    c.expect(CHANNEL)
    assert len(device.calls("kill_all.sh")) == 1


@pytest.mark.parametrize("content", [None, "", "$6$abc$tooshort\n", PASSWORD + "\n", "$5$salt$" + "a" * 43 + "\n",
                                     "HASH\nHASH\n"])
def test_missing_or_malformed_hash_file_refuses_every_login(board, module, console, content):
    if content is None:
        os.unlink(PASSWD_FILE) if os.path.exists(PASSWD_FILE) else None
    else:
        write_hash(content.replace("HASH", make_hash()))
    c = console()
    for n in (1, 2, 3):
        if n == 1:
            c.login()
        else:
            c.keys(PASSWORD + "\r")
        c.expect(wrong_line(n))
    c.expect(LOCKOUT)
    assert c.ended() == 0
    assert module.received() == []
    assert device.calls("kill_all.sh") == []


def test_input_that_is_no_terminal_fails_every_key(board, module, console):
    prog = board.start([board.build_path("serialconf", "serialconf")], name="serialconf")
    assert prog.wait(15) == 0
    out = prog.output()
    for n in (1, 2, 3):
        assert wrong_line(n) in out
    assert LOCKOUT in out
    assert module.received() == []
    assert device.calls("kill_all.sh") == []


def test_menu_numbers_out_of_range_save_and_exit(board, module, console):
    c = console()
    enter_menu(c)
    for entry in ("0", "-3", "36", "word"):
        c.line(entry)
        c.expect("你输入的功能编号不在 1 -- 35 之内，请重新输入！")
        c.expect(MENU_PROMPT)
    c.line("35")
    c.expect(CONTINUE)
    c.line("yes")
    c.expect(MENU_PROMPT)
    saves = module.saves
    c.line("17")
    c.expect("|  保存配置成功!")
    assert c.ended() == 0
    assert module.saves == saves + 1
    assert "退出成功" not in c.seen()


def test_slave_channel_and_a_silent_module(board, console):
    module = attach_module(board, "ttyS2", mode="silent")
    c = console()
    c.login()
    c.expect(CHANNEL)
    c.line("q")
    c.expect("|  输入的设备通道错误，请重新输入！\n")
    c.expect(CHANNEL)
    c.line("S")
    c.expect("|  选择的是从路设备 \n")
    # The header clears the screen, so the slots that did not answer are
    # listed after it, above the table.
    assert "Beacon白名单失败" not in c.expect(HEADER_FIRST)
    failures = c.expect("基站当前参数如下：", timeout=30)
    assert [n for n in range(10) if "获取第 %d 条Beacon白名单失败！ret = -92\n" % n in failures] == list(range(10))
    table = c.expect(MENU_PROMPT)
    assert "从路设备 基站/网关版本号：000000" in "".join(c.log)
    assert "(3). 中心频点1：------------------------->   400\n" in table
    assert "(23).基站发送功率等级：------------------>   Error!" in table
    assert "(14).基站工作模式：---------------------->   默认值 0xFF 模式" in table
    assert module.received()[0] == b"gF\xad"
    # Entry 11 is saved even after its write failed.
    c.line("11")
    c.expect("|  输入配置基站状态(范围：0-3)：")
    c.line("4")
    c.expect("|  配置基站状态超出了范围，请重新输入！\n")
    c.line("3")
    c.expect("|  配置基站状态：3 失败!ret = -114\n")
    c.expect("|  保存配置失败！ ret = -80")
    c.expect(CONTINUE)
    assert module.received()[-2:] == [b"\x78\x03\x7b", b"\xff\xff"]


def test_coverage_of_a_large_coverage_module(board, console):
    module = attach_module(board, version=b"E\x01\x02\x03\x04\x05", values={0x9C: 2, 0x4C: 7})
    c = console()
    enter_menu(c)
    assert "主路设备 基站/网关版本号：450102030405" in c.seen()
    assert "(2). 覆盖范围：-------------------------->   4S\n" in c.seen()
    before = len(module.received())
    c.line("2")
    c.expect("|  输入覆盖范围（S  M  L）：")
    c.line("XS")
    c.expect("|  配置覆盖范围：XS 超出了范围，请重新输入！\n")
    c.line("L")
    c.expect("|  配置覆盖范围：L 成功！\n")
    c.expect("|  保存配置成功!")
    c.expect(CONTINUE)
    assert module.received()[before:] == [b"\x9c\x01\x9d", b"\x4c\x0b\x57", b"\xff\xff"]


def test_closed_console_ends_the_tool(board, module, console):
    c = console()
    enter_menu(c)
    before = len(module.received())
    c.line("1")
    c.expect("|  输入基站编号(范围：1-255)：")
    c.child.sendeof()
    assert c.ended() == 0
    assert module.received()[before:] == []


def test_a_port_that_does_not_open_is_reported_above_the_table(board, console):
    # No module: /dev/ttyS1 is not there.
    c = console()
    c.login()
    c.expect(CHANNEL)
    c.line("m")
    c.expect(HEADER_FIRST)
    failures = c.expect("基站当前参数如下：", timeout=30)
    assert "/dev/ttyS1: " in failures
    assert "<ERROR>\t<Zor Lora>\tOpen serial failed!" in failures
    assert "获取第 0 条Beacon白名单失败！ret = " in failures
    c.expect(MENU_PROMPT)
