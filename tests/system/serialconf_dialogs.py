"""The console's configuration dialogs as a table of cases.

A case is one pass through a menu entry: what the tool shows and what the
technician types, question by question, then the tool's closing lines, the
frames the radio module receives (written here from the module's command
set) and whether the save command follows. Every byte the tool prints from
the menu choice to the continue question is checked, so a refusal that asks
the wrong question, a missing or extra line, or a save that should not be
there all fail the case.

Cases run one after the other in one serialconf session where the dialogs do
not depend on each other's state; the test files pick the module (its band,
its communication mode, whether it answers writes) and the cases."""
from serialconf_console import CONTINUE, MENU_PROMPT, SAVE_FRAME, SAVED, STAR

P = "|  "
LOOP_QUESTION = "|  是否需要继续配置白名单？是（y）/否（n）:"
SAVE_FAILED = "|  保存配置失败！ ret = -80\n" + STAR + "\n"
G_DONE = "|  配置成功!\n" + STAR + "\n"


def g_failed(code):
    return "|  配置失败！ ret = %d\n" % code + STAR + "\n"


def frame(first, *payload):
    """[first][payload][8-bit sum of everything before it]."""
    data = bytes([first, *payload])
    return data + bytes([sum(data) & 0xFF])


def g(code, *payload):
    return frame(0x67, code, *payload)


def be16(v):
    return [v >> 8 & 0xFF, v & 0xFF]


class Case:
    def __init__(self, entry, talk, end, frames, saved, name=""):
        self.entry = entry
        self.talk = talk        # [(text shown, answer typed)]
        self.end = end          # shown after the last answer, before the save line
        self.frames = frames    # what the module receives, the save frame not included
        self.saved = saved
        self.name = name

    def __repr__(self):
        return "Case(%d %s)" % (self.entry, self.name)


def ask(prompt, refusal, answers):
    """One question asked until accepted: the prompt, then refusal + prompt for each answer after a refused one."""
    talk = [(prompt, answers[0])]
    for a in answers[1:]:
        talk.append((refusal + prompt, a))
    return talk


class Session:
    """One serialconf session at the menu prompt, with its module."""

    def __init__(self, console, module, save_text=SAVED):
        self.c = console
        self.module = module
        self.save_text = save_text

    def next_is(self, text, what):
        before = self.c.expect(text)
        assert before == "", "%s: unexpected %r before %r" % (what, before, text)

    def run(self, case):
        what = repr(case)
        start = len(self.module.received())
        self.c.line(str(case.entry))
        for shown, typed in case.talk:
            self.next_is(shown, what)
            self.c.line(typed)
        self.next_is(case.end + (self.save_text if case.saved else "") + CONTINUE, what)
        got = self.module.received()[start:]
        want = case.frames + ([SAVE_FRAME] if case.saved else [])
        assert got == want, "%s: the module got %s, not %s" % (what, [f.hex() for f in got], [f.hex() for f in want])
        self.c.line("y")
        self.c.expect(MENU_PROMPT)

    def run_all(self, cases):
        for case in cases:
            self.run(case)


# ---------------------------------------------------------------- one-question dialogs

class Number:
    """A one-question dialog with a number answer in lo..hi, sent by write command w."""

    def __init__(self, entry, prompt, refusal, label, lo, hi, w, encode=lambda v: [v & 0xFF], fail=None):
        self.entry, self.lo, self.hi, self.w, self.encode, self.fail = entry, lo, hi, w, encode, fail
        self.prompt, self.refusal, self.label = P + prompt, P + refusal + "\n", P + label

    def case(self, answers, value, ok=True):
        end = self.label + str(value) + (" 成功！\n" if ok else " 失败!ret = %d\n" % self.fail)
        return Case(self.entry, ask(self.prompt, self.refusal, answers + [str(value)]), end,
                    [frame(self.w, *self.encode(value))], ok, "%s" % value)

    def cases(self):
        """Both ends of the range, and what lies just outside it or is no number at all."""
        return [self.case([str(self.lo - 1), "abc", str(self.hi + 1)], self.hi), self.case([], self.lo)]

    def failed(self):
        return self.case([], self.hi, ok=False)


