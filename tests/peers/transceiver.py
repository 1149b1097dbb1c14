"""Simulated radio transceiver on the master side of a pty, with its end devices.

The gateway opens the pty slave as its serial port ("/dev/ttyS1"). The peer
answers the gateway's commands as the transceiver would (acknowledgements,
heartbeat, state, version and abnormal-result replies, firmware update), sends
code 7 frames carrying real end-device frames from a population of simulated
tags and beacons, decodes and records everything the gateway writes, holds
still while the reset line (a GPIO value file) is 0 and reboots when it
returns to 1, and misbehaves on request.

Use from a test::

    from peers.transceiver import TransceiverPeer, GPIO4_VALUE
    with TransceiverPeer(pty_link="/dev/ttyS1", gpio_reset=GPIO4_VALUE) as t:
        t.records.wait(kind="rx_config", direction="in", timeout=5)   # the gateway configured it
        devs = t.add_devices(tags=10, beacons=2, cell=1, gateway=1)
        t.link_devices(timeout=5)                       # each asks for a link (MAC 0x80)
        w = t.send_report(devs[0], payload_size=17)     # one 40-byte period report
        ev = t.records.wait(kind="send_data", direction="in", timeout=2)
        ev.answer.kind, ev.answer.params, ev.latency    # decoded answer, seconds
        ev.problems                                     # what the peer found wrong, [] if nothing
        t.start_traffic(rate=300, duration=10)          # all devices, round robin
        t.wait_traffic(timeout=15); t.latency_stats()   # {"count", "p50", "p99", "max"}
        t.fetch_firmware(devs[0], firmware_id, size)    # chunk requests until the image is in
        t.faults.silent = True                          # a dead transceiver
        t.reset()                                       # restarts on its own: idle, unconfigured
        t.faults.answer[1] = False; t.faults.delay[6] = 0.3
        t.faults.split = 3; t.faults.coalesce = 2; t.faults.garbage_every = 5
        t.faults.pace = True                            # true 230400 baud line rate
        t.write_raw(tc.pack_raw_body(b"\x00\x02\x01\x00"))   # a frame with a wrong sum
        t.state, t.rx_channel, t.rx_addr, t.resets, t.ota   # what the gateway set

A pty made elsewhere (the sandbox's devpts) is passed as master_fd= with its
slave_path=. Set abnormal, hw_version and fw_version for the replies of codes
11 and 12; faults.ota_* steer the firmware update answers.

Every record is an Event with direction "in" (the gateway wrote it), "out"
(the peer wrote it) or "-" (things that happened: reset, gpio, ota_image),
kind (the code's name, "garbage", "bad_frame", ...), frame (transceiver frame),
fields (decoded data), answer (decoded end-device frame of codes 4 and 5),
problems and, for answers that match a device request, latency.

Command line (demo)::

    python3 -m peers.transceiver --pty-link /dev/ttyS1 --tags 20 --rate 50 --gpio PATH
"""

import argparse
import collections
import ctypes
import errno
import fcntl
import hashlib
import os
import queue
import random
import select
import signal
import struct
import sys
import termios
import threading
import time
import tty
from dataclasses import dataclass, field

from . import enddevice as ed
from . import transceiver_codec as tc
from .records import Records, WaitTimeout

GPIO4_VALUE = "/sys/class/gpio/gpio4/value"   # the reset line on the board (sandbox only)
DEFAULT_CHANNEL = 36            # receive channel reported in code 7 until the gateway sets one
DEFAULT_RSSI = -60
MATCH_WINDOW = 2.0              # seconds an unanswered request waits for its answer
PACE_SLACK = 0.005              # seconds a paced line may run late before it counts as idle
OTA_PACKET = 256
OTA_DATA_LEN = 260
OTA_CONFIG_LEN = 36


@dataclass
class Faults:
    """Misbehaviour switches; change them at any time."""
    silent: bool = False            # answer nothing, send nothing (a dead transceiver)
    hear_when_idle: bool = False    # deliver device frames also in idle state (0)
    answer: dict = field(default_factory=lambda: {c: True for c in tc.CODES})  # per gateway code
    delay: dict = field(default_factory=dict)    # gateway code (or "*") -> seconds late
    ack_data: dict = field(default_factory=dict)  # code -> data of its acknowledgement
    split: int = 0                  # write every frame in pieces of this many bytes
    split_delay: float = 0.002      # pause between the pieces
    coalesce: int = 0               # put up to this many queued frames into one write
    coalesce_wait: float = 0.02     # how long to wait for the next frame of a write
    garbage_every: int = 0          # before every n-th frame write some garbage
    garbage_len: int = 7
    garbage_delimiters: bool = False   # garbage may hold 0xAA / 0xBB
    pace: bool = False              # hold writes to 230400 baud, 10 bits a byte
    pace_chunk: int = 16            # bytes written at once while pacing
    ota_config_status: int = 0      # data of the reply to code 8
    ota_data_status: int = 0        # data of the reply to code 9
    ota_drop: set = field(default_factory=set)   # packet indexes whose first reply is dropped
    ota_result: object = None       # None: 0 when the MD5 matches, else 2; an int: that value
    ota_result_delay: float = 0.3   # "reboot" time before the result
    ota_result_silent: bool = False

    def delay_for(self, code):
        return self.delay.get(code, self.delay.get("*", 0.0))


