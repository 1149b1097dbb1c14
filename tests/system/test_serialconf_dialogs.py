"""Every configuration dialog of serialconf, driven through the menu against
the radio module peer: refused answers (outside the range, next to it, not a
number), accepted ones at both ends of each range, the frames the module
receives and the save after each entry (see serialconf_dialogs.py)."""
import serialconf_dialogs as d
from serialconf_console import CONTINUE, SAVE_FRAME, SAVED, attach_module, console, enter_menu  # noqa: F401

UUID = "00112233445566778899aabbccddeeff"


def loop_again(first, second):
    """Two whitelist passes: "y" at the loop question saves the first (when it wrote) and asks again."""
    shown, answer = first.talk[-1]
    talk = first.talk[:-1] + [(shown, answer if answer.startswith("y") else "y")]
    prefix = SAVED if first.saved else ""
    talk += [(prefix + second.talk[0][0], second.talk[0][1])] + second.talk[1:]
    return d.Case(13, talk, second.end, first.frames + ([SAVE_FRAME] if first.saved else []) + second.frames,
                  second.saved, "%s, then %s" % (first.name, second.name))


def whitelist_cases():
    add = d.whitelist_add(10, UUID, 65535, 0, 258,
                          refused=[["2", "a"], ["0", "11", "abc"], ["0" * 31, "0" * 33, "g" * 32], ["abc", "65536"],
                                   ["-1"], ["abc"]])
    # "yes" counts as "y"; the "es" left in the line is the next pass's first, refused, choice.
    yes_then = d.whitelist_add(4, UUID.upper(), 0, 65535, 1, loop="yes")
    again = d.whitelist_add(1, "ffeeddccbbaa99887766554433221100", 1, 2, 3)
    again.talk[0] = (d.WL_CHOICE + d.WL_CHOICE_REFUSAL + d.WL_CHOICE, "1")
    return [
        add,
        loop_again(yes_then, again),
        loop_again(d.whitelist_delete(d.SLOT3, refused=["1", "11", "abc"]), d.whitelist_delete(d.SLOT3)),
        d.whitelist_left(refused=["2"]),
    ]


def test_every_dialog_of_a_band_b_module(board, console):
    module = attach_module(board, version=b"B\x01\x02", whitelist={2: d.SLOT3})
    c = console()
    enter_menu(c)
    session = d.Session(c, module)
    session.run_all(d.one_question_cases() + d.cw_cases())
    session.run_all(d.centre_cases("B") + d.directed_cases("B") + d.coverage_cases(large=False))
    session.run_all(d.class_cases() + whitelist_cases())
    session.run_all(d.switch_cases() + d.support_cases() + d.intervals_cases())
    # Entry 35 runs nothing; "n" at the continue question reads back, shows and ends.
    c.line("35")
    c.expect(CONTINUE)
    c.line("n")
    c.expect("退出成功！！！")
    assert c.ended() == 0


def test_frequency_dialogs_and_an_empty_whitelist_on_an_at_band_module(board, console):
    module = attach_module(board, version=b"@\x01\x02", values={0x58: 3})
    c = console()
    enter_menu(c)
    session = d.Session(c, module)
    numbers = {n.entry: n for n in d.NUMBERS}
    session.run_all(d.centre_cases("@") + d.directed_cases("@") + numbers[22].cases())
    # Communication mode 3 (XS) asks the GPS intervals as mode 2 does.
    session.run_all([numbers[9].case([], 65535), numbers[10].case([], 1)])
    # Nothing to delete: an empty answer leaves the dialog.
    session.run_all([d.whitelist_left(refused=["1", "10", "abc"])])
    session.run_all([d.coverage_case(False, [], "M", [d.frame(0x58, 2), d.frame(0x4C, 9)])])


def test_large_coverage_module_and_a_communication_mode_without_gps_dialogs(board, console):
    module = attach_module(board, version=b"E\x01\x02\x03\x04\x05", values={0x58: 0})
    c = console()
    enter_menu(c)
    session = d.Session(c, module)
    session.run_all(d.coverage_cases(large=True))
    # For the frequencies the large-coverage module is of the common band.
    session.run_all(d.centre_cases("other") + d.directed_cases("other"))
    # Communication mode 0: the GPS interval dialogs ask nothing, and their 0 is saved.
    session.run_all([d.Case(9, [], "", [], True, "no question"), d.Case(10, [], "", [], True, "no question")])
