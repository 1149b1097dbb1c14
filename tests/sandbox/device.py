"""The simulated device around a program under test, seen from inside the sandbox.

The `sandbox` script builds the device (it imports the layout and the fresh
state from here); tests running inside it use the helpers below to drive it:
serial ports linked to peers' ptys, GPIO value files, the stand-ins' call log
and behaviours, the uci store, the network interfaces, and programs started
in the installation directory with their output captured.

Every helper that changes the device first checks that it runs inside the
sandbox, so none of them can touch the host's /home, /dev or /sys.
"""
import ctypes
import errno
import json
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import threading
import time

SANDBOX_DIR = "/run/sandbox"
INFO_FILE = os.path.join(SANDBOX_DIR, "info.json")
CALL_LOG = os.path.join(SANDBOX_DIR, "calls.log")
BIN_DIR = os.path.join(SANDBOX_DIR, "bin")
BEHAVIOUR_DIR = os.path.join(SANDBOX_DIR, "standins")
UCI_DIR = os.path.join(SANDBOX_DIR, "uci")
LOG_DIR = os.path.join(SANDBOX_DIR, "logs")
SANDBOX_HOME = os.path.join(SANDBOX_DIR, "home")

INSTALL_DIR = "/home/quorvy_zor"
PLATFORM_KEY = os.path.join(INSTALL_DIR, "platform.key")
GPIO_DIR = "/sys/class/gpio"
GPIO_LINES = (1, 4, 5, 11, 44)
# The transceiver is out of reset on a booted board.
GPIO_START = {4: "1"}
TTY_NAMES = ("ttyS1", "ttyS2", "ttyUSB1")

STANDIN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standins")
UCI_STANDIN = os.path.join(STANDIN_DIR, "uci")
GENERIC_STANDIN = os.path.join(STANDIN_DIR, "standin")
# Commands found on PATH, bound over the host's own where it has one, and
# where it has none put where a Debian host keeps them, so that a call by full
# path lands on the stand-in on any host (a container without systemd has no
# reboot at all).
COMMAND_DIRS = {"reboot": "/usr/sbin", "halt": "/usr/sbin", "poweroff": "/usr/sbin",
                "shutdown": "/usr/sbin", "wifi": "/usr/sbin", "iwconfig": "/usr/sbin",
                "udhcpc": "/usr/sbin", "ntpd": "/usr/sbin", "sysupgrade": "/usr/sbin",
                "ifconfig": "/usr/sbin", "killall": "/usr/bin", "uci": "/usr/sbin"}
COMMANDS = tuple(n for n in COMMAND_DIRS if n != "uci")
INSTALL_SCRIPTS = ("run_zor.sh", "kill_zor.sh", "kill_watchdog.sh", "upgrade_ap_software.sh",
                   "kill_all.sh", "bootloader.sh", "bootloader_slave.sh")
INIT_SCRIPTS = ("network",)

# A test key and IV only: the values of the published AES-128 examples.
TEST_KEY = "2b7e151628aed2a6abf7158809cf4f3c"
TEST_IV = "000102030405060708090a0b0c0d0e0f"

# A fresh board's system configuration: the time client is still on.
FRESH_UCI_SYSTEM = b"""
config system
\toption hostname 'OpenWrt'
\toption timezone 'UTC'
\toption ttylogin '0'

config timeserver 'ntp'
\tlist server '0.openwrt.pool.ntp.org'
\tlist server '1.openwrt.pool.ntp.org'
\toption enabled '1'
\toption enable_server '0'
"""

# The command that runs the build's programs when they are not the host's own
# (the device build under qemu-mipsel); the programs never see it.
EMULATOR_ENV = "ZOR_EMULATOR"

DEFAULT_MAC = "00:1a:2b:3c:4d:5e"
DEFAULT_ETH0_ADDR = "192.168.2.10/24"
DEFAULT_PEER_ADDR = "192.168.2.1/24"


class NotInSandbox(RuntimeError):
    pass


def _ns_ids():
    return {ns: os.stat("/proc/self/ns/" + ns).st_ino for ns in ("mnt", "net", "pid")}


def info():
    """What the sandbox recorded at start, or None outside one."""
    try:
        with open(INFO_FILE) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    # The file alone proves nothing: its namespaces must be the ones we are in,
    # and they must differ from the ones the sandbox was started from.
    here = _ns_ids()
    if {k: data["ns"][k] for k in here} != here:
        return None
    if any(data["ns"][k] == data["outer_ns"][k] for k in here):
        return None
    return data