@dataclass
class Event:
    n: int
    t: float
    direction: str
    kind: str
    frame: object = None
    fields: dict = field(default_factory=dict)
    answer: object = None
    problems: list = field(default_factory=list)
    latency: float = None
    device: object = None

    @property
    def code(self):
        return self.frame.code if self.frame is not None else None

    @property
    def data(self):
        return self.frame.data if self.frame is not None else b""

    def summary(self):
        s = "%9.3f %-3s %s" % (self.t, self.direction, self.kind)
        if self.frame is not None:
            s += " [%s]" % ed.hexs(self.frame.data[:48])
        if self.fields:
            s += " " + " ".join("%s=%s" % (k, _show(k, v)) for k, v in self.fields.items())
        if self.answer is not None:
            s += " {%s}" % self.answer.summary()
        if self.latency is not None:
            s += " latency=%.2fms" % (self.latency * 1000)
        if self.problems:
            s += " PROBLEMS=%s" % self.problems
        return s

    def __repr__(self):
        return "<Event %s>" % self.summary()


def _show(key, v):
    if isinstance(v, (bytes, bytearray)):
        return ed.hexs(v)
    if isinstance(v, int) and key.endswith("addr"):
        return "%08X" % v
    return v


class _Write:
    __slots__ = ("wire", "kind", "fields", "device", "request", "frame", "t", "done", "record")

    def __init__(self, wire, kind, fields=None, device=None, request=None, frame=None,
                 record=True):
        self.wire = wire
        self.kind = kind
        self.fields = fields or {}
        self.device = device
        self.request = request
        self.frame = frame
        self.t = None
        self.done = threading.Event()
        self.record = record


class _Inotify:
    IN_MODIFY = 0x002
    IN_CLOSE_WRITE = 0x008
    IN_MOVED_TO = 0x080
    IN_CREATE = 0x100

    def __init__(self, directory):
        self.fd = -1
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
            if fd >= 0 and libc.inotify_add_watch(
                    fd, os.fsencode(directory),
                    self.IN_MODIFY | self.IN_CLOSE_WRITE | self.IN_MOVED_TO | self.IN_CREATE) >= 0:
                self.fd = fd
            elif fd >= 0:
                os.close(fd)
        except (OSError, AttributeError):
            self.fd = -1

    def drain(self):
        try:
            while os.read(self.fd, 4096):
                pass
        except OSError:
            pass

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def _set_raw(fd):
    tty.setraw(fd)


def make_pty(link=None):
    """A new pty with a raw slave; -> (master fd, slave fd, slave path). With
    link, the path is (atomically) made a symlink to the slave."""
    master, slave = os.openpty()
    _set_raw(slave)
    path = os.ttyname(slave)
    if link:
        tmp = link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(path, tmp)
        os.replace(tmp, link)
    return master, slave, path