class Choice:
    """A one-question dialog with a character answer; choices maps the character to the value sent."""

    def __init__(self, entry, prompt, refusal, label, choices, w, fail, always_saved=False):
        self.entry, self.choices, self.w, self.fail, self.always_saved = entry, choices, w, fail, always_saved
        self.prompt, self.refusal, self.label = P + prompt, P + refusal + "\n", P + label

    def case(self, answers, typed, ok=True):
        value = self.choices[typed]
        end = self.label + str(value) + (" 成功！\n" if ok else " 失败!ret = %d\n" % self.fail)
        saved = ok or self.always_saved
        return Case(self.entry, ask(self.prompt, self.refusal, answers + [typed]), end,
                    [frame(self.w, value)], saved, typed)

    def cases(self, refused):
        typed = list(self.choices)
        return [self.case(refused, typed[0])] + [self.case([], t) for t in typed[1:]]

    def failed(self):
        return self.case([], list(self.choices)[-1], ok=False)


NUMBERS = [
    Number(1, "输入基站编号(范围：1-255)：", "输入的基站编号超出了范围，请重新输入！", "配置基站编号：", 1, 255, 0x46, fail=-44),
    Number(6, "输入小区编号高位(范围：1-255)：", "配置小区编号高位超出了范围，请重新输入！", "配置小区编号高位：", 1, 255, 0x5C,
           fail=-64),
    Number(7, "输入小区编号低位(范围：1-255)：", "配置小区编号低位超出了范围，请重新输入！", "配置小区编号低位：", 1, 255, 0x5E,
           fail=-68),
    Number(9, "输入GPS运动上报间隔（范围：0-65535 单位/s）：", "配置GPS运动上报间隔超出了范围，请重新输入！",
           "配置GPS运动上报间隔：", 0, 65535, 0x74, be16, fail=-106),
    Number(10, "输入GPS休眠上报间隔（范围：1-65535 单位/s）：", "配置GPS休眠上报间隔超出了范围，请重新输入！",
           "配置GPS休眠上报间隔：", 1, 65535, 0x76, be16, fail=-110),
    Number(14, "输入自检间隔(单位为分钟，范围：1-65535)：", "配置基站自检间隔超出了范围，请重新输入！", "配置基站自检间隔：",
           1, 65535, 0x7A, be16, fail=-118),
    Number(18, "输入发送功率等级(范围：1-3)：", "输入的发送功率等级范围错误，请重新输入！", "配置发送功率等级：", 1, 3, 0x84,
           fail=-118),
    Number(20, "输入基站编号高位(范围：0-255)：", "输入的基站编号高位超出了范围，请重新输入！", "配置基站编号高位：", 0, 255,
           0x88, fail=-44),
    Number(21, "输入同步广播间隔(范围：1-255)：", "输入的同步广播间隔超出了范围，请重新输入！", "配置同步广播间隔：", 1, 255,
           0x8A, fail=-128),
    Number(22, "输入同步广播频点(范围：470-510)：", "输入的同步广播频点超出了范围，请重新输入！", "配置同步广播频点：", 470, 510,
           0x8C, lambda v: [v - 400], fail=-128),
    Number(23, "输入同步广播偏移量(范围：0-65535)：", "输入的同步广播偏移量超出了范围，请重新输入！", "配置同步广播偏移量：",
           0, 65535, 0x8E, be16, fail=-128),
    Number(24, "输入PublicPingSlot周期(范围：0-255)：", "输入的PublicPingSlot周期超出了范围，请重新输入！",
           "配置PublicPingSlot周期：", 0, 255, 0x90, fail=-128),
    Number(25, "输入功耗模式(标准模式：0   太阳模式：1  低功耗模式：2)：", "输入的功耗模式超出了范围，请重新输入！",
           "配置功耗模式：", 0, 2, 0x92, fail=-128),
    Number(27, "输入RxDelay(范围：0-255)：", "输入的RxDelay超出了范围，请重新输入！", "配置RxDelay：", 0, 255, 0x96,
           fail=-128),
    Number(28, "输入UUIDVersion(范围：0-7)：", "输入的UUIDVersion超出了范围，请重新输入！", "配置UUIDVersion：", 0, 7, 0x98,
           fail=-128),
    Number(30, "输入导向广播功率值(范围：0-22)：", "输入的导向广播功率值超出了范围，请重新输入！", "配置导向广播功率值：", 0, 22,
           0xA0, fail=-138),
    Number(32, "输入通道切换阈值(范围：-128～0)：", "输入的通道切换阈值超出了范围，请重新输入！", "配置通道切换阈值：", -128, 0,
           0xA2, fail=-138),
]