def inside():
    return info() is not None


def require():
    data = info()
    if data is None:
        raise NotInSandbox("not inside the device sandbox; run through tests/sandbox/sandbox")
    return data


# ---------------------------------------------------------------- fresh state
# Used by the sandbox script at start and by reset() between test cases.

def write_platform_key(path=PLATFORM_KEY, key=TEST_KEY, iv=TEST_IV):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write("key=%s\niv=%s\n" % (key, iv))
    os.chmod(path, 0o600)


def populate_home(key_file=None):
    os.makedirs(INSTALL_DIR, exist_ok=True)
    if key_file:
        shutil.copyfile(key_file, PLATFORM_KEY)
        os.chmod(PLATFORM_KEY, 0o600)
    else:
        write_platform_key()
    for name in INSTALL_SCRIPTS:
        path = os.path.join(INSTALL_DIR, name)
        if os.path.lexists(path):
            os.unlink(path)
        os.symlink(GENERIC_STANDIN, path)


def populate_gpio():
    for line in GPIO_LINES:
        d = os.path.join(GPIO_DIR, "gpio%d" % line)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "direction"), "w") as f:
            f.write("out\n")
        with open(os.path.join(d, "value"), "w") as f:
            f.write(GPIO_START.get(line, "0") + "\n")
    for name in ("export", "unexport"):
        open(os.path.join(GPIO_DIR, name), "a").close()


def populate_uci(system_file=None):
    os.makedirs(UCI_DIR, exist_ok=True)
    shutil.rmtree(os.path.join(UCI_DIR, ".staged"), ignore_errors=True)
    data = FRESH_UCI_SYSTEM
    if system_file:
        with open(system_file, "rb") as f:
            data = f.read()
    with open(os.path.join(UCI_DIR, "system"), "wb") as f:
        f.write(data)


def populate_state():
    for d in (BIN_DIR, BEHAVIOUR_DIR, LOG_DIR, SANDBOX_HOME):
        os.makedirs(d, exist_ok=True)
    open(CALL_LOG, "a").close()
    for name in COMMANDS:
        os.symlink(GENERIC_STANDIN, os.path.join(BIN_DIR, name))
    os.symlink(UCI_STANDIN, os.path.join(BIN_DIR, "uci"))


def ip(*args, check=True):
    p = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=20)
    if check and p.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), p.stderr.strip()))
    return p


def setup_eth0(mac=DEFAULT_MAC, addr=DEFAULT_ETH0_ADDR, peer_addr=DEFAULT_PEER_ADDR):
    """eth0.2 is one end of a veth pair; the platform peers may listen on the other."""
    ip("link", "add", "eth0.2", "type", "veth", "peer", "name", "eth0peer")
    if mac:
        ip("link", "set", "eth0.2", "address", mac)
    if addr:
        ip("addr", "add", addr, "dev", "eth0.2")
    if peer_addr:
        ip("addr", "add", peer_addr, "dev", "eth0peer")
    ip("link", "set", "eth0peer", "up")
    ip("link", "set", "eth0.2", "up")


# ---------------------------------------------------------------- runtime helpers

def _ppid(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def kill_strays():
    """Ends every process on the board except its init and the caller's own
    ancestry: what a case left running must not act in the next one."""
    require()
    with open("/proc/1/cmdline", "rb") as f:
        if b"--inner-stage" not in f.read():
            raise NotInSandbox("pid 1 is not the sandbox's init")
    keep = {1}
    pid = os.getpid()
    while pid > 1:
        keep.add(pid)
        pid = _ppid(pid)
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in keep:
            try:
                os.kill(int(entry), signal.SIGKILL)
            except ProcessLookupError:
                pass


def _mount_points():
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4].replace("\\040", " ") for line in f]


def _empty_dir(path):
    """Empties one of the board's trees. A host tree that the sandbox bound back
    into it (a checkout or build tree below /tmp or /home) is a mount point and
    stays, and so does every directory on the way to one."""
    mounts = _mount_points()
    for entry in os.listdir(path):
        p = os.path.join(path, entry)
        if any(m == p or m.startswith(p + "/") for m in mounts):
            if p not in mounts and os.path.isdir(p) and not os.path.islink(p):
                _empty_dir(p)
            continue
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        else:
            os.unlink(p)


