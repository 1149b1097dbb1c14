"""pytest plugin for process-level tests inside the device sandbox.

Loaded by tests/system/conftest.py. It refuses to run outside the sandbox and
gives each case a fresh board with the peers it asks for:

    def test_something(board, platform, heartbeat):
        board.point_at_platform(platform)          # uci keys of the three servers
        prog = board.start([board.build_path("zor")], name="zor")
        heartbeat.wait_count(2, timeout=10)
        board.wait_for_call("reboot", timeout=5)

Fixtures: `board` (the device: every helper of device.py, plus attach()),
`platform`, `transceiver`, `modem`, `heartbeat`, `http_server`. A peer fixture
takes options from a marker: @pytest.mark.peer(platform=dict(key_answer_mode=2)).
A peer module that cannot be imported fails the case that asks for it.

Peers attach through ADAPTERS: a peer module may define
`sandbox_peer(board, **options)` returning its peer (with close(), and
optionally dump() -> text for the logs); otherwise the adapter here builds it.

When a case fails, its logs are kept under $ZOR_TEST_LOG_DIR (the sandbox
sets it: $ZOR_BUILD_DIR/test-logs unless given)/<test file>/<case>/: every program's output, the
stand-ins' call log, the uci store, the installation directory's files, GPIO
values and each peer's record.
"""
import importlib
import os
import re
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device  # noqa: E402


# ---------------------------------------------------------------- peer adapters

def _heartbeat(board, **kw):
    from peers.heartbeat import HeartbeatListener
    return HeartbeatListener(**kw)


def _http(board, **kw):
    from peers.http import HttpPeer
    return HttpPeer(**kw)


def _platform(board, **kw):
    from peers.platform import PlatformPeer
    kw.setdefault("key_file", device.PLATFORM_KEY)
    peer = PlatformPeer(**kw)
    peer.start()
    return peer


def _modem(board, tty="ttyUSB1", **kw):
    from peers.modem import ModemPeer
    peer = ModemPeer(**kw)
    board.link_tty(tty, peer.slave_path)
    return peer


def _transceiver(board, tty="ttyS1", **kw):
    from peers.transceiver import TransceiverPeer
    # The gateway resets the transceiver through GPIO line 4.
    kw.setdefault("gpio_reset", device.gpio_path(4))
    peer = TransceiverPeer(**kw)
    board.link_tty(tty, peer.slave_path)
    peer.start()
    return peer


ADAPTERS = {
    "heartbeat": ("peers.heartbeat", _heartbeat),
    "http": ("peers.http", _http),
    "platform": ("peers.platform", _platform),
    "modem": ("peers.modem", _modem),
    "transceiver": ("peers.transceiver", _transceiver),
}


def dump_peer(peer):
    """Text of what a peer recorded, for the kept logs."""
    if hasattr(peer, "dump"):
        return peer.dump()
    records = getattr(peer, "records", None)
    if records is not None and hasattr(records, "events"):
        return "\n".join(ev.summary() if hasattr(ev, "summary") else repr(ev)
                         for ev in records.events())
    for attr in ("datagrams", "requests", "commands", "received"):
        v = getattr(peer, attr, None)
        if v is not None:
            v = v() if callable(v) else v
            return "\n".join(repr(x) for x in v)
    return repr(peer)


# ---------------------------------------------------------------- the board