GPS_ON_OFF = Choice(8, "输入GPS开（1）/关（0）：", "配置GPS开/关输入超出了范围，请重新输入！", "配置GPS开/关：",
                    {"1": 1, "0": 0}, 0x68, -102)
STATION_STATUS = Choice(11, "输入配置基站状态(范围：0-3)：", "配置基站状态超出了范围，请重新输入！", "配置基站状态：",
                        {"3": 3, "0": 0, "1": 1, "2": 2}, 0x78, -114, always_saved=True)
POWER_ADAPTIVE = Choice(26, "是否需要开启基站功率自适应？(y/n)：", "输入的基站功率自适应超出了范围，请重新输入！",
                        "配置基站功率自适应：", {"y": 1, "Y": 1, "n": 0, "N": 0}, 0x94, -128)


def one_question_cases():
    cases = []
    for n in NUMBERS:
        cases += n.cases()
    cases += GPS_ON_OFF.cases(["2", "x"])
    cases += STATION_STATUS.cases(["4", "a"])
    cases += POWER_ADAPTIVE.cases(["1", "x"])
    return cases


def one_question_failures():
    return [n.failed() for n in NUMBERS] + [c.failed() for c in (GPS_ON_OFF, STATION_STATUS, POWER_ADAPTIVE)]


# ---------------------------------------------------------------- CW test (never saved)

CW_PROMPT = "|  输入需要测试CW的通道号(1/2)："
CW_REFUSAL = "|  输入的通道号超出了范围，请重新输入！\n"


def cw_case(answers, channel, fail=None):
    end = "|  开启通道：%d CW  测试" % channel + ("成功！\n" if fail is None else "失败!ret = %d\n" % fail)
    return Case(29, ask(CW_PROMPT, CW_REFUSAL, answers + [str(channel)]), end, [g(0xD0 + channel)], False, "CW")


def cw_cases():
    return [cw_case(["3", "0", "abc"], 2), cw_case([], 1)]


# ---------------------------------------------------------------- frequencies by band

BANDS = {
    # band: (centre lo, hi, directed lo, hi, base)
    "@": (430, 441, 415, 455, 400),
    "B": (920, 929, 919, 929, 850),
    "other": (470, 520, 470, 520, 400),
}
C1_REFUSAL = "|  输入的中心频点1超出了范围，或者和中心频点2相等，请重新输入！\n"
C2_REFUSAL = "|  输入的中心频点2超出了范围，或者和中心频点1相等，请重新输入！\n"


def centre_cases(band):
    """Entries 3 and 4 in turn: each refuses the other's value as well as the band's outside."""
    lo, hi, _, _, base = BANDS[band]
    p1 = "|  输入中心频点1（范围：%d-%d）：" % (lo, hi)
    p2 = "|  输入中心频点2（范围：%d-%d）：" % (lo, hi)
    # The '@' module's entry 4 shows each number it read in front of what follows.
    def echo(answer):
        return answer if band == "@" and answer.lstrip("-").isdigit() else ""

    def c1(answers, value):
        return Case(3, ask(p1, C1_REFUSAL, answers + [str(value)]), "|  配置中心频点1：%d 成功！\n" % value,
                    [frame(0x4E, value - base)], True, "centre 1 %d" % value)

    def c2(refused, value):
        talk, shown = [], p2
        for a in refused:
            talk.append((shown, a))
            shown = echo(a) + C2_REFUSAL + p2
        talk.append((shown, str(value)))
        return Case(4, talk, echo(str(value)) + "|  配置中心频点2：%d 成功！\n" % value, [frame(0x62, value - base)],
                    True, "centre 2 %d" % value)

    return [
        c1([str(lo - 1), "abc", str(hi + 1)], hi),
        c2([str(hi), str(hi + 1), "abc", str(lo - 1)], lo),   # hi is centre 1's value now
        c1([str(lo)], lo + 1),                                # lo is centre 2's value now
    ]


D1_REFUSAL = "|  输入的导向广播1超出了范围，请重新输入！ \n"
D2_REFUSAL = "|  输入的导向广播2超出了范围或者和导向广播频点1相等，请重新输入！\n"


