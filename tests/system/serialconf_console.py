"""serialconf on the device sandbox's console: the real program on a pty
driven with pexpect, and the radio module peer on its serial port.

Shared by the console test files; each of them runs in its own sandbox, so
ctest runs them side by side."""
import os
import subprocess
import sys
import termios
import time

import pexpect
import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
from peers.module import ModulePeer  # noqa: E402

import device  # noqa: E402  (the sandbox's helpers, on the path through conftest)

PASSWORD = "s3cret-Tech"
PASSWD_FILE = os.path.join(device.INSTALL_DIR, "serialconf.passwd")
STAR = "|" + "*" * 111 + "|"
MENU_PROMPT = "|  请输入功能编号："
CONTINUE = "|  是否需要继续配置其他参数？配置（y）/退出（n）："
CHANNEL = "|  请选择需要配置的设备通道（主路m，从路：s）（如果是只有一路的原来的老基站，请选择主路m ！！）："
LOCKOUT = "|                               密码错误，您没有配置权限！！！请联系技术人员！！！                              |"
HEADER_FIRST = "|               砾衡基站参数配置功能（小区编号高位/导向广播频点1/2），取值范围（0-255），十进制数               |"
SAVED = "|  保存配置成功!\n" + STAR + "\n"
SAVE_FRAME = b"\xff\xff"


def wrong_line(n):
    return ("|                                    第%d次密码输入错误，你还有%d次机会！"
            "                                         |" % (n, 3 - n))


def write_hash(text):
    with open(PASSWD_FILE, "w") as f:
        f.write(text)


def make_hash(password=PASSWORD):
    out = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password, capture_output=True,
                         text=True, check=True, timeout=20)
    return out.stdout.strip()


class Console:
    def __init__(self):
        env = {"PATH": device.BIN_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin", "HOME": device.SANDBOX_HOME,
               "LANG": "C.UTF-8", "TERM": "dumb"}
        argv = device.program_argv([device.build_path("serialconf", "serialconf")])
        self.child = pexpect.spawn(argv[0], argv[1:], cwd=device.INSTALL_DIR, env=env,
                                   encoding="utf-8", codec_errors="replace", echo=False, timeout=15)
        # Every wait below is on the program's output or on the terminal's mode.
        self.child.delaybeforesend = None
        self.log = []

    def expect(self, text, timeout=15):
        """Waits for text (its line ends as the terminal shows them); returns what came before, with plain line ends."""
        try:
            self.child.expect_exact(text.replace("\n", "\r\n"), timeout=timeout)
        except (pexpect.TIMEOUT, pexpect.EOF):
            raise AssertionError("no %r; output so far:\n%s" % (text, self.seen()))
        before = self.child.before.replace("\r\n", "\n")
        self.log.append(before + text)
        return before

    def seen(self):
        rest = self.child.before if isinstance(self.child.before, str) else ""
        return "".join(self.log) + rest.replace("\r\n", "\n")

    def raw_mode(self):
        """Whether the program's terminal is in raw mode (the pty master reports the slave's settings)."""
        return not termios.tcgetattr(self.child.child_fd)[3] & termios.ICANON

    def keys(self, text, timeout=15):
        """Keys typed while the program reads the password in raw mode.

        They go out in one write once the terminal is raw: the line discipline
        then takes all of them under raw rules (a carriage return stays 13),
        and the program reads them all before it restores the mode."""
        deadline = time.monotonic() + timeout
        while not self.raw_mode():
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never went raw; output:\n%s" % self.seen())
            time.sleep(0.002)
        self.child.send(text)

    def line(self, text):
        self.child.sendline(text)

    def login(self, password=PASSWORD):
        self.expect("请输入20个字符以内的密码")
        self.expect(STAR + "\n")
        self.keys(password + "\r")

    def ended(self, timeout=15):
        try:
            self.child.expect(pexpect.EOF, timeout=timeout)
        except pexpect.TIMEOUT:
            raise AssertionError("still running; output:\n%s" % self.seen())
        self.log.append(self.child.before.replace("\r\n", "\n"))
        self.child.close()
        return self.child.exitstatus

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)


def enter_menu(c, channel="m"):
    c.login()
    c.expect(CHANNEL)
    c.line(channel)
    c.expect(MENU_PROMPT)


def attach_module(board, tty="ttyS1", **options):
    peer = ModulePeer(**options)
    board.link_tty(tty, peer.slave_path)
    board.add_cleanup(peer.close)
    return peer


@pytest.fixture
def module(board):
    return attach_module(board, version=b"B\x01\x02")


@pytest.fixture
def console(board):
    write_hash(make_hash() + "\n")
    consoles = []

    def start():
        c = Console()
        consoles.append(c)
        return c

    yield start
    for c in consoles:
        c.close()
