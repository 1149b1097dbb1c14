"""The device sandbox: new namespaces, the simulated board, and nothing escaping to the host."""
import hashlib
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SANDBOX = os.path.join(HERE, "sandbox")
PYTHON = "/usr/bin/python3"
sys.path.insert(0, HERE)
import device  # noqa: E402

NAMESPACES = ("mnt", "net", "pid", "uts", "ipc")


def sandbox(*args, timeout=60, **kw):
    return subprocess.run([SANDBOX, *args], capture_output=True, text=True, timeout=timeout, **kw)


def inside(snippet, *opts, timeout=60):
    """Runs a Python snippet in a fresh sandbox; its last stdout line is JSON."""
    code = "import json, os, sys, subprocess\nsys.path.insert(0, %r)\nimport device\n" % HERE
    code += textwrap.dedent(snippet)
    p = sandbox(*opts, "--", PYTHON, "-c", code, timeout=timeout)
    assert p.returncode == 0, "sandbox failed (%d):\n%s\n%s" % (p.returncode, p.stdout, p.stderr)
    return json.loads(p.stdout.strip().splitlines()[-1])


def host_ns():
    return {ns: os.stat("/proc/self/ns/" + ns).st_ino for ns in NAMESPACES}


def mount_points():
    with open("/proc/self/mountinfo") as f:
        return sorted(l.split()[4] for l in f)


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def test_runs_in_new_namespaces_as_their_init():
    r = inside("""
        ns = {n: os.stat("/proc/self/ns/" + n).st_ino for n in %r}
        init = open("/proc/1/cmdline", "rb").read().split(b"\\0")
        with open("/proc/self/mountinfo") as f:
            shared = [l for l in f if "shared:" in l.split(" - ")[0]]
        print(json.dumps({"ns": ns, "init": [a.decode() for a in init if a],
                          "shared": shared, "inside": device.inside(),
                          "procs": sorted(int(p) for p in os.listdir("/proc") if p.isdigit())}))
    """ % (NAMESPACES,))
    host = host_ns()
    assert all(r["ns"][n] != host[n] for n in NAMESPACES), (r["ns"], host)
    assert "--inner-stage" in r["init"]
    assert r["shared"] == [], "mount propagation leaks to the host"
    assert r["inside"] is True
    # only the sandbox's own processes are visible: its init, the command and its children
    assert r["procs"][0] == 1 and len(r["procs"]) < 10


