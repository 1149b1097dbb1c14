"""The uci stand-in behaves as OpenWrt's tool for the calls the settings store makes."""
import json
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")
UCI = os.path.join(STANDINS, "uci")

# A board's file as OpenWrt writes it: double quotes, comments, a named section.
SYSTEM_FILE = b"""
config system
\toption hostname 'OpenWrt'
\toption timezone "UTC"   # a comment
\toption uwb_cell_number '7'

config timeserver 'ntp'
\tlist server '0.openwrt.pool.ntp.org'
\tlist server '1.openwrt.pool.ntp.org'
\toption enabled '1'
"""


@pytest.fixture
def uci(tmp_path):
    confdir = tmp_path / "config"
    confdir.mkdir()
    (confdir / "system").write_bytes(SYSTEM_FILE)
    log = tmp_path / "calls.log"
    env = dict(os.environ, UCI_STANDIN_CONFDIR=str(confdir), STANDIN_CALL_LOG=str(log),
               PATH=STANDINS + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))

    class Uci:
        path = confdir / "system"
        call_log = log

        def __call__(self, *args, prog="uci", path=None):
            e = env if path is None else dict(env, PATH=path)
            p = subprocess.run([prog, *args], env=e, capture_output=True, timeout=20)
            return p.returncode, p.stdout, p.stderr

        def get(self, key):
            return self("get", key)

        def set_commit(self, key, value):
            assert self("set", b"%s=%s" % (key, value)) == (0, b"", b"")
            assert self("commit", "system") == (0, b"", b"")

        def calls(self):
            return [json.loads(l) for l in log.read_text().splitlines()]

    return Uci()


def test_get_prints_raw_value_and_one_line_end(uci):
    assert uci.get("system.@system[0].uwb_cell_number") == (0, b"7\n", b"")
    assert uci.get("system.@system[0].timezone") == (0, b"UTC\n", b"")
    assert uci.get("system.@timeserver[0].enabled") == (0, b"1\n", b"")
    assert uci.get("system.ntp.enabled") == (0, b"1\n", b"")


@pytest.mark.parametrize("key", [
    "system.@system[0].no_such_option",
    "system.@system[1].hostname",          # missing section
    "system.@nosuchtype[0].hostname",
    "network.@system[0].hostname",          # missing config
    "system.nosuchname.enabled",
])
def test_missing_entry(uci, key):
    assert uci.get(key) == (1, b"", b"uci: Entry not found\n")


def test_error_prefix_is_the_program_name_as_called(uci):
    assert uci("get", "system.@system[0].nothing", prog=UCI, path="/usr/bin:/bin") == \
        (1, b"", UCI.encode() + b": Entry not found\n")


def test_set_stages_and_commit_writes(uci):
    before = uci.path.read_bytes()
    assert uci("set", "system.@system[0].uwb_cell_number=12") == (0, b"", b"")
    assert uci.path.read_bytes() == before
    assert uci.get("system.@system[0].uwb_cell_number") == (0, b"12\n", b"")
    assert uci("commit", "system") == (0, b"", b"")
    after = uci.path.read_bytes()
    assert b"option uwb_cell_number '12'" in after
    assert b"option hostname 'OpenWrt'" in after
    assert uci("revert", "system") == (0, b"", b"")
    assert uci.get("system.@system[0].uwb_cell_number") == (0, b"12\n", b"")


def test_set_new_option_and_timeserver_switch(uci):
    uci.set_commit(b"system.@system[0].SysNTPPort", b"123")
    uci.set_commit(b"system.@timeserver[0].enabled", b"0")
    assert uci.get("system.@system[0].SysNTPPort") == (0, b"123\n", b"")
    assert uci.get("system.@timeserver[0].enabled") == (0, b"0\n", b"")
    # the list beside it survives the rewrite
    assert uci.get("system.ntp.server") == \
        (0, b"0.openwrt.pool.ntp.org 1.openwrt.pool.ntp.org\n", b"")


@pytest.mark.parametrize("value", [
    b"two  blanks and trailing ",
    b" leading",
    b"it's \"quoted\"",
    b"'",
    b"'\\''",
    b"$(touch PWNED)",
    b"`touch PWNED`",
    b"back\\slash\\",
    b"line\nbreak",
    b"semi;colon # hash",
    b"\xff\xfe not utf-8",
    b"a=b=c",
])
def test_values_are_kept_literally(uci, tmp_path, value):
    uci.set_commit(b"system.@system[0].uwb_send_ip_sniffer", value)
    assert uci.get("system.@system[0].uwb_send_ip_sniffer") == (0, value + b"\n", b"")
    assert not (tmp_path / "PWNED").exists() and not os.path.exists("PWNED")
    # other options are not disturbed by the rewrite
    assert uci.get("system.@system[0].hostname") == (0, b"OpenWrt\n", b"")


def test_empty_value_deletes_the_option(uci):
    uci.set_commit(b"system.@system[0].uwb_cell_number", b"")
    assert uci.get("system.@system[0].uwb_cell_number") == (1, b"", b"uci: Entry not found\n")
    assert b"uwb_cell_number" not in uci.path.read_bytes()
    # deleting what is not there is no error
    uci.set_commit(b"system.@system[0].uwb_cell_number", b"")


def test_set_into_missing_section_is_invalid(uci):
    before = uci.path.read_bytes()
    assert uci("set", "system.@system[3].x=1") == (1, b"", b"uci: Invalid argument\n")
    assert uci("set", "system.@zzz[0].x=1") == (1, b"", b"uci: Invalid argument\n")
    assert uci("commit", "system") == (0, b"", b"")
    assert uci.path.read_bytes() == before


@pytest.mark.parametrize("args", [
    ("get", "system.@system[0].uwb-cell"),
    ("set", "system.@system[0].uwb-cell=1"),
])
def test_dash_in_option_name_is_a_parse_error(uci, args):
    assert uci(*args) == (1, b"", b"uci: Parse error\n")


def test_quiet_mode_prints_no_error(uci):
    assert uci("-q", "get", "system.@system[0].nothing") == (1, b"", b"")


def test_every_call_is_logged_with_argv_and_time(uci):
    t0 = time.time()
    uci("set", "system.@system[0].k=v a l")
    uci("commit", "system")
    uci("get", "system.@system[0].nothing")
    calls = uci.calls()
    assert [c["argv"][1:] for c in calls] == [
        ["set", "system.@system[0].k=v a l"],
        ["commit", "system"],
        ["get", "system.@system[0].nothing"],
    ]
    assert all(c["prog"] == "uci" and t0 - 1 <= c["time"] <= time.time() + 1 for c in calls)


def test_concurrent_writers_lose_nothing(uci):
    # the gateway's threads write keys side by side, each set followed by a commit
    keys = [b"key_%d" % i for i in range(16)]
    with ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(lambda k: uci.set_commit(b"system.@system[0]." + k, k + b"_v"), keys))
    for k in keys:
        assert uci.get(b"system.@system[0]." + k) == (0, k + b"_v\n", b"")