def _reset_network(data):
    if data.get("usb0") is None and has_interface("usb0"):
        del_usb0()
    if not data.get("eth0"):
        return
    if not has_interface("eth0.2"):
        setup_eth0(data.get("mac"), data.get("eth0_addr"), data.get("peer_addr"))
        return
    set_eth0(mac=data.get("mac"), addr=data.get("eth0_addr") or "")
    ip("link", "set", "eth0.2", "up")


def reset(key_file=None):
    """Back to the state the sandbox started in, between test cases."""
    data = require()
    stop_all()
    kill_strays()
    _empty_dir("/home")
    populate_home(key_file or data.get("key_file"))
    _empty_dir(GPIO_DIR)
    populate_gpio()
    populate_uci(data.get("uci_file"))
    _empty_dir(BEHAVIOUR_DIR)
    _empty_dir(LOG_DIR)
    for name in TTY_NAMES:
        unlink_tty(name)
    open(CALL_LOG, "w").close()
    _empty_dir("/tmp")
    _reset_network(data)


# ---- serial ports

def link_tty(name, slave_path):
    """Makes /dev/NAME (ttyS1, ttyS2, ttyUSB1) the pty slave a peer holds."""
    require()
    if name not in TTY_NAMES:
        raise ValueError("unknown serial port %r" % name)
    path = os.path.join("/dev", name)
    tmp = path + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(slave_path, tmp)
    os.replace(tmp, path)
    return path


def unlink_tty(name):
    require()
    path = os.path.join("/dev", name)
    if os.path.lexists(path) and os.path.islink(path):
        os.unlink(path)


def open_pty(name=None):
    """A new pty in the sandbox's devpts; returns (master fd, slave path) with
    the slave linked as /dev/NAME when a name is given."""
    require()
    master, slave = os.openpty()
    slave_path = os.ttyname(slave)
    os.close(slave)
    if name:
        link_tty(name, slave_path)
    return master, slave_path


# ---- GPIO

def gpio_path(line):
    return os.path.join(GPIO_DIR, "gpio%d" % line, "value")


def gpio_read(line):
    require()
    with open(gpio_path(line)) as f:
        return f.read().strip()


def gpio_write(line, value):
    require()
    with open(gpio_path(line), "w") as f:
        f.write("%s\n" % value)


class _Inotify:
    IN_CLOSE_WRITE = 0x08
    IN_MODIFY = 0x02

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            e = ctypes.get_errno()
            raise OSError(e, os.strerror(e))

    def add(self, path, mask):
        wd = self.libc.inotify_add_watch(self.fd, os.fsencode(path), mask)
        if wd < 0:
            e = ctypes.get_errno()
            raise OSError(e, os.strerror(e), path)
        return wd

    def events(self, data):
        off = 0
        while off + 16 <= len(data):
            wd, mask, _cookie, length = struct.unpack_from("iIII", data, off)
            off += 16 + length
            yield wd, mask


class GpioWatcher:
    """Records every value written to the GPIO files, so that a pulse (the
    transceiver reset: 0, 500 ms, 1) is seen even if nobody polls at the time.
    history: list of (time, line, value)."""

    def __init__(self, lines=GPIO_LINES):
        require()
        self.history = []
        self._cond = threading.Condition()
        self._ino = _Inotify()
        # One record per write: the programs write each value with a shell
        # redirection, which opens, writes and closes the file.
        self._wd = {self._ino.add(gpio_path(l), _Inotify.IN_CLOSE_WRITE): l for l in lines}
        self._last = {l: gpio_read(l) for l in lines}
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._run, name="gpio-watch", daemon=True)
        self._thread.start()

    def _run(self):
        import select
        while True:
            r, _, _ = select.select([self._ino.fd, self._stop_r], [], [])
            if self._stop_r in r:
                return
            try:
                data = os.read(self._ino.fd, 4096)
            except BlockingIOError:
                continue
            lines = {self._wd[wd] for wd, _ in self._ino.events(data) if wd in self._wd}
            for line in sorted(lines):
                try:
                    with open(gpio_path(line)) as f:
                        v = f.read().strip()
                except OSError:
                    continue
                if v == "":
                    continue
                with self._cond:
                    self.history.append((time.time(), line, v))
                    self._last[line] = v
                    self._cond.notify_all()

    def values(self, line):
        with self._cond:
            return [v for _, l, v in self.history if l == line]

    def wait_for(self, line, sequence, timeout=10.0):
        """Waits until the values written to LINE end with SEQUENCE (e.g. ["0", "1"])."""
        sequence = [str(v) for v in sequence]
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                vals = [v for _, l, v in self.history if l == line]
                for i in range(len(vals) - len(sequence) + 1):
                    if vals[i:i + len(sequence)] == sequence:
                        return True
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)

    def close(self):
        os.write(self._stop_w, b"x")
        self._thread.join(5)
        for fd in (self._ino.fd, self._stop_r, self._stop_w):
            os.close(fd)