class TransceiverPeer:
    def __init__(self, master_fd=None, slave_path=None, pty_link=None, gpio_reset=None,
                 hw_version=b"\x01\x00", fw_version=b"\x02\x00\x00\x01",
                 abnormal=(0, 0, 0), rssi=DEFAULT_RSSI, faults=None, log=None,
                 record_out=True, auto_ack_commands=False, seed=1, switch_interval=0.0005):
        """master_fd: a pty master to use (slave_path: its slave, held open so
        the master never sees a hang-up); else a new pty is made, and linked
        as pty_link when given. gpio_reset: the reset line's value file."""
        self.faults = faults or Faults()
        self.records = Records(Event, log)
        self.record_out = record_out
        self.auto_ack_commands = auto_ack_commands
        self.hw_version = bytes(hw_version)
        self.fw_version = bytes(fw_version)
        self.abnormal = list(abnormal)      # restart-AP count, unread, 4-hour restart count
        self.rssi = rssi
        self.rand = random.Random(seed)
        self.pty_link = pty_link
        self._own_link = False
        self._slave_fd = None
        if master_fd is None:
            self.master_fd, self._slave_fd, self.slave_path = make_pty(pty_link)
            self._own_link = bool(pty_link)
        else:
            self.master_fd = master_fd
            self.slave_path = slave_path
            if slave_path:
                self._slave_fd = os.open(slave_path, os.O_RDWR | os.O_NOCTTY)
                _set_raw(self._slave_fd)
        os.set_blocking(self.master_fd, False)
        self.gpio_reset = gpio_reset
        # The reader stamps answers for the latency figures; a short interpreter
        # switch interval keeps other threads from delaying it by milliseconds.
        self.switch_interval = switch_interval

        # transceiver state as the gateway set it
        self.lock = threading.RLock()
        self.state = 0
        self.comm_params = None
        self.rx_channel = None
        self.rx_addr = None
        self.in_reset = False
        self.resets = 0
        self.ota = None

        self.devices = collections.OrderedDict()   # key -> EndDevice
        self._pending = collections.defaultdict(collections.deque)   # key -> [(_Write)]
        self._match_lock = threading.Lock()
        self._latencies = []                      # (t, seconds, answer kind)
        self.counts = collections.Counter()

        self._wq = queue.Queue()
        self._reader = tc.FrameReader()
        self._stop = threading.Event()
        self._stop_r, self._stop_w = os.pipe()
        self._threads = []
        self._traffic = None
        self._traffic_stop = threading.Event()
        self._line_free = 0.0
        self._frames_written = 0
        self._frames_begun = 0                    # gateway frames the reader took up
        self._frames_done = 0                     # ... and has finished with
        self._gpio_last = None
        self.started = False

    # ---- life

    def start(self):
        if self.started:
            return self
        self.started = True
        if self.switch_interval:
            sys.setswitchinterval(min(sys.getswitchinterval(), self.switch_interval))
        self._spawn(self._read_loop, "trx-read")
        self._spawn(self._write_loop, "trx-write")
        if self.gpio_reset:
            self._spawn(self._gpio_loop, "trx-gpio")
        return self

    def _spawn(self, fn, name):
        th = threading.Thread(target=fn, name=name, daemon=True)
        th.start()
        self._threads.append(th)

    def stop(self):
        if not self.started:
            self._close_fds()
            return
        self.stop_traffic()
        self._stop.set()
        os.write(self._stop_w, b"x")
        self._wq.put(None)
        for th in self._threads:
            th.join(5)
        self.started = False
        self._close_fds()

    def _close_fds(self):
        for fd in (self.master_fd, self._slave_fd, self._stop_r, self._stop_w):
            if fd is not None and fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master_fd = self._slave_fd = self._stop_r = self._stop_w = -1
        if self._own_link and self.pty_link and os.path.islink(self.pty_link):
            try:
                os.unlink(self.pty_link)
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- writing

    def send_frame(self, code, data=b"", kind=None, fields=None, device=None, request=None,
                   wait=False, timeout=5.0):
        """Queues one frame (code, data); -> the write, whose .t is the time its last
        byte was written once .done is set."""
        wire = tc.pack(code, data)
        frame = tc.Frame(wire=wire, code=code, data=bytes(data), t=0.0)
        return self._queue(wire, kind or tc.CODES.get(code, "code_%d" % code),
                           fields, device, request, wait, timeout, frame=frame)

    def wait_taken(self, timeout=2.0):
        """Waits until the gateway has read every byte written to it so far
        (the slave's input queue is empty)."""
        if self._slave_fd is None:
            raise RuntimeError("the peer holds no slave to look at")
        deadline = time.monotonic() + timeout
        while True:
            left = struct.unpack("i", fcntl.ioctl(self._slave_fd, termios.FIONREAD, b"\0" * 4))[0]
            if left == 0:
                return
            if time.monotonic() > deadline:
                raise WaitTimeout("the gateway left %d bytes unread for %.1f s" % (left, timeout))
            time.sleep(0.002)

    def write_raw(self, wire, kind="raw", wait=False, timeout=5.0):
        """Queues bytes as they are (bad frames, garbage)."""
        return self._queue(bytes(wire), kind, None, None, None, wait, timeout)

    def write_garbage(self, n=None, wait=False):
        return self.write_raw(self._garbage(n or self.faults.garbage_len), "garbage", wait)

    def _queue(self, wire, kind, fields, device, request, wait, timeout, frame=None):
        w = _Write(wire, kind, fields, device, request, frame,
                   record=self.record_out or kind != "recv_data")
        if device is not None and request is not None:
            with self._match_lock:
                q = self._pending[device.key]
                now = time.monotonic()
                while q and q[0].t is not None and now - q[0].t > MATCH_WINDOW:
                    q.popleft()
                    self.counts["unanswered"] += 1
                q.append(w)
        self._wq.put(w)
        if wait and not w.done.wait(timeout):
            raise WaitTimeout("write of %s not done in %.1f s" % (kind, timeout))
        return w

    def _garbage(self, n):
        bad = () if self.faults.garbage_delimiters else (tc.START, tc.END)
        out = bytearray()
        while len(out) < n:
            x = self.rand.randrange(256)
            if x not in bad:
                out.append(x)
        return bytes(out)

    def _write_loop(self):
        while not self._stop.is_set():
            w = self._wq.get()
            if w is None:
                return
            batch = [w]
            k = self.faults.coalesce
            while k > 1 and len(batch) < k:
                try:
                    nxt = self._wq.get(timeout=self.faults.coalesce_wait)
                except queue.Empty:
                    break
                if nxt is None:
                    self._wq.put(None)
                    break
                batch.append(nxt)
            if self.faults.silent or self.in_reset:
                # A dead or held transceiver sends nothing; the writes still finish.
                for b in batch:
                    b.t = time.monotonic()
                    b.done.set()
                    self._drop_pending(b)
                continue
            buf = bytearray()
            for b in batch:
                if b.frame is not None and self.faults.garbage_every:
                    self._frames_written += 1
                    if self._frames_written % self.faults.garbage_every == 0:
                        g = self._garbage(self.faults.garbage_len)
                        buf += g
                        self.records.add(direction="out", kind="garbage", fields={"bytes": g})
                buf += b.wire
            try:
                self._write_bytes(bytes(buf), batch)
            except OSError as e:
                self.records.add(direction="-", kind="write_error", fields={"error": str(e)})
                self._finish(batch, time.monotonic())

    def _finish(self, batch, t):
        for b in batch:
            b.t = t
            if b.record:
                self.records.add(direction="out", kind=b.kind, frame=b.frame, fields=b.fields,
                                 device=b.device, t=t)
            self.counts["out_" + b.kind] += 1
            b.done.set()

    def _write_bytes(self, data, batch):
        """Writes data in pieces (split / pace). The last piece is written, timed and
        recorded under the match lock, so that no answer is matched or recorded
        before the request it answers."""
        f = self.faults
        pieces = []
        step = f.split if f.split > 0 else (f.pace_chunk if f.pace else len(data))
        step = max(1, step)
        for i in range(0, len(data), step):
            pieces.append(data[i:i + step])
        for i, p in enumerate(pieces):
            last = i == len(pieces) - 1
            if f.pace:
                now = time.monotonic()
                # A sleep that overshoots is made up by the next pieces, so the
                # average stays at the line rate; an idle line starts afresh.
                start = self._line_free if now - self._line_free < PACE_SLACK else now
                target = start + tc.wire_time(len(p))
                while True:
                    left = target - time.monotonic()
                    if left <= 0:
                        break
                    time.sleep(left)
                self._line_free = target
            elif f.split and i:
                time.sleep(f.split_delay)
            if last:
                with self._match_lock:
                    self._finish(batch, self._write_all(p))
                return
            self._write_all(p)
        self._finish(batch, time.monotonic())     # nothing to write (a flush)

    def _write_all(self, p):
        """-> the time taken just before the write that put the last byte out:
        the gateway may read and answer it before this thread runs again, and
        its answer must never seem older than the frame it answers."""
        view = memoryview(p)
        t = time.monotonic()
        while view:
            if self._stop.is_set():
                raise OSError(errno.ECANCELED, "peer stopping")
            try:
                t = time.monotonic()
                n = os.write(self.master_fd, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.master_fd], [], 0.1)
            except OSError as e:
                if e.errno == errno.EIO:   # nobody holds the slave: the bytes have nowhere to go
                    return t
                raise
        return t

    # ---- reading

    def _read_loop(self):
        while not self._stop.is_set():
            try:
                r, _, _ = select.select([self.master_fd, self._stop_r], [], [], 1.0)
            except (OSError, ValueError):
                return
            if self._stop_r in r:
                return
            if self.master_fd not in r:
                continue
            try:
                chunk = os.read(self.master_fd, 65536)
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno == errno.EIO:       # slave closed for now
                    time.sleep(0.05)
                    continue
                return
            t = time.monotonic()
            if not chunk:
                time.sleep(0.05)
                continue
            for what, item in self._reader.feed(chunk, t):
                if what == "garbage":
                    self.counts["in_garbage"] += 1
                    self.records.add(direction="in", kind="garbage", fields={"bytes": item}, t=t)
                else:
                    try:
                        self._on_frame(item)
                    except Exception as e:   # a peer fault must show, not kill the reader
                        self.records.add(direction="-", kind="peer_error", frame=item,
                                         problems=[repr(e)])

    def _on_frame(self, f):
        if not f.ok and f.code < 0:
            self.counts["in_bad_frame"] += 1
            self.records.add(direction="in", kind="bad_frame", frame=f, problems=list(f.problems),
                             t=f.t)
            return
        fields, problems, answer = self._decode(f)
        problems = list(f.problems) + problems
        if self.in_reset:
            fields["held_in_reset"] = True
        ev = Event(n=-1, t=f.t, direction="in", kind=f.name if f.ok else "bad_frame", frame=f,
                   fields=fields, answer=answer, problems=problems)
        self._frames_begun += 1
        try:
            if f.ok and answer is not None and f.code == 4:
                self._match_answer(ev)
            # A test or a simulated device that waits for this frame wakes only once
            # the transceiver has acted on it (state set, reply queued), so that
            # what it does next never goes out before that reply.
            with self.records.held():
                self.records.add_event(ev)
                self.counts["in_" + ev.kind] += 1
                handled = self._act_on(f, fields)
        finally:
            self._frames_done += 1
        if handled and self.auto_ack_commands and ev.device is not None and answer.cmd \
                and answer.kind == "period_answer":
            # The device hears the command over the air after the transceiver
            # acknowledged the hand-off.
            with self.lock:
                ack = ev.device.ack(answer.cmd["id"], answer.cmd["cnt"])
            self.send_device_frame(ack, ev.device)

    def _act_on(self, f, fields):
        """Answers a gateway frame as the transceiver would; -> False when it
        is not answered at all."""
        if not f.ok:
            return False
        if self.faults.silent or self.in_reset:
            return False
        if not self.faults.answer.get(f.code, True):
            return False
        handler = getattr(self, "_answer_%d" % f.code, None) if 0 <= f.code <= 12 else None
        if handler is None:
            return False
        delay = self.faults.delay_for(f.code)
        if delay > 0:
            th = threading.Timer(delay, self._late, (handler, f, fields))
            th.daemon = True
            th.start()
        else:
            handler(f, fields)
        return True

    def _late(self, handler, f, fields):
        if not (self._stop.is_set() or self.faults.silent or self.in_reset):
            handler(f, fields)

    def _decode(self, f):
        """-> (fields, problems, end-device answer) of a gateway frame."""
        d = f.data
        c = f.code
        fields, problems, answer = {}, [], None

        def need(n, exact=True):
            if (len(d) != n) if exact else (len(d) < n):
                problems.append("%d data bytes, expected %s%d" % (len(d), "" if exact else ">=", n))
                return False
            return True

        if c == 0:
            if len(d) in (4, 6):
                fields.update(power=d[0], rate=d[1], cell=struct.unpack_from(">H", d, 2)[0])
                if len(d) == 6:
                    fields["value"] = struct.unpack_from(">H", d, 4)[0]
            else:
                need(4)
        elif c == 2:
            if need(5):
                fields.update(channel=d[0], access_addr=struct.unpack_from(">I", d, 1)[0])
        elif c in (1, 3, 6, 10, 11, 12):
            need(0)
        elif c == 4:
            if need(8, exact=False):
                fields.update(channel=d[0], access_addr=struct.unpack_from(">I", d, 1)[0],
                              state=d[5], length=d[6])
                frame = d[7:]
                if d[6] != len(frame) & 0xFF:
                    problems.append("length byte %d for a %d-byte frame" % (d[6], len(frame)))
                if d[5] != 1:
                    problems.append("state after sending %d" % d[5])
                answer = ed.parse_gateway_frame(frame)
        elif c == 5:
            if need(1, exact=False) and need(d[0] + 4, exact=False):
                n = d[0]
                fields.update(channels=list(d[1:1 + n]), state=d[1 + n], length=d[2 + n])
                frame = d[3 + n:]
                if d[2 + n] != len(frame) & 0xFF:
                    problems.append("length byte %d for a %d-byte frame" % (d[2 + n], len(frame)))
                answer = ed.parse_gateway_frame(frame)
                if answer.kind != "broadcast":
                    problems.append("code 5 carries a %s" % answer.kind)
                problems.extend(answer.problems)
                if fields["channels"] not in ([22], [35], [22, 35]):
                    problems.append("broadcast channels %s" % fields["channels"])
                if fields["state"] != 1:
                    problems.append("state after sending %d" % fields["state"])
        elif c == 8:
            if need(OTA_CONFIG_LEN):
                fields.update(image_length=struct.unpack_from(">I", d, 0)[0],
                              md5=d[4:36].decode("latin-1"))
                if any(ch not in b"0123456789abcdefABCDEF" for ch in d[4:36]):
                    problems.append("MD5 text is not hexadecimal")
        elif c == 9:
            if need(OTA_DATA_LEN):
                fields.update(index=struct.unpack_from(">H", d, 0)[0], marker=d[2:4])
                if d[2:4] != b"\x01\x00":
                    problems.append("packet marker %s" % ed.hexs(d[2:4]))
                with self.lock:
                    ota = self.ota
                    if ota is None:
                        problems.append("packet without an announced image")
                    else:
                        # The next new packet, or the last one again after a lost reply.
                        nxt = ota["next"]
                        idx = fields["index"]
                        if idx != nxt and idx != nxt - 1:
                            problems.append("packet index %d, expected %d" % (idx, nxt))
                        ota["next"] = max(nxt, idx + 1)
        return fields, problems, answer

    # ---- answers to the gateway

    def _reply(self, code, data=b"", **fields):
        self.send_frame(code, data, fields=fields)

    def _ack(self, f):
        self._reply(f.code, self.faults.ack_data.get(f.code, b""))

    def _answer_0(self, f, fields):
        with self.lock:
            self.comm_params = dict(fields)
        self._ack(f)

    def _answer_1(self, f, fields):
        self._reply(1)

    def _answer_2(self, f, fields):
        with self.lock:
            if fields:
                self.rx_channel = fields["channel"]
                self.rx_addr = fields["access_addr"]
            self.state = 1
        self._ack(f)

    def _answer_3(self, f, fields):
        with self.lock:
            self.state = 0
        self._ack(f)

    def _answer_4(self, f, fields):
        with self.lock:
            if fields:
                self.state = fields["state"]
        self._ack(f)

    def _answer_5(self, f, fields):
        with self.lock:
            if fields:
                self.state = fields["state"]
        self._ack(f)

    def _answer_6(self, f, fields):
        self._reply(6, bytes([self.state]), state=self.state)

    def _answer_11(self, f, fields):
        a, b, c = self.abnormal
        self._reply(11, struct.pack(">HHH", a, b, c), restart_ap=a, restart_4h=c)

    def _answer_12(self, f, fields):
        self._reply(12, self.hw_version + self.fw_version)

    def _answer_8(self, f, fields):
        if fields:
            with self.lock:
                self.ota = {"length": fields["image_length"], "md5": fields["md5"],
                            "packets": {}, "dropped": set(), "done": False, "next": 0}
        self._reply(8, bytes([self.faults.ota_config_status]))

    def _answer_9(self, f, fields):
        if not fields:
            return
        idx = fields["index"]
        with self.lock:
            ota = self.ota
            if idx in self.faults.ota_drop and ota is not None and idx not in ota["dropped"]:
                ota["dropped"].add(idx)
                return
            status = self.faults.ota_data_status
            if ota is not None and status == 0:
                ota["packets"][idx] = f.data[4:]
        self._reply(9, bytes([status]), index=idx, status=status)
        if ota is not None and status == 0:
            self._check_ota_done(ota)

    def _check_ota_done(self, ota):
        L = ota["length"]
        npk = (L + OTA_PACKET - 1) // OTA_PACKET
        with self.lock:
            if ota["done"] or any(i not in ota["packets"] for i in range(npk)):
                return
            ota["done"] = True
            image = b"".join(ota["packets"][i] for i in range(npk))
            padding = image[L:]
            image = image[:L]
        md5 = hashlib.md5(image).hexdigest()
        ok = md5.lower() == ota["md5"].lower()
        problems = []
        if padding.strip(b"\xff"):
            problems.append("last packet not filled with FF")
        ota["image"] = image
        self.records.add(direction="-", kind="ota_image",
                         fields={"length": L, "md5_ok": ok, "packets": npk},
                         problems=problems)
        result = self.faults.ota_result
        if result is None:
            result = 0 if ok else 2
        if self.faults.ota_result_silent:
            return

        def finish():
            if self._stop.is_set():
                return
            if result == 0:
                # It restarted with the new image: a new version, unconfigured and idle.
                self.fw_version = self.fw_version[:3] + bytes([(self.fw_version[3] + 1) & 0xFF])
                self._reboot("ota")
            self._reply(10, bytes([result]), result=result)

        th = threading.Timer(self.faults.ota_result_delay, finish)
        th.daemon = True
        th.start()

    # ---- the reset line

    def _read_gpio(self):
        try:
            with open(self.gpio_reset) as fh:
                return fh.read().strip()
        except OSError:
            return ""

    def _gpio_loop(self):
        ino = _Inotify(os.path.dirname(os.path.abspath(self.gpio_reset)))
        self._gpio_last = self._read_gpio() or "1"
        try:
            while not self._stop.is_set():
                fds = [self._stop_r] + ([ino.fd] if ino.fd >= 0 else [])
                try:
                    r, _, _ = select.select(fds, [], [], 0.02)
                except (OSError, ValueError):
                    return
                if self._stop_r in r:
                    return
                if ino.fd in r:
                    ino.drain()
                v = self._read_gpio()
                if not v or v == self._gpio_last:
                    continue
                prev, self._gpio_last = self._gpio_last, v
                if v == "0":
                    # Held before it is told, so that nothing a waiter sends
                    # after the record is still answered.
                    with self.lock:
                        self.in_reset = True
                self.records.add(direction="-", kind="gpio", fields={"value": v, "was": prev})
                if v == "1" and prev == "0":
                    self._reboot()
        finally:
            ino.close()

    def reset(self):
        """Restarts on its own, as after a brown-out: idle and unconfigured
        until the gateway sets it up again, counted like a reset by the line."""
        self._reboot()

    def _reboot(self, why="gpio"):
        """A fresh transceiver, idle and unconfigured (out of reset, or after a
        firmware update)."""
        with self.lock:
            self.in_reset = False
            self.state = 0
            self.rx_channel = self.rx_addr = self.comm_params = None
            if why == "gpio":
                self.ota = None
                self.resets += 1
            n = self.resets
        self.records.add(direction="-", kind="reset" if why == "gpio" else "ota_reboot",
                         fields={"count": n})

    # ---- end devices

    def add_devices(self, tags=0, beacons=0, cell=1, gateway=1, **kw):
        first = kw.pop("first_mac", 0x10000001 + len(self.devices))
        devs = ed.make_population(tags, beacons, cell, gateway, first_mac=first, **kw)
        for d in devs:
            self.devices[d.key] = d
        return devs

    def add_device(self, dev):
        self.devices[dev.key] = dev
        return dev

    def send_device_frame(self, frame, device=None, channel=None, rssi=None, expect_answer=None,
                          wait=False, timeout=5.0):
        """Sends one end-device frame in a code 7 frame. A frame the gateway is to
        answer (reply type 1) is remembered for the answer's latency and checks."""
        frame = bytes(frame)
        if len(frame) > 255:
            raise ValueError("a code 7 frame length byte holds at most 255")
        ch = channel if channel is not None else (self.rx_channel if self.rx_channel is not None
                                                  else DEFAULT_CHANNEL)
        rs = self.rssi if rssi is None else rssi
        req = ed.parse_device_frame(frame)
        if expect_answer is None:
            expect_answer = req.reply_type == ed.REPLY_TYPE_GATEWAY and req.frame_type in (0, 1)
        data = bytes([ch & 0xFF, rs & 0xFF, len(frame)]) + frame
        if self.state == 0 and not self.faults.hear_when_idle:
            # An idle transceiver hears nothing: the frame is lost on the air.
            self.counts["not_heard"] += 1
            self.records.add(direction="-", kind="not_heard",
                             fields={"mac": ed.hexs(req.mac), "frame_type": req.frame_type})
            w = _Write(tc.pack(7, data), "not_heard")
            w.t = time.monotonic()
            w.done.set()
            return w
        self.counts["device_frames"] += 1
        return self.send_frame(7, data, kind="recv_data",
                               fields={"channel": ch, "rssi": rs, "mac": ed.hexs(req.mac),
                                       "frame_type": req.frame_type, "len": len(frame)},
                               device=device, request=req if expect_answer and device else None,
                               wait=wait, timeout=timeout)

    def send_report(self, dev, payload_size=17, wait=False, **kw):
        with self.lock:
            frame = dev.period_report(payload_size=payload_size, **kw)
        return self.send_device_frame(frame, dev, wait=wait)

    def send_link_request(self, dev, channel=None, wait=False):
        with self.lock:
            frame = dev.link_request(channel)
        return self.send_device_frame(frame, dev, wait=wait)

    def send_chunk_request(self, dev, offset, length, firmware_id, wait=False):
        with self.lock:
            frame = dev.firmware_chunk_request(offset, length, firmware_id)
        return self.send_device_frame(frame, dev, wait=wait)

    def fetch_firmware(self, dev, firmware_id, size, chunk=128, timeout=30.0, retry_pause=0.5):
        """Loads a whole image chunk by chunk as a device does: an empty 0x19
        answer (image not cached yet) is asked again after retry_pause.
        -> the image bytes; raises WaitTimeout when it does not complete."""
        deadline = time.monotonic() + timeout
        image = bytearray()
        while len(image) < size:
            n = min(chunk, size - len(image))
            mark = self.records.mark()
            self.send_chunk_request(dev, len(image), n, firmware_id)
            left = deadline - time.monotonic()
            ev = self.records.wait(max(0.0, left), since=mark, kind="send_data", direction="in",
                                   where=lambda e: e.device is dev and
                                   e.fields.get("request_kind") == "chunk_request")
            data = ev.answer.cmd["data"] if ev.answer.cmd else b""
            if not data:
                if time.monotonic() + retry_pause > deadline:
                    raise WaitTimeout("firmware chunk at %d still empty" % len(image))
                time.sleep(retry_pause)
                continue
            if len(data) != n:
                raise AssertionError("chunk at %d: %d bytes for %d asked" % (len(image), len(data), n))
            image += data
        return bytes(image)

    def link_devices(self, devices=None, timeout=5.0, channel=None):
        """Every device without a link asks for one; waits until each has one."""
        devs = [d for d in (devices or self.devices.values()) if d.link is None]
        for d in devs:
            self.send_link_request(d, channel)
        deadline = time.monotonic() + timeout
        with self.records._cv:
            # A link is learnt while its answer is being taken up; done once the
            # reader has also acknowledged it, so the devices' next frames follow
            # that acknowledgement.
            target = None
            while target is None or self._frames_done < target:
                if target is None and not any(d.link is None for d in devs):
                    target = self._frames_begun
                    continue
                left = deadline - time.monotonic()
                if left <= 0:
                    missing = [ed.hexs(d.mac) for d in devs if d.link is None]
                    raise WaitTimeout("%d devices got no link: %s" % (len(missing), missing[:10]))
                self.records._cv.wait(min(left, 0.2))
        return devs

    def _drop_pending(self, w):
        if w.device is None or w.request is None:
            return
        with self._match_lock:
            q = self._pending.get(w.device.key)
            if q and w in q:
                q.remove(w)

    def _match_answer(self, ev):
        """Pairs a code 4 answer with the oldest request of its device that it
        answers; checks the radio link it goes out on."""
        a = ev.answer
        key = struct.unpack(">I", a.mac)[0] if len(a.mac) == 4 else None
        dev = self.devices.get(key)
        ev.device = dev
        if dev is None:
            ev.problems.append("answer for an unknown device %s" % ed.hexs(a.mac))
            ev.problems.extend(a.problems)
            return
        want = _request_kind(a)
        req_w = None
        with self._match_lock:
            q = self._pending[key]
            while q and q[0].t is not None and ev.t - q[0].t > MATCH_WINDOW:
                q.popleft()
                self.counts["unanswered"] += 1
            for w in q:
                if w.t is not None and _request_kind_of(w.request) == want:
                    req_w = w
                    break
            if req_w is not None:
                q.remove(req_w)
        if req_w is None:
            with self.lock:
                found = dev.take_answer(a)
                link = dict(dev.link) if dev.link else None
            if want == "other":
                # A device frame the platform sent for the device goes out as it
                # came: only its CRC and its link are the gateway's business.
                ev.fields["request_kind"] = "none"
                ev.problems.extend(p for p in found if p.startswith("crc"))
                self._check_link(ev, link)
            else:
                ev.problems.append("no %s request waiting from %s" % (want, ed.hexs(a.mac)))
                ev.problems.extend(found)
            return
        ev.latency = ev.t - req_w.t
        self._latencies.append((ev.t, ev.latency, a.kind))
        ev.fields["request_kind"] = want
        with self.lock:
            ev.problems.extend(dev.take_answer(a, req_w.request))
            link = dict(dev.link) if dev.link else None
        ch, addr = ev.fields.get("channel"), ev.fields.get("access_addr")
        if want == "link_request":
            rq = req_w.request.cmd
            want_ch = rq["data"][0] if rq and rq["len"] else self.rx_channel
            if want_ch is not None and ch != want_ch:
                ev.problems.append("link answer on channel %s, expected %s" % (ch, want_ch))
            if self.rx_addr is not None and addr != self.rx_addr:
                ev.problems.append("link answer on address %08X, expected %08X"
                                   % (addr, self.rx_addr))
        else:
            self._check_link(ev, link)
        self.counts["answered"] += 1

    @staticmethod
    def _check_link(ev, link):
        ch, addr = ev.fields.get("channel"), ev.fields.get("access_addr")
        if link is None:
            ev.problems.append("answer to a device without a link")
        elif (ch, addr) != (link["channel"], link["access_addr"]):
            ev.problems.append("answer on %s/%08X, device link %d/%08X"
                               % (ch, addr or 0, link["channel"], link["access_addr"]))

    def latency_stats(self, kind=None, since=0.0):
        """-> {"count", "p50", "p99", "max"} in seconds (None without answers)."""
        lat = sorted(self.latencies(kind, since))
        if not lat:
            return {"count": 0, "p50": None, "p99": None, "max": None}
        pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
        return {"count": len(lat), "p50": pick(0.5), "p99": pick(0.99), "max": lat[-1]}

    def unanswered(self, older_than=MATCH_WINDOW):
        """Device requests that waited longer than older_than for their answer
        (those already given up included)."""
        with self._match_lock:
            now = time.monotonic()
            waiting = sum(1 for q in self._pending.values() for w in q
                          if w.t is not None and now - w.t > older_than)
        return self.counts["unanswered"] + waiting

    def dump(self):
        """Everything recorded, for the logs of a failed case."""
        head = ["transceiver %s: state %d rx %s/%s resets %d in_reset %s" % (
            self.slave_path, self.state, self.rx_channel,
            "%08X" % self.rx_addr if self.rx_addr is not None else None, self.resets,
            self.in_reset), "counts %s" % dict(self.counts)]
        st = self.latency_stats()
        if st["count"]:
            head.append("latency p50 %.2f ms p99 %.2f ms of %d" % (st["p50"] * 1000,
                                                                  st["p99"] * 1000, st["count"]))
        return "\n".join(head + [e.summary() for e in self.records.events()])

    def latencies(self, kind=None, since=0.0):
        """Answer latencies in seconds (from the last byte of the device's frame
        written to the last byte of the answer read), optionally of one answer kind
        ("period_answer", "mac_answer") and after a monotonic time."""
        return [l for t, l, k in list(self._latencies) if t >= since and (kind is None or k == kind)]

    # ---- traffic

    def start_traffic(self, rate, count=None, duration=None, devices=None, payload_size=17,
                      link_first=True, reply_type=ed.REPLY_TYPE_GATEWAY, max_queue=64,
                      chunk_every=0, firmware_id=bytes(32), chunk_len=64, image_size=4096):
        """Period reports from the devices in turn, rate frames per second in all,
        until count frames or duration seconds (or stop_traffic). Devices without a
        link first ask for one when link_first; with chunk_every n, every n-th frame
        is a firmware chunk request instead (offsets walk through image_size).
        -> a Counter that fills while it runs."""
        self.stop_traffic()
        devs = list(devices or self.devices.values())
        if not devs:
            raise ValueError("no devices")
        self._traffic_stop = threading.Event()
        stop = self._traffic_stop
        stats = self.traffic_stats = collections.Counter()

        def run():
            t0 = time.monotonic()
            i = 0
            while not stop.is_set() and not self._stop.is_set():
                if count is not None and i >= count:
                    break
                if duration is not None and time.monotonic() - t0 >= duration:
                    break
                target = t0 + i / float(rate)
                left = target - time.monotonic()
                if left > 0:
                    if stop.wait(left):
                        break
                while self._wq.qsize() > max_queue and not stop.is_set():
                    stats["backpressure"] += 1
                    time.sleep(0.001)
                if self.in_reset or self.faults.silent:
                    stats["held"] += 1
                    i += 1
                    continue
                if self.state == 0 and not self.faults.hear_when_idle:
                    stats["not_heard"] += 1
                    i += 1
                    continue
                d = devs[i % len(devs)]
                with self.lock:
                    if link_first and d.link is None and reply_type == ed.REPLY_TYPE_GATEWAY:
                        frame = d.link_request()
                        stats["link_requests"] += 1
                    elif chunk_every and i % chunk_every == chunk_every - 1:
                        off = (stats["chunk_requests"] * chunk_len) % max(1, image_size)
                        frame = d.firmware_chunk_request(off, min(chunk_len, image_size - off),
                                                         firmware_id)
                        stats["chunk_requests"] += 1
                    else:
                        frame = d.period_report(payload_size=payload_size, reply_type=reply_type)
                        stats["reports"] += 1
                self.send_device_frame(frame, d)
                i += 1
            stats["frames"] = i

        self._traffic = threading.Thread(target=run, name="trx-traffic", daemon=True)
        self._traffic.start()
        return stats

    def wait_traffic(self, timeout=60.0):
        th = self._traffic
        if th is None:
            return True
        th.join(timeout)
        if th.is_alive():
            raise WaitTimeout("traffic still running after %.1f s" % timeout)
        return True

    def stop_traffic(self):
        self._traffic_stop.set()
        if self._traffic is not None:
            self._traffic.join(5)
            self._traffic = None

    def flush(self, timeout=5.0):
        """Waits until every queued write is on the line."""
        w = _Write(b"", "flush", record=False)
        self._wq.put(w)
        if not w.done.wait(timeout):
            raise WaitTimeout("writes not flushed in %.1f s" % timeout)


