"""Simulated ROM serial bootloader of the transceiver chip (CC26xx/CC13xx class).

Written from the chip maker's published protocol, not from the gateway's code:

* a packet is size (counting itself), checksum (sum of the bytes after it,
  modulo 256), then the command byte and its data; multi-byte fields are most
  significant byte first; zero bytes between packets are ignored;
* the receiver answers every packet with 0x00 0xCC (ACK) or 0x00 0x33 (NAK);
  a packet with a wrong checksum or size is answered NAK;
* commands that return data send, after their ACK, a response packet in the
  same format, which the host acknowledges in turn;
* until the host has sent 0x55 0x55 (autobaud) the chip answers nothing;
* COMMAND_GET_STATUS reports the outcome of the last command (0x40 success,
  0x41 unknown, 0x42 invalid command, 0x43 invalid address, 0x44 flash fail).

The chip is modelled with flash (erased to 0xFF; programming can only clear
bits, so writing over unerased data ends in FLASH_FAIL), RAM, the flash-size
and RAM-size registers and a chip identity.

Use from a test::

    with RomBootloaderPeer(flash_size=131072) as chip:
        os.open(chip.slave_path, ...)          # the host side
        chip.faults.add("nak", "PING")         # NAK every ping
        chip.faults.add("silent", "GET_STATUS", nth=2)   # only the 2nd status
        chip.events                            # ("rx", packet bytes), ("host_ack", b), ...

Command line (for the C++ unit tests)::

    python3 -m peers.rom_bootloader [--synced] [--flash-size N] [--ram-code N]
        [--fault KIND:CMD[@N]] ... [--bad-status-at N] ...

prints "PTY <slave path>" once the chip listens, then one line per event:
"RX <packet hex>", "AUTOBAUD", "HOST ACK", "HOST NAK", "BADSUM <hex>",
"RESET", "SEND <bytes hex>"; it ends on SIGTERM or when stdin closes.
Fault kinds: silent, nak, garbage_ack (answers 12 34), split_ack (00, pause,
CC), bad_checksum (response checksum off by one), short (response one byte
short of what its size says), size_byte=V (response size byte V), empty
(a response without data: 02 00).
"""

import argparse
import os
import select
import signal
import struct
import sys
import threading
import time
import tty
import zlib

ACK = b"\x00\xcc"
NAK = b"\x00\x33"

COMMANDS = {
    0x20: "PING",
    0x21: "DOWNLOAD",
    0x23: "GET_STATUS",
    0x24: "SEND_DATA",
    0x25: "RESET",
    0x26: "SECTOR_ERASE",
    0x27: "CRC32",
    0x28: "GET_CHIP_ID",
    0x2A: "MEMORY_READ",
    0x2B: "MEMORY_WRITE",
    0x2C: "BANK_ERASE",
    0x2D: "SET_CCFG",
}
CODES = {name: code for code, name in COMMANDS.items()}

SUCCESS = 0x40
UNKNOWN_CMD = 0x41
INVALID_CMD = 0x42
INVALID_ADR = 0x43
FLASH_FAIL = 0x44

PAGE = 4096
RAM_START = 0x20000000
FLASH_SIZE_REG = 0x4003002C
RAM_SIZE_REG = 0x40082250
RAM_SIZES = {0: 4096, 1: 10240, 2: 16384, 3: 20480}


def checksum(data):
    return sum(data) & 0xFF


def packet(payload):
    """A packet of the protocol around payload (command byte and data)."""
    if len(payload) > 253:
        raise ValueError("payload too long for one packet")
    return bytes([len(payload) + 2, checksum(payload)]) + bytes(payload)


class Faults:
    """Misbehaviour per command: kind -> list of (command name, nth or None)."""

    def __init__(self):
        self.rules = []
        self.bad_status_at = set()   # 1-based numbers of SEND_DATA packets that fail to program

    def add(self, kind, command, nth=None):
        self.rules.append((kind, command.upper(), nth))

    def parse(self, spec):
        kind, _, target = spec.partition(":")
        command, _, nth = target.partition("@")
        self.add(kind, command, int(nth) if nth else None)

    def active(self, command, count):
        """Kinds (with their values) that apply to the count-th packet of command."""
        out = {}
        for kind, cmd, nth in self.rules:
            if cmd in (command, "ALL") and (nth is None or nth == count):
                name, _, value = kind.partition("=")
                out[name] = int(value, 0) if value else True
        return out