# ---- stand-ins

class Call:
    def __init__(self, entry):
        self.time = entry["time"]
        self.prog = entry["prog"]
        self.argv = entry["argv"]
        self.args = entry["argv"][1:]
        self.pid = entry.get("pid")
        self.cwd = entry.get("cwd")

    def __repr__(self):
        return "Call(%.3f %s %r)" % (self.time, self.prog, self.args)


def calls(prog=None, since=0.0):
    """The stand-ins' calls in order, optionally of one program only."""
    out = []
    try:
        with open(CALL_LOG, "rb") as f:
            for raw in f:
                try:
                    c = Call(json.loads(raw.decode("utf-8", "surrogateescape")))
                except ValueError:
                    continue
                if (prog is None or c.prog == prog) and c.time >= since:
                    out.append(c)
    except FileNotFoundError:
        pass
    return out


def wait_for_call(prog, match=None, timeout=10.0, since=0.0, count=1):
    """Waits for COUNT calls of PROG whose args satisfy MATCH (a list of the
    wanted args, or a predicate); returns the matching calls or raises."""
    def ok(c):
        if match is None:
            return True
        if callable(match):
            return match(c.args)
        return c.args == list(match)
    deadline = time.monotonic() + timeout
    while True:
        found = [c for c in calls(prog, since) if ok(c)]
        if len(found) >= count:
            return found
        if time.monotonic() > deadline:
            raise TimeoutError("no %d call(s) of %s %r within %.1f s; calls: %r"
                               % (count, prog, match, timeout, calls()))
        time.sleep(0.05)


def behave(name, *behaviours, **one):
    """Sets what stand-in NAME does next: behave("udhcpc", exit=1) or a list
    of behaviours used one per call, e.g. behave("ntpd", {"exit": 1}, {"delay": 2}).
    Keys: delay, stdout, stderr, exit, run."""
    require()
    spec = list(behaviours) if behaviours else one
    with open(os.path.join(BEHAVIOUR_DIR, name + ".json"), "w") as f:
        json.dump(spec, f)


# ---- uci store (through the stand-in, as the programs see it)

def uci(*args):
    require()
    return subprocess.run([UCI_STANDIN, *args], capture_output=True, timeout=20,
                          env=dict(os.environ, STANDIN_CALL_LOG=os.devnull))


def uci_get(key):
    """The value, or None when the option is missing."""
    p = uci("get", "system.@system[0].%s" % key if "." not in key else key)
    if p.returncode != 0:
        return None
    return p.stdout[:-1].decode("utf-8", "surrogateescape")


def uci_set(key, value, commit=True):
    full = "system.@system[0].%s" % key if "." not in key else key
    v = value if isinstance(value, str) else str(value)
    p = uci("set", "%s=%s" % (full, v))
    if p.returncode != 0:
        raise RuntimeError("uci set %s failed: %r" % (full, p.stderr))
    if commit:
        uci("commit", "system")


def uci_store():
    with open(os.path.join(UCI_DIR, "system"), "rb") as f:
        return f.read()


# ---- network

def mac(ifname="eth0.2"):
    return json.loads(ip("-j", "link", "show", "dev", ifname).stdout)[0]["address"]


def set_eth0(mac=None, addr=None):
    """Changes eth0.2's MAC and/or address ("" removes every address)."""
    require()
    if mac is not None:
        ip("link", "set", "eth0.2", "down")
        ip("link", "set", "eth0.2", "address", mac)
        ip("link", "set", "eth0.2", "up")
    if addr is not None:
        ip("addr", "flush", "dev", "eth0.2")
        if addr:
            ip("addr", "add", addr, "dev", "eth0.2")


def add_usb0(addr="10.64.0.2/24", peer_addr="10.64.0.1/24"):
    """The modem's network interface, for 4G cases."""
    require()
    ip("link", "add", "usb0", "type", "veth", "peer", "name", "usb0peer")
    if addr:
        ip("addr", "add", addr, "dev", "usb0")
    if peer_addr:
        ip("addr", "add", peer_addr, "dev", "usb0peer")
    ip("link", "set", "usb0peer", "up")
    ip("link", "set", "usb0", "up")


def del_usb0():
    require()
    ip("link", "del", "usb0", check=False)