def test_refuses_to_run_outside_its_namespaces(tmp_path):
    before = mount_points()
    marker = tmp_path / "ran"
    # the inner stage started directly on the host
    p = subprocess.run([PYTHON, SANDBOX, "--inner-stage", "--", "touch", str(marker)],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 125 and "refusing" in p.stderr
    # a new PID namespace only, with the host's mount namespace handed over as "outer"
    fds = [os.open("/proc/self/ns/" + n, os.O_RDONLY) for n in ("mnt", "net", "pid")]
    try:
        env = dict(os.environ, SANDBOX_OUTER_NS="mnt=%d,net=%d,pid=%d" % tuple(fds))
        p = subprocess.run(["unshare", "--pid", "--fork", PYTHON, SANDBOX, "--inner-stage",
                            "--", "touch", str(marker)],
                           capture_output=True, text=True, timeout=30, env=env, pass_fds=fds)
    finally:
        for fd in fds:
            os.close(fd)
    assert p.returncode == 125 and "refusing" in p.stderr and "mnt" in p.stderr
    assert not marker.exists()
    assert mount_points() == before


def test_device_helpers_refuse_outside():
    assert not device.inside()
    with pytest.raises(device.NotInSandbox):
        device.link_tty("ttyS1", "/dev/null")
    with pytest.raises(device.NotInSandbox):
        device.gpio_write(4, 0)
    assert not os.path.lexists("/dev/ttyS1") or not os.path.islink("/dev/ttyS1")


def test_nothing_escapes_to_the_host():
    tag = "escape-probe-" + uuid.uuid4().hex
    watched = ["/usr/sbin/ifconfig", "/usr/bin/killall", os.path.realpath("/usr/sbin/reboot")]
    hashes = {p: sha(p) for p in watched if os.path.exists(p)}
    before = {
        "mounts": mount_points(),
        "home": sorted(os.listdir("/home")),
        "dev": sorted(os.listdir("/dev")),
        "gpio": os.path.exists("/sys/class/gpio") and sorted(os.listdir("/sys/class/gpio")),
        "init.d": sorted(os.listdir("/etc/init.d")),
        "ttys": {t: os.path.lexists("/dev/" + t) for t in device.TTY_NAMES},
    }
    r = inside("""
        tag = %r
        for d in ("/home", "/home/quorvy_zor", "/tmp", "/dev", "/run", "/etc/init.d", "/sys/class"):
            open(os.path.join(d, tag), "w").write("x")
        os.mkdir("/home/quorvy_zor_bak")
        device.gpio_write(4, 0)
        device.open_pty("ttyS1")
        subprocess.run("echo 1 > /sys/class/gpio/gpio44/value; reboot; ifconfig eth0.2 down",
                       shell=True, check=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/mnt"], check=True)
        try:
            open(os.path.join(%r, tag), "w")
            ro = False
        except OSError as e:
            ro = e.errno == 30   # EROFS: the host's files are read-only in here
        print(json.dumps({"ok": True, "ro": ro}))
    """ % (tag, HERE))
    assert r["ok"] and r["ro"]
    after = {
        "mounts": mount_points(),
        "home": sorted(os.listdir("/home")),
        "dev": sorted(os.listdir("/dev")),
        "gpio": os.path.exists("/sys/class/gpio") and sorted(os.listdir("/sys/class/gpio")),
        "init.d": sorted(os.listdir("/etc/init.d")),
        "ttys": {t: os.path.lexists("/dev/" + t) for t in device.TTY_NAMES},
    }
    assert after == before
    for d in ("/home", "/tmp", "/dev", "/run", "/etc/init.d", HERE):
        assert not os.path.exists(os.path.join(d, tag))
    assert {p: sha(p) for p in hashes} == hashes


def test_leftover_processes_die_with_the_sandbox():
    tag = "%d.%d" % (os.getpid(), time.monotonic_ns() % 1000000)
    p = sandbox("--", "sh", "-c", "sleep 1000.%s & exit 3" % tag, timeout=30)
    assert p.returncode == 3
    assert not [c for c in _cmdlines() if ("1000.%s" % tag) in c]


def test_killing_the_sandbox_kills_everything_in_it():
    tag = "%d.%d" % (os.getpid(), time.monotonic_ns() % 1000000 + 1)
    proc = subprocess.Popen([SANDBOX, "--", "sh", "-c", "sleep 1000.%s" % tag],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not [c for c in _cmdlines() if ("1000.%s" % tag) in c]:
        assert time.monotonic() < deadline, "sleep never started"
        time.sleep(0.05)
    proc.send_signal(signal.SIGKILL)   # what a ctest timeout does
    proc.wait(10)
    deadline = time.monotonic() + 10
    while [c for c in _cmdlines() if ("1000.%s" % tag) in c]:
        assert time.monotonic() < deadline, "a process outlived its sandbox"
        time.sleep(0.05)


def _cmdlines():
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    out.append(f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
            except OSError:
                pass
    return out


def test_stand_ins_log_every_call_and_shadow_the_real_commands():
    r = inside("""
        cmds = [["uci", "get", "system.@timeserver[0].enabled"],
                ["reboot"], ["/usr/sbin/reboot"], ["wifi", "down"], ["wifi", "up"],
                ["iwconfig"], ["udhcpc", "-i", "usb0", "-n", "-q"],
                ["ntpd", "-n", "-d", "-q", "-p", "host:123"], ["sysupgrade", "/tmp/x.bin"],
                ["killall", "-9", "udhcpc"], ["/usr/bin/killall", "zor"],
                ["/etc/init.d/network", "restart"]]
        cmds += [["/home/quorvy_zor/" + s] for s in device.INSTALL_SCRIPTS]
        rcs = [subprocess.run(c, capture_output=True).returncode for c in cmds]
        sub = subprocess.run(["./kill_all.sh"], cwd="/home/quorvy_zor").returncode
        pipeline = subprocess.run(
            "ifconfig eth0.2 |grep inet| sed -n '1p'|awk '{print $2}'|awk -F ':' '{print $2}'",
            shell=True, capture_output=True, text=True).stdout
        calls = [[c.prog] + c.args for c in device.calls()]
        print(json.dumps({"rcs": rcs + [sub], "calls": calls, "pipeline": pipeline,
                          "cmds": cmds}))
    """)
    assert set(r["rcs"]) == {0}
    want = [[os.path.basename(c[0])] + c[1:] for c in r["cmds"]]
    assert r["calls"][:len(want)] == want
    assert r["calls"][len(want)] == ["kill_all.sh"]
    assert r["calls"][-1] == ["ifconfig", "eth0.2"]
    # busybox's ifconfig output, as on the board
    assert r["pipeline"] == "192.168.2.10\n"


def test_every_command_answers_at_its_usual_path_whether_or_not_the_host_has_it():
    paths = {n: os.path.join(d, n) for n, d in device.COMMAND_DIRS.items()}
    lacking = sorted(n for n, p in paths.items() if not os.path.exists(p))
    args = {"uci": ["get", "system.@timeserver[0].enabled"]}
    r = inside("""
        paths, args = %r, %r
        rcs = {n: subprocess.run([p, *args.get(n, [])], capture_output=True).returncode
               for n, p in paths.items()}
        print(json.dumps({"rcs": rcs, "calls": [c.prog for c in device.calls()]}))
    """ % (paths, args))
    assert r["rcs"] == {n: 0 for n in paths}
    assert r["calls"] == list(paths)
    # what the sandbox added stays out of the host's directories
    assert sorted(n for n, p in paths.items() if not os.path.exists(p)) == lacking


def test_stand_in_behaviours_are_scriptable():
    r = inside("""
        device.behave("udhcpc", {"exit": 1, "stderr": "no lease\\n"}, {"stdout": "lease\\n"})
        out = [subprocess.run(["udhcpc", "-i", "usb0"], capture_output=True, text=True)
               for _ in range(3)]
        device.behave("ntpd", run=["/bin/echo", "ran with"])
        ntp = subprocess.run(["ntpd", "-q"], capture_output=True, text=True).stdout
        print(json.dumps({"out": [[p.returncode, p.stdout, p.stderr] for p in out],
                          "ntp": ntp, "n": len(device.calls("udhcpc"))}))
    """)
    assert r["out"] == [[1, "", "no lease\n"], [0, "lease\n", ""], [0, "lease\n", ""]]
    assert r["ntp"] == "ran with -q\n"
    assert r["n"] == 3


def test_board_files_gpio_and_key():
    r = inside("""
        vals = {l: device.gpio_read(l) for l in device.GPIO_LINES}
        w = device.GpioWatcher()
        subprocess.run("echo 0 > /sys/class/gpio/gpio4/value; sleep 0.2; "
                       "echo 1 > /sys/class/gpio/gpio4/value", shell=True, check=True)
        pulse = w.wait_for(4, ["0", "1"], timeout=5)
        writes = w.values(4)
        w.close()
        st = os.stat(device.PLATFORM_KEY)
        key = open(device.PLATFORM_KEY).read()
        print(json.dumps({"vals": vals, "pulse": pulse, "writes": writes, "mode": st.st_mode & 0o777, "key": key,
                          "cwd": os.getcwd(), "ntp": device.uci_get("system.@timeserver[0].enabled"),
                          "ro_sys": subprocess.run("echo x > /sys/kernel/profiling", shell=True,
                                                   capture_output=True).returncode,
                          "bnd": [l for l in open("/proc/self/status") if l.startswith("CapBnd")]}))
    """)
    assert r["vals"] == {"1": "0", "4": "1", "5": "0", "11": "0", "44": "0"}
    assert r["pulse"] is True and r["writes"] == ["0", "1"]
    assert r["mode"] == 0o600
    lines = r["key"].splitlines()
    assert len(lines) == 2 and lines[0].startswith("key=") and lines[1].startswith("iv=")
    assert all(len(l.split("=", 1)[1]) == 32 and int(l.split("=", 1)[1], 16) >= 0 for l in lines)
    assert r["cwd"] == "/home/quorvy_zor"
    assert r["ntp"] == "1"
    assert r["ro_sys"] != 0
    bnd = int(r["bnd"][0].split()[1], 16)
    for cap in (16, 17, 22, 25):   # sys_module, sys_rawio, sys_boot, sys_time
        assert not bnd & (1 << cap)


def test_serial_ports_are_links_to_peer_ptys():
    r = inside("""
        import termios, tty
        out = {}
        for name in device.TTY_NAMES:
            master, slave = device.open_pty(name)
            fd = os.open("/dev/" + name, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            os.write(master, b"\\xaa\\x01\\xbb")
            got = os.read(fd, 16)
            os.write(fd, b"\\x7e")
            back = os.read(master, 16)
            out[name] = [os.readlink("/dev/" + name), slave, got.hex(), back.hex()]
        print(json.dumps(out))
    """)
    for name, (link, slave, got, back) in r.items():
        assert link == slave and slave.startswith("/dev/pts/")
        assert got == "aa01bb" and back == "7e"


@pytest.mark.parametrize("opts,want", [
    ((), {"mac": "00:1a:2b:3c:4d:5e", "eth0": True, "usb0": False}),
    (("--mac", "02:11:22:33:44:55"), {"mac": "02:11:22:33:44:55", "eth0": True, "usb0": False}),
    (("--no-eth0", "--usb0", "10.64.0.2/24"), {"mac": None, "eth0": False, "usb0": True}),
])
def test_network_interfaces(opts, want):
    r = inside("""
        eth0 = device.has_interface("eth0.2")
        usb0 = device.has_interface("usb0")
        addrs = subprocess.run(["ip", "-br", "-4", "addr"], capture_output=True, text=True).stdout
        if eth0:
            assert open("/sys/class/net/eth0.2/address").read().strip() == device.mac()
        print(json.dumps({"mac": device.mac() if eth0 else None, "eth0": eth0, "usb0": usb0,
                          "addrs": addrs, "lo": "127.0.0.1" in addrs}))
    """, *opts)
    assert {k: r[k] for k in want} == want
    assert r["lo"]
    if want["usb0"]:
        assert "10.64.0.2" in r["addrs"]