class RomBootloaderPeer:
    def __init__(self, flash_size=131072, ram_code=3, chip_id=b"\x3b\xb4\x10\x2f",
                 synced=False, on_event=None):
        self.flash = bytearray(b"\xff" * flash_size)
        self.flash_size = flash_size
        self.ram_code = ram_code
        self.ram = bytearray(RAM_SIZES[ram_code])
        self.chip_id = bytes(chip_id)
        self.synced = synced
        self.faults = Faults()
        self.events = []
        self.ccfg = []
        self.on_event = on_event
        self.status = SUCCESS
        self._download = None        # [next address, bytes left]
        self._sent_data = 0          # SEND_DATA packets seen
        self._counts = {}
        self._await_host_ack = False
        self._buf = bytearray()
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._master, self._slave = os.openpty()
        # Raw from the start so that nothing the host writes before it sets up
        # the line is echoed back or translated.
        tty.setraw(self._slave)
        self.slave_path = os.ttyname(self._slave)
        self._thread = threading.Thread(target=self._run, name="rom-bootloader-peer", daemon=True)
        self._thread.start()

    # ---- control

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2.0)
        for fd in (self._master, self._slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def received(self, kind="rx"):
        with self._lock:
            return [e[1] for e in self.events if e[0] == kind]

    def wait_event(self, kind, count=1, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            got = self.received(kind)
            if len(got) >= count:
                return got
            time.sleep(0.005)
        return self.received(kind)

    # ---- memory model

    def _region(self, address, length):
        """(buffer, offset) of a byte range, or None outside every region."""
        if address + length <= self.flash_size:
            return self.flash, address
        if RAM_START <= address and address + length <= RAM_START + len(self.ram):
            return self.ram, address - RAM_START
        return None

    def _read(self, address, length):
        if address == FLASH_SIZE_REG and length == 4:
            return struct.pack("<I", self.flash_size // PAGE)
        if address == RAM_SIZE_REG and length == 4:
            return struct.pack("<I", self.ram_code)
        region = self._region(address, length)
        if region is None:
            return None
        buf, off = region
        return bytes(buf[off:off + length])

    # ---- wire

    def _event(self, kind, data=b""):
        with self._lock:
            self.events.append((kind, bytes(data)))
        if self.on_event:
            self.on_event(kind, bytes(data))

    def _write(self, data):
        if data:
            self._event("send", data)
            os.write(self._master, data)

    def _run(self):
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
                time.sleep(0.01)
                continue
            if not chunk:
                continue
            self._buf += chunk
            self._consume()

    def _consume(self):
        buf = self._buf
        while buf:
            if not self.synced:
                at = buf.find(b"\x55\x55")
                if at < 0:
                    del buf[:max(0, len(buf) - 1)]
                    return
                del buf[:at + 2]
                self.synced = True
                self._event("autobaud")
                self._write(ACK)
                continue
            if self._await_host_ack:
                # A host that gave up on the response sends the next packet
                # instead, and packets never start with 0x00.
                if buf[0] != 0x00:
                    self._await_host_ack = False
                    self._event("host_none")
                    continue
                if len(buf) < 2:
                    return
                answer = bytes(buf[:2])
                del buf[:2]
                self._await_host_ack = False
                self._event("host_ack" if answer == ACK else "host_nak" if answer == NAK else "host_bad", answer)
                continue
            if buf[0] == 0x00:
                del buf[0]
                continue
            size = buf[0]
            if size < 3:
                self._event("badsize", buf[:1])
                del buf[0]
                self._write(NAK)
                continue
            if len(buf) < size:
                return
            pkt = bytes(buf[:size])
            del buf[:size]
            self._event("rx", pkt)
            payload = pkt[2:]
            if checksum(payload) != pkt[1]:
                self._event("badsum", pkt)
                self._write(NAK)
                continue
            self._command(payload)

    def _command(self, payload):
        code, data = payload[0], payload[1:]
        name = COMMANDS.get(code, "UNKNOWN")
        count = self._counts.get(name, 0) + 1
        self._counts[name] = count
        faults = self.faults.active(name, count)
        if faults.get("silent"):
            return
        if faults.get("nak"):
            self._write(NAK)
            return
        response = self._execute(name, data)
        if faults.get("garbage_ack"):
            self._write(b"\x12\x34")
            return
        if faults.get("split_ack"):
            self._write(ACK[:1])
            time.sleep(0.1)
            self._write(ACK[1:])
            return
        if response is None:
            self._write(ACK)
            return
        if faults.get("empty"):
            response = b""
        rsp = bytearray(packet(response))
        if faults.get("bad_checksum"):
            rsp[1] = (rsp[1] + 1) & 0xFF
        if "size_byte" in faults:
            rsp[0] = faults["size_byte"]
        if faults.get("short"):
            rsp = rsp[:-1]
        self._await_host_ack = True
        self._write(ACK + bytes(rsp))

    def _execute(self, name, data):
        """Carries out one command; the response payload, or None when it has none."""
        def words(n):
            return struct.unpack(">" + "I" * n, data[:4 * n]) if len(data) >= 4 * n else None

        if name == "PING":
            return None
        if name == "GET_STATUS":
            status = self.status
            self.status = SUCCESS
            return bytes([status])
        if name == "GET_CHIP_ID":
            self.status = SUCCESS
            return self.chip_id
        if name == "RESET":
            self._event("reset")
            self.synced = False
            return None
        if name == "DOWNLOAD":
            args = words(2) if len(data) == 8 else None
            if args is None:
                self.status = INVALID_CMD
                return None
            address, size = args
            if address + size > self.flash_size or size % 4:
                self.status = INVALID_ADR
                self._download = None
            else:
                self.status = SUCCESS
                self._download = [address, size]
            return None
        if name == "SEND_DATA":
            self._sent_data += 1
            if self._download is None or not data or len(data) > self._download[1]:
                self.status = INVALID_CMD
                return None
            if self._sent_data in self.faults.bad_status_at:
                self.status = FLASH_FAIL
                return None
            address = self._download[0]
            old = self.flash[address:address + len(data)]
            new = bytes(a & b for a, b in zip(old, data))
            self.flash[address:address + len(data)] = new
            if new != bytes(data):
                # Left where it was, so that the host may send the packet again.
                self.status = FLASH_FAIL
                return None
            self._download[0] += len(data)
            self._download[1] -= len(data)
            if self._download[1] == 0:
                self._download = None
            self.status = SUCCESS
            return None
        if name == "SECTOR_ERASE":
            args = words(1) if len(data) == 4 else None
            if args is None or args[0] >= self.flash_size:
                self.status = INVALID_ADR
                return None
            start = args[0] - args[0] % PAGE
            self.flash[start:start + PAGE] = b"\xff" * PAGE
            self._event("erase", struct.pack(">I", start))
            self.status = SUCCESS
            return None
        if name == "BANK_ERASE":
            self.flash[:] = b"\xff" * self.flash_size
            self._event("bank_erase")
            self.status = SUCCESS
            return None
        if name == "CRC32":
            args = words(3) if len(data) == 12 else None
            block = self._read(args[0], args[1]) if args else None
            if block is None:
                self.status = INVALID_ADR
                return struct.pack(">I", 0)
            self.status = SUCCESS
            return struct.pack(">I", zlib.crc32(block) & 0xFFFFFFFF)
        if name == "MEMORY_READ":
            if len(data) != 6 or data[4] not in (0, 1):
                self.status = INVALID_CMD
                return b""
            address = struct.unpack(">I", data[:4])[0]
            unit = 4 if data[4] == 1 else 1
            count = data[5]
            block = self._read(address, unit * count)
            if block is None or count > (63 if unit == 4 else 253):
                self.status = INVALID_ADR
                return b""
            self.status = SUCCESS
            return block
        if name == "MEMORY_WRITE":
            if len(data) < 5 or data[4] not in (0, 1):
                self.status = INVALID_CMD
                return None
            address = struct.unpack(">I", data[:4])[0]
            body = data[5:]
            region = self._region(address, len(body))
            if region is None:
                self.status = INVALID_ADR
                return None
            buf, off = region
            buf[off:off + len(body)] = body
            self.status = SUCCESS
            return None
        if name == "SET_CCFG":
            args = words(2) if len(data) == 8 else None
            if args is None:
                self.status = INVALID_CMD
                return None
            self.ccfg.append(args)
            self.status = SUCCESS
            return None
        self.status = UNKNOWN_CMD
        return None


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--synced", action="store_true", help="take packets without autobaud first")
    ap.add_argument("--flash-size", type=int, default=131072)
    ap.add_argument("--ram-code", type=int, default=3, choices=sorted(RAM_SIZES))
    ap.add_argument("--chip-id", default="3BB4102F")
    ap.add_argument("--fault", action="append", default=[], help="KIND:COMMAND[@N]")
    ap.add_argument("--bad-status-at", type=int, action="append", default=[])
    ap.add_argument("--fill", help="HEX: bytes written into flash at 0 before start")
    opts = ap.parse_args(argv)

    out_lock = threading.Lock()

    def show(kind, data):
        with out_lock:
            text = kind.upper().replace("_", " ")
            if kind not in ("host_ack", "host_nak"):
                text += " " + data.hex().upper()
            sys.stdout.write(text.rstrip() + "\n")
            sys.stdout.flush()

    peer = RomBootloaderPeer(flash_size=opts.flash_size, ram_code=opts.ram_code,
                             chip_id=bytes.fromhex(opts.chip_id), synced=opts.synced, on_event=show)
    for spec in opts.fault:
        peer.faults.parse(spec)
    peer.faults.bad_status_at.update(opts.bad_status_at)
    if opts.fill:
        fill = bytes.fromhex(opts.fill)
        peer.flash[:len(fill)] = fill
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    with out_lock:
        sys.stdout.write("PTY %s\n" % peer.slave_path)
        sys.stdout.flush()
    while not stop.wait(0.1):
        pass
    peer.close()


if __name__ == "__main__":
    main()