def has_interface(name):
    return ip("link", "show", name, check=False).returncode == 0


# ---- programs under test

_programs = []
_programs_lock = threading.Lock()


class Program:
    """A program started in the installation directory, its stdout and
    stderr together in a log file under /run/sandbox/logs."""

    def __init__(self, argv, name=None, cwd=INSTALL_DIR, env=None):
        require()
        self.argv = list(argv)
        self.name = name or os.path.basename(self.argv[0])
        n, base = 0, self.name
        while os.path.exists(os.path.join(LOG_DIR, self.name + ".log")):
            n += 1
            self.name = "%s-%d" % (base, n)
        self.log_path = os.path.join(LOG_DIR, self.name + ".log")
        self._log = open(self.log_path, "wb")
        # The programs read no test switch: they get a board's plain environment.
        base_env = {"PATH": BIN_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin",
                    "HOME": SANDBOX_HOME, "LANG": "C", "TERM": "dumb"}
        if env:
            base_env.update(env)
        self.proc = subprocess.Popen(program_argv(self.argv), cwd=cwd, env=base_env, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        with _programs_lock:
            _programs.append(self)

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_output(self, pattern, timeout=10.0):
        """Waits until the output matches PATTERN (text or compiled regex)."""
        rx = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        while True:
            m = rx.search(self.output())
            if m:
                return m
            if self.proc.poll() is not None:
                m = rx.search(self.output())
                if m:
                    return m
                raise AssertionError("%s ended (%s) before %r; output:\n%s"
                                     % (self.name, self.proc.returncode, rx.pattern,
                                        self.output()[-4000:]))
            if time.monotonic() > deadline:
                raise TimeoutError("%s: no %r within %.1f s; output:\n%s"
                                   % (self.name, rx.pattern, timeout, self.output()[-4000:]))
            time.sleep(0.05)

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=10.0):
        return self.proc.wait(timeout)

    def stop(self, timeout=5.0):
        """SIGTERM to its process group, SIGKILL after TIMEOUT; returns the exit status."""
        if self.proc.poll() is None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout)
                    break
                except subprocess.TimeoutExpired:
                    continue
        self._log.close()
        with _programs_lock:
            if self in _programs:
                _programs.remove(self)
        return self.proc.returncode


def start(argv, **kw):
    return Program(argv, **kw)


def stop_all():
    with _programs_lock:
        progs = list(_programs)
    for p in progs:
        p.stop()


def emulator():
    """The emulator command (a list) that the build's programs run through, or []."""
    return shlex.split(os.environ.get(EMULATOR_ENV, ""))


def program_argv(argv):
    """ARGV as it must be started: through the emulator when ARGV[0] is one of
    the build's programs and the build has one."""
    argv = list(argv)
    build = os.environ.get("ZOR_BUILD_DIR")
    if argv and build and emulator():
        prog = os.path.realpath(argv[0])
        if prog.startswith(os.path.realpath(build) + os.sep):
            return emulator() + argv
    return argv


def build_path(*parts):
    """A path in the build tree (ZOR_BUILD_DIR), e.g. build_path("zor")."""
    base = os.environ.get("ZOR_BUILD_DIR")
    if not base:
        raise RuntimeError("ZOR_BUILD_DIR is not set")
    return os.path.join(base, *parts)


def collect_logs(dest):
    """Copies what tells the story of a case (programs' output, the call log,
    the uci store, the installation directory's text files, GPIO values) to DEST."""
    os.makedirs(dest, exist_ok=True)
    for name in os.listdir(LOG_DIR):
        shutil.copy(os.path.join(LOG_DIR, name), dest)
    shutil.copy(CALL_LOG, os.path.join(dest, "calls.log"))
    shutil.copy(os.path.join(UCI_DIR, "system"), os.path.join(dest, "uci-system"))
    home = os.path.join(dest, "quorvy_zor")
    os.makedirs(home, exist_ok=True)
    if os.path.isdir(INSTALL_DIR):
        for name in os.listdir(INSTALL_DIR):
            p = os.path.join(INSTALL_DIR, name)
            if name != "platform.key" and os.path.isfile(p) and not os.path.islink(p):
                shutil.copy(p, home)
    with open(os.path.join(dest, "gpio.txt"), "w") as f:
        for line in GPIO_LINES:
            try:
                f.write("gpio%d %s\n" % (line, gpio_read(line)))
            except OSError as e:
                f.write("gpio%d %s\n" % (line, e))