def directed_case(band, f1_answers, f1, f2_answers, f2, fail=None):
    _, _, lo, hi, base = BANDS[band]
    p1 = "|  输入导向广播频点1(范围：%d-%d)：" % (lo, hi)
    p2 = "|  输入导向广播频点2(范围：%d-%d)：" % (lo, hi)
    talk = ask(p1, D1_REFUSAL, f1_answers + [str(f1)]) + ask(p2, D2_REFUSAL, f2_answers + [str(f2)])
    if fail is None:
        end = "|  配置导向广播频点1：%d  导向广播频点2： %d 成功！\n" % (f1, f2)
    else:
        end = "|  配置导向广播频点1：%d  导向广播频点2：%d 失败!ret = %d\n" % (f1, f2, fail)
    return Case(5, talk, end, [frame(0x56, f1 - base, f2 - base)], fail is None, "directed %d %d" % (f1, f2))


def directed_cases(band):
    _, _, lo, hi, _ = BANDS[band]
    # A second frequency equal to the first asks only the second again.
    return [directed_case(band, [str(lo - 1), "abc", str(hi + 1)], lo, [str(lo), str(hi + 1), "abc"], hi),
            directed_case(band, [], hi, [str(hi)], lo)]


# ---------------------------------------------------------------- coverage (entry 2)

def coverage_case(large, refused, word, frames, fail=None):
    prompt = "|  输入覆盖范围（S  M  L）：" if large else "|  输入覆盖范围（XS  S  M）："
    talk = [(prompt, refused[0] if refused else word)]
    for prev, a in zip(refused, refused[1:] + [word]):
        talk.append(("|  配置覆盖范围：%s 超出了范围，请重新输入！\n" % prev + prompt, a))
    end = "|  配置覆盖范围：" + word + (" 成功！\n" if fail is None else " 失败!ret = %d\n" % fail)
    return Case(2, talk, end, frames, fail is None, word)


def coverage_cases(large):
    if large:
        return [coverage_case(True, ["XS", "s"], "L", [frame(0x9C, 1), frame(0x4C, 11)]),
                coverage_case(True, [], "S", [frame(0x9C, 2), frame(0x4C, 7)]),
                coverage_case(True, [], "M", [frame(0x9C, 0), frame(0x4C, 10)])]
    return [coverage_case(False, ["s", "L"], "XS", [frame(0x58, 3)]),
            coverage_case(False, [], "S", [frame(0x58, 2), frame(0x4C, 7)]),
            coverage_case(False, [], "M", [frame(0x58, 2), frame(0x4C, 9)])]


# ---------------------------------------------------------------- class-node parameters (entry 12)

ALARM_LINE = "|  报警标志位功能-->关闭报警：0，打开一键报警：1，打开防拆报警：2，两者都打开：3\n"
LED_LINE = "|  指示灯功能-->关闭指示灯功能：0，打开通信指示灯：1，打开电量不足指示灯：2，两者都打开：3\n"


def class_case(cls, count, moving, resting, alarm, led, refused=None, fail=None):
    """refused: answers refused before each step's accepted one (six lists)."""
    refused = refused or [[]] * 6
    talk = (ask("|  输入组类(A  B  C)：", "|  输入组类超出了范围, 请重新输入！\n", refused[0] + [cls])
            + ask("|  输入最大上报数量(范围：1-7)：", "|  输入最大上报数量超出了范围, 请重新输入！\n",
                  refused[1] + [str(count)])
            + ask("|  输入运动上报间隔（1-65535）：", "|  输入运动上报间隔超出了范围, 请重新输入！\n",
                  refused[2] + [str(moving)])
            + ask("|  输入休眠上报间隔（1-65535）：", "|  输入休眠上报间隔超出了范围, 请重新输入！\n",
                  refused[3] + [str(resting)])
            + ask(ALARM_LINE + "|  输入报警标志位：", "|  输入报警标志位超出了范围, 请重新输入！\n",
                  refused[4] + [str(alarm)])
            + ask(LED_LINE + "|  输入指示灯功能：", "|  输入LED指示灯功能超出了范围, 请重新输入！\n",
                  refused[5] + [str(led)]))
    block = bytes([" ABC".index(cls) - 1, count, *be16(moving), *be16(resting), alarm, 0, led])
    end = "|  配置%s类节点参数：%s" % (cls, block.hex().upper()) + (" 成功！\n" if fail is None else
                                                               " 失败!ret = %d\n" % fail)
    return Case(12, talk, end, [frame(0x60, *block)], fail is None, "class " + cls)


