"""Simulated 4G modem: an AT command responder on a pty.

The gateway talks to the modem's AT port ("/dev/ttyUSB1") with plain writes and
line reads and sets no line settings on it, so the pty slave keeps the kernel's
defaults (canonical input, echo, CR to NL on input, NL to CR NL on output), as
the real port does. The peer holds only the master side.

Answers follow V.250 framing: an information response "\\r\\n<text>\\r\\n", then
the final result "\\r\\nOK\\r\\n" (or "\\r\\nERROR\\r\\n"). Through the slave's
default line settings the gateway reads each answer as an empty line, the
text, an empty line and "OK".

Modes:
  normal   answers every command as a healthy modem with a SIM card
  silence  reads commands and answers nothing
  garbage  answers every command with bytes that form no AT answer
  error    answers every command with ERROR
  cut      sends the information line of an answer but never its final result

Use from tests:
    with ModemPeer() as modem:
        path = modem.slave_path          # or modem.link("/tmp/x/ttyUSB1")
        modem.answers["AT+CSQ"] = ["+CSQ: 5,99"]
        ...
        modem.commands                   # every command received, in order
"""

import os
import random
import select
import threading
import time

# Commands the gateway sends, keyed in upper case without the line end, with
# the information lines a healthy modem gives before its OK.
DEFAULT_ANSWERS = {
    "ATE0": [],
    "AT+DIALMODE?": ["+DIALMODE: 0"],
    "AT+DIALMODE=0": [],
    "AT+CPIN?": ["+CPIN: READY"],
    "AT+CGATT?": ["+CGATT: 1"],
    "AT+CSQ": ["+CSQ: 23,99"],
    # An ICCID of a card whose operator digits (line positions 12 and 13) read 00.
    "AT+CICCID": ["+ICCID: 89860012345678901234"],
    "AT+CNSMOD?": ["+CNSMOD: 0,8"],
    "AT+CRESET": [],
    "AT+CREST": [],
    "AT+CPSI?": ["+CPSI: LTE,Online,460-00,0x1816,27177986,281,EUTRAN-BAND40,38950,5,5,-94,-895,-618,15"],
    "AT+CFUN=0": [],
    "AT+CFUN=1": [],
}

MODES = ("normal", "silence", "garbage", "error", "cut")


def _framed(lines, final):
    out = b"".join(b"\r\n" + l.encode() + b"\r\n" for l in lines)
    if final is not None:
        out += b"\r\n" + final.encode() + b"\r\n"
    return out


class ModemPeer:
    def __init__(self, mode="normal", answers=None, seed=1):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        self.mode = mode
        self.answers = dict(DEFAULT_ANSWERS)
        if answers:
            self.answers.update({k.upper(): v for k, v in answers.items()})
        # Commands whose answer ends in ERROR instead of OK.
        self.errors = set()
        self.commands = []
        # Called with each command as received (original case), before its answer.
        self.on_command = None
        self._rng = random.Random(seed)
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._master, slave = os.openpty()
        self.slave_path = os.ttyname(slave)
        os.close(slave)  # the gateway opens the slave itself, like the real port
        self._links = []
        self._thread = threading.Thread(target=self._run, name="modem-peer", daemon=True)
        self._thread.start()

    # ---- control

    def set_mode(self, mode):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        self.mode = mode

    def link(self, path):
        """Makes path a symbolic link to the slave (for a port name of the test's choice)."""
        if os.path.lexists(path):
            os.unlink(path)
        os.symlink(self.slave_path, path)
        self._links.append(path)
        return path

    def wait_for_commands(self, count, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with self._lock:
                if len(self.commands) >= count:
                    return list(self.commands)
            time.sleep(0.01)
        with self._lock:
            return list(self.commands)

    def received(self):
        with self._lock:
            return list(self.commands)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2.0)
        for p in self._links:
            if os.path.islink(p):
                os.unlink(p)
        try:
            os.close(self._master)
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- responder

    def answer(self, command):
        """The bytes the modem writes for one command (upper case, no line end)."""
        mode = self.mode
        if mode == "silence":
            return b""
        if mode == "garbage":
            n = self._rng.randint(4, 40)
            # No byte that the slave's line discipline treats as a control character.
            junk = bytes(self._rng.choice(b"#$%&*=@^~\x01\x02\x80\xfe") for _ in range(n))
            return b"\r\n" + junk + b"\r\n"
        if mode == "error":
            return _framed([], "ERROR")
        lines = self.answers.get(command)
        if lines is None:
            return _framed([], "ERROR")
        if mode == "cut":
            return _framed(lines, None) if lines else b"\r\n"
        final = "ERROR" if command in self.errors else "OK"
        return _framed(lines, final)

    def _write(self, data):
        while data and not self._stop.is_set():
            try:
                n = os.write(self._master, data)
            except BlockingIOError:
                time.sleep(0.001)
                continue
            except OSError:
                return  # nobody holds the slave: the answer is lost, as on a closed port
            data = data[n:]

    def _run(self):
        pending = b""
        while not self._stop.is_set():
            try:
                r, _, _ = select.select([self._master], [], [], 0.05)
            except (OSError, ValueError):
                return
            if not r:
                continue
            try:
                chunk = os.read(self._master, 4096)
            except OSError:
                # No process holds the slave open right now.
                pending = b""
                time.sleep(0.01)
                continue
            if not chunk:
                time.sleep(0.01)
                continue
            pending += chunk
            while True:
                cut = min((i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0), default=-1)
                if cut < 0:
                    break
                line, pending = pending[:cut], pending[cut + 1:]
                text = line.decode("latin-1").strip()
                # Only commands start with AT; what else comes back is the
                # slave's echo of our own answers.
                if not text.upper().startswith("AT"):
                    continue
                command = text.upper()
                with self._lock:
                    self.commands.append(text)
                if self.on_command is not None:
                    self.on_command(text)
                self._write(self.answer(command))


def main(argv=None):
    """Runs one modem until SIGTERM or SIGINT, for tests in other languages:
    modem.py --link PATH [--mode M] [--answer 'CMD=LINE|LINE'] [--error CMD] [--log FILE]"""
    import argparse
    import signal

    ap = argparse.ArgumentParser()
    ap.add_argument("--link", required=True, help="path to make a link to the slave")
    ap.add_argument("--mode", default="normal", choices=MODES)
    ap.add_argument("--answer", action="append", default=[], help="CMD=LINE[|LINE...]; empty: OK alone")
    ap.add_argument("--error", action="append", default=[], help="command answered with ERROR")
    ap.add_argument("--log", help="file that receives every command, one a line")
    opts = ap.parse_args(argv)
    answers = {}
    for a in opts.answer:
        cmd, _, lines = a.partition("=")
        answers[cmd] = [l for l in lines.split("|") if l]
    peer = ModemPeer(mode=opts.mode, answers=answers)
    peer.errors.update(c.upper() for c in opts.error)
    if opts.log:
        log = open(opts.log, "a", buffering=1)
        peer.on_command = lambda text: log.write(text + "\n")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    # The link appears last: once it exists, the modem answers.
    tmp = opts.link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(peer.slave_path, tmp)
    os.replace(tmp, opts.link)
    peer._links.append(opts.link)
    while not stop.wait(0.1):
        pass
    peer.close()


if __name__ == "__main__":
    main()
