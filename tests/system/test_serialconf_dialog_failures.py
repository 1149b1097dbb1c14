"""serialconf's dialogs when the module takes no write, and when the console
closes inside a dialog: the failure line with the request's code, no save
(but after entry 11), and nothing sent that was not typed."""
import pytest

import serialconf_dialogs as d
from serialconf_console import attach_module, console, enter_menu, module  # noqa: F401


def failed_cases():
    return (d.one_question_failures()
            + [d.cw_case([], 1, fail=-82),
               d.coverage_case(False, [], "M", [d.frame(0x58, 2)], fail=-60),
               d.directed_case("B", [], 919, [], 929, fail=-98),
               d.class_case("C", 7, 1, 65535, 3, 0, fail=-72),
               d.whitelist_add(2, "00112233445566778899aabbccddeeff", 1, 2, 3, fail=-94),
               d.whitelist_delete(d.SLOT3, fail=-94),
               d.on_off_case(3, fail=-36),
               d.logout_case(1, fail=-82),
               d.support_case(2, "y", 4, "y", fail=-118),
               d.intervals_case(2, 8, 8, fail=-134)])


def test_writes_the_module_does_not_answer_fail_and_are_not_saved(board, console):
    module = attach_module(board, version=b"B\x01\x02", whitelist={2: d.SLOT3}, mute_writes=True)
    c = console()
    enter_menu(c)
    # Only entry 11 saves after a failure; that save fails as well.
    d.Session(c, module, save_text=d.SAVE_FAILED).run_all(failed_cases())


# Entry and the lines typed before the console closes.
CLOSED = [
    (20, []),                                   # 0 is in range
    (20, ["abc"]),
    (9, []),
    (8, []),
    (2, []),
    (5, ["920"]),
    (12, ["B", "3", "10"]),
    (13, ["1", "3", "00112233445566778899aabbccddeeff", "7"]),
    (13, ["0"]),                                # the whitelist read back is empty
    (13, ["0", "1"]),
    (19, ["1", "y"]),
    (31, ["2", "8"]),
    (32, []),
]


@pytest.mark.parametrize("entry,lines", CLOSED, ids=["%d-%d" % (e, len(lines)) for e, lines in CLOSED])
def test_a_console_closed_inside_a_dialog_ends_the_tool_without_a_write(board, module, console, entry, lines):
    c = console()
    enter_menu(c)
    before = len(module.received())
    c.line(str(entry))
    for text in lines:
        c.line(text)
    c.child.sendeof()
    assert c.ended() == 0
    assert module.received()[before:] == []