def class_cases():
    return [class_case("B", 3, 10, 600, 2, 1,
                       refused=[["a", "D"], ["0", "8"], ["0", "abc", "65536"], ["0", "-1"], ["4"], ["4", "x"]]),
            class_case("A", 1, 65535, 1, 0, 3),
            class_case("C", 7, 1, 65535, 3, 0)]


# ---------------------------------------------------------------- whitelist (entry 13)

WL_CHOICE = "|  选择操作白名单功能（添加/修改：1，删除：0）:"
WL_CHOICE_REFUSAL = "|  选择功能超出了范围,请重新输入！\n"
WL_SLOT = "|  输入UUID编号（范围：1-10）："
WL_SLOT_REFUSAL = "|  输入UUID编号超出了范围, 请重新输入！\n"
WL_DELETE_REFUSAL = "|  输入UUID编号超出了范围或者该编号的Beacon白名单已经删除了, 请重新输入！\n"
WL_UUID = "|  输入UUID（16个Bytes）："
WL_UUID_REFUSAL = "|  输入UUID错误,可能长度不够16 Byte,请检查并重新输入！\n"
WL_MAJOR = "|  输入Major（范围：0-65535）:"
WL_MINOR_START = "|  输入Minor_Start（范围：0-65535）:"
WL_MINOR_END = "|  输入Minor_End（范围：0-65535）:"


def entry_bytes(slot_index, uuid, major, minor_start, minor_end, flag):
    return bytes([slot_index]) + bytes.fromhex(uuid) + bytes(be16(major) + be16(minor_start) + be16(minor_end) + [flag])


# What a module reports for whitelist slot 3 at start: the entry that deleting slot 3 sends back.
SLOT3 = entry_bytes(2, "0102030405060708090a0b0c0d0e0f10", 258, 3, 4, 1)


def whitelist_add(slot, uuid, major, minor_start, minor_end, refused=None, loop="n", fail=None):
    refused = refused or [[]] * 6
    talk = (ask(WL_CHOICE, WL_CHOICE_REFUSAL, refused[0] + ["1"])
            + ask(WL_SLOT, WL_SLOT_REFUSAL, refused[1] + [str(slot)])
            + ask(WL_UUID, WL_UUID_REFUSAL, refused[2] + [uuid])
            + ask(WL_MAJOR, "|  输入Major超出了范围,请重新输入！\n", refused[3] + [str(major)])
            + ask(WL_MINOR_START, "|  输入Minor_Start超出了范围,请重新输入！\n", refused[4] + [str(minor_start)])
            + ask(WL_MINOR_END, "|  输入Minor_End超出了范围,请重新输入！\n", refused[5] + [str(minor_end)]))
    line = "|  配置白名单：%d_%s_%d_%d_%d_1" % (slot, uuid.upper(), major, minor_start, minor_end)
    line += " 成功！\n" if fail is None else " 失败!ret = %d\n" % fail
    talk.append((line + LOOP_QUESTION, loop))
    return Case(13, talk, "", [frame(0x64, *entry_bytes(slot - 1, uuid, major, minor_start, minor_end, 1))],
                fail is None, "add %d" % slot)


def whitelist_delete(entry, refused=(), fail=None):
    """entry: the 24 bytes the module reported for the slot at start."""
    slot = entry[0] + 1
    talk = ask(WL_CHOICE, WL_CHOICE_REFUSAL, ["0"]) + ask(WL_SLOT, WL_DELETE_REFUSAL, list(refused) + [str(slot)])
    line = "|  删除白名单：%d_%s_%d_%d_%d_0" % (slot, entry[1:17].hex().upper(), entry[17] << 8 | entry[18],
                                               entry[19] << 8 | entry[20], entry[21] << 8 | entry[22])
    line += " 成功！ \n" if fail is None else " 失败!ret = %d\n" % fail
    talk.append((line + LOOP_QUESTION, "n"))
    deleted = entry[:23] + b"\x00"
    return Case(13, talk, "", [frame(0x64, *deleted)], fail is None, "delete %d" % slot)


def whitelist_left(refused=()):
    """The delete path left with an empty answer: nothing is written, nothing saved."""
    talk = ask(WL_CHOICE, WL_CHOICE_REFUSAL, ["0"]) + ask(WL_SLOT, WL_DELETE_REFUSAL, list(refused) + [""])
    talk.append((LOOP_QUESTION, "n"))
    return Case(13, talk, "", [], False, "delete left")


# ---------------------------------------------------------------- module switches (entries 15, 16)