def _request_kind(answer):
    if answer.kind == "period_answer":
        return "period_report"
    if answer.kind == "mac_answer" and answer.cmd:
        if answer.cmd["id"] == ed.MAC_CMD_COMU_PARAM_RSP:
            return "link_request"
        if answer.cmd["id"] == ed.MAC_CMD_OTA_DATA_RSP:
            return "chunk_request"
    return "other"


def _request_kind_of(req):
    if req.frame_type == ed.TYPE_PERIOD_REPORT:
        return "period_report"
    if req.frame_type == ed.TYPE_MAC and req.cmd:
        if req.cmd["id"] == ed.MAC_CMD_COMU_PARAM_REQ:
            return "link_request"
        if req.cmd["id"] == ed.MAC_CMD_OTA_DATA_REQ:
            return "chunk_request"
    return "other"


def main(argv=None):
    ap = argparse.ArgumentParser(prog="peers.transceiver",
                                 description="Simulated radio transceiver with end devices on a pty.")
    ap.add_argument("--pty-link", required=True, help="symlink to create to the pty slave")
    ap.add_argument("--gpio", help="reset line value file to watch (1 -> 0 -> 1 resets)")
    ap.add_argument("--tags", type=int, default=0)
    ap.add_argument("--beacons", type=int, default=0)
    ap.add_argument("--rate", type=float, default=0.0, help="device frames per second in all")
    ap.add_argument("--payload", type=int, default=17, help="period report payload bytes")
    ap.add_argument("--cell", type=int, default=1)
    ap.add_argument("--gateway", type=int, default=1)
    ap.add_argument("--duration", type=float, help="seconds of traffic (default: until stopped)")
    ap.add_argument("--pace", action="store_true", help="hold writes to 230400 baud")
    ap.add_argument("--quiet", action="store_true", help="no line per device frame sent")
    args = ap.parse_args(argv)

    def log(ev):
        if args.quiet and ev.direction == "out" and ev.kind == "recv_data":
            return
        print(ev.summary(), flush=True)

    peer = TransceiverPeer(pty_link=args.pty_link, gpio_reset=args.gpio, log=log)
    peer.faults.pace = args.pace
    done = threading.Event()
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda *_: done.set())
    with peer:
        print("transceiver on %s -> %s" % (args.pty_link, peer.slave_path), flush=True)
        if args.tags or args.beacons:
            peer.add_devices(args.tags, args.beacons, args.cell, args.gateway)
            if args.rate > 0:
                peer.start_traffic(args.rate, duration=args.duration, payload_size=args.payload)
        while not done.wait(1.0):
            if args.duration and peer._traffic is not None and not peer._traffic.is_alive():
                break
        st = peer.latency_stats()
        if st["count"]:
            print("answers %d, latency p50 %.2f ms, p99 %.2f ms" % (
                st["count"], st["p50"] * 1000, st["p99"] * 1000), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