class Board:
    """One case's device: device.py's helpers, the peers attached, cleanup."""

    def __init__(self):
        device.reset()
        self.peers = {}
        self._watcher = None
        self._cleanups = []

    def __getattr__(self, name):
        return getattr(device, name)

    def attach(self, name, **options):
        """Starts peer NAME (see ADAPTERS) and keeps it until the case ends."""
        if name in self.peers:
            return self.peers[name]
        module, adapter = ADAPTERS[name]
        try:
            mod = importlib.import_module(module)
        except ImportError as e:
            # A broken peer must never turn its cases into skips that look green.
            pytest.fail("peer %s cannot be imported: %s" % (name, e), pytrace=False)
        factory = getattr(mod, "sandbox_peer", None)
        peer = factory(self, **options) if factory else adapter(self, **options)
        self.peers[name] = peer
        return peer

    def gpio_watcher(self):
        """Records every GPIO write from now on (created once per case)."""
        if self._watcher is None:
            self._watcher = device.GpioWatcher()
        return self._watcher

    def add_cleanup(self, fn):
        self._cleanups.append(fn)

    def point_at_platform(self, platform, host="127.0.0.1"):
        """Writes the servers' addresses and ports where the gateway reads them."""
        settings = {
            "SysServerIPOuter": host, "SysServerPortOuter": platform.port("outer"),
            "SysServerIPInner": host, "SysServerPortInner": platform.port("inner"),
            "uwb_send_ip_sniffer": host, "uwb_send_ip_len": len(host),
            "uwb_send_port_sniffer": platform.port("data"),
        }
        for key, value in settings.items():
            device.uci_set(key, value)

    def keep_logs(self, dest):
        device.collect_logs(dest)
        for name, peer in self.peers.items():
            try:
                text = dump_peer(peer)
            except Exception as e:  # a broken peer must not hide the case's own failure
                text = "could not dump %s: %r" % (name, e)
            with open(os.path.join(dest, "peer-%s.log" % name), "w") as f:
                f.write(text + "\n")

    def close(self):
        device.stop_all()
        for fn in reversed(self._cleanups):
            fn()
        for name in reversed(list(self.peers)):
            peer = self.peers[name]
            closer = getattr(peer, "close", None) or getattr(peer, "stop", None)
            if closer:
                closer()
        if self._watcher is not None:
            self._watcher.close()
        device.kill_strays()
        for name in device.TTY_NAMES:
            device.unlink_tty(name)


# ---------------------------------------------------------------- pytest hooks

def pytest_configure(config):
    config.addinivalue_line("markers", "peer(**options): options of the peer fixtures by name")


def pytest_sessionstart(session):
    if not device.inside():
        pytest.exit("system tests run inside the device sandbox: "
                    "tests/sandbox/sandbox --cwd tests -- /usr/bin/python3 -m pytest FILE",
                    returncode=4)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def log_base():
    # The sandbox names the one host directory it leaves writable for this.
    return os.environ.get("ZOR_TEST_LOG_DIR") or os.path.join(device.SANDBOX_DIR, "test-logs")


def case_dir(item):
    module = os.path.splitext(os.path.basename(str(item.fspath)))[0]
    return os.path.join(log_base(), module, re.sub(r"[^A-Za-z0-9_.=-]+", "_", item.name))


@pytest.fixture
def board(request):
    b = Board()
    yield b
    failed = any(getattr(request.node, "rep_" + w, None) is not None
                 and getattr(request.node, "rep_" + w).failed for w in ("setup", "call"))
    try:
        if failed:
            dest = case_dir(request.node)
            shutil.rmtree(dest, ignore_errors=True)
            b.keep_logs(dest)
            capman = request.config.pluginmanager.getplugin("capturemanager")
            with capman.global_and_fixture_disabled():
                sys.stderr.write("\nlogs of %s kept in %s\n" % (request.node.nodeid, dest))
    finally:
        b.close()


def _peer_fixture(name):
    def fixture(request, board):
        options = {}
        for mark in request.node.iter_markers("peer"):
            for k, v in mark.kwargs.items():
                if k == name:
                    options = {**v, **options}
        return board.attach(name, **options)
    fixture.__name__ = name
    return fixture


platform = pytest.fixture(_peer_fixture("platform"), name="platform")
transceiver = pytest.fixture(_peer_fixture("transceiver"), name="transceiver")
modem = pytest.fixture(_peer_fixture("modem"), name="modem")
heartbeat = pytest.fixture(_peer_fixture("heartbeat"), name="heartbeat")
http_server = pytest.fixture(_peer_fixture("http"), name="http_server")