ON_OFF_LINES = ("|  说明：   0：关闭激活入网模式   1：开启激活入网模式;\n"
                "|           2：关闭网络覆盖模式   3：开启网络覆盖模式;\n"
                "|           4：关闭无线通信功能   5：开启无线通信功能;\n")
ON_OFF_TEXTS = ["关闭激活入网模式", "开启激活入网模式", "关闭网络覆盖模式", "开启网络覆盖模式", "关闭无线通信功能",
                "开启无线通信功能"]
SWITCH_REFUSAL = "|  输入的功能编号超出了范围，请重新输入！\n"


def on_off_case(choice, refused=(), fail=None):
    prompt = ON_OFF_LINES + "|  输入功能编号(范围：0-5)："
    done = G_DONE if fail is None else g_failed(fail)
    end = done + P + ON_OFF_TEXTS[choice] + ("成功！\n" if fail is None else "失败！\n")
    return Case(15, ask(prompt, SWITCH_REFUSAL, list(refused) + [str(choice)]), end, [g(0x47, choice)], False,
                "on/off %d" % choice)


def logout_case(choice, refused=(), fail=None):
    prompt = "|  说明：  0：关闭注销出网功能    1：开启注销出网功能\n|  输入功能编号："
    done = G_DONE if fail is None else g_failed(fail)
    end = done + P + ["关闭", "开启"][choice] + "注销出网功能" + ("成功！\n" if fail is None else "失败！\n")
    return Case(16, ask(prompt, SWITCH_REFUSAL, list(refused) + [str(choice)]), end, [g(0x48, choice)], False,
                "logout %d" % choice)


def switch_cases():
    return ([on_off_case(0, ["6", "x"])] + [on_off_case(c) for c in range(1, 6)]
            + [logout_case(0, ["2"]), logout_case(1)])


# ---------------------------------------------------------------- device support (entry 19)

SUPPORT_REFUSAL = "|  输入错误，请重新输入！\n"


def support_case(model, battery, channels, g4, refused=None, fail=None):
    refused = refused or [[]] * 4
    talk = (ask("|  输入配置型号 ZOR1P输入1  ZOR2P输入2：", SUPPORT_REFUSAL, refused[0] + [str(model)])
            + ask("|  是否需要支持备用电池（y/n）：", SUPPORT_REFUSAL, refused[1] + [battery])
            + ask("|  输入支持的设备通道数 2/4（每路有2个通道）：", SUPPORT_REFUSAL, refused[2] + [str(channels)])
            + ask("|  是否需要支持4G功能（y/n）：", SUPPORT_REFUSAL, refused[3] + [g4]))
    block = [model, int(battery in "yY"), channels, int(g4 in "yY")]
    end = "|  配置设备支持功能成功！\n" if fail is None else "|  配置设备支持功能失败!ret = %d\n" % fail
    return Case(19, talk, end, [frame(0x86, *block)], fail is None, "support %s" % block)


def support_cases():
    return [support_case(2, "Y", 4, "n", refused=[["3", "abc", "0"], ["x", "1"], ["3", "1", "5"], ["2"]]),
            support_case(1, "n", 2, "y"),
            support_case(1, "N", 4, "Y")]


# ---------------------------------------------------------------- minimum report intervals (entry 31)

def intervals_case(sf7, sf10, sf11, refused=None, fail=None):
    refused = refused or [[]] * 3
    talk = (ask("|  输入SF7的最小上报间隔(范围：2-255)：", "|  输入的SF7的最小上报间隔超出了范围，请重新输入！\n",
                refused[0] + [str(sf7)])
            + ask("|  输入SF10的最小上报间隔(范围:8-255)", "|  输入的SF10的最小上报间隔超出了范围，请重新输入！\n",
                  refused[1] + [str(sf10)])
            # The SF11 question comes again without a message.
            + ask("|  输入SF11的最小上报间隔(范围:8-255)", "", refused[2] + [str(sf11)]))
    end = "|  配置最小上报间隔：%02X%02X%02X" % (sf7, sf10, sf11) + (" 成功！\n" if fail is None else
                                                                 " 失败!ret = %d\n" % fail)
    return Case(31, talk, end, [frame(0x9E, sf7, sf10, sf11)], fail is None, "intervals")


def intervals_cases():
    return [intervals_case(2, 255, 8, refused=[["1", "abc", "256"], ["7", "256"], ["7", "abc", "256"]]),
            intervals_case(255, 8, 255)]
