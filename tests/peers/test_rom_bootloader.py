"""Self-test of the ROM bootloader peer, judged by the published protocol: the
worked packet examples, ACK/NAK bytes, autobaud, and zlib's CRC-32."""

import os
import select
import struct
import subprocess
import sys
import time
import zlib

import pytest

from peers import rom_bootloader as rb


class Host:
    """A minimal host written from the protocol, on the slave side of the pty."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)

    def close(self):
        os.close(self.fd)

    def write(self, data):
        os.write(self.fd, bytes(data))

    def read(self, n, timeout=1.0):
        out = b""
        end = time.monotonic() + timeout
        while len(out) < n and time.monotonic() < end:
            r, _, _ = select.select([self.fd], [], [], 0.02)
            if r:
                out += os.read(self.fd, n - len(out))
        return out

    def command(self, code, data=b""):
        self.write(rb.packet(bytes([code]) + bytes(data)))
        return self.read(2)

    def response(self, ack=True):
        head = self.read(2)
        assert len(head) == 2
        body = self.read(head[0] - 2)
        assert len(body) == head[0] - 2
        self.write(rb.ACK if ack else rb.NAK)
        return head, body

    def status(self):
        assert self.command(0x23) == rb.ACK
        head, body = self.response()
        assert rb.checksum(body) == head[1]
        return body[0]


@pytest.fixture
def chip():
    with rb.RomBootloaderPeer(flash_size=8 * 4096, ram_code=2) as peer:
        host = Host(peer.slave_path)
        yield peer, host
        host.close()


def test_packet_examples_of_the_protocol():
    # The maker's worked example: data 48 6F 6C 61 gives checksum 0x84, size 6.
    assert rb.packet(b"\x48\x6f\x6c\x61") == bytes.fromhex("0684486F6C61")
    # A one-word memory read of the flash-size register.
    assert rb.packet(bytes.fromhex("2A4003002C0101")) == bytes.fromhex("099B2A4003002C0101")
    assert rb.packet(b"\x20") == b"\x03\x20\x20"


def test_silent_until_autobaud_then_acks(chip):
    peer, host = chip
    host.write(rb.packet(b"\x20"))
    assert host.read(2, timeout=0.2) == b""
    host.write(b"\x55\x55")
    assert host.read(2) == rb.ACK
    assert host.command(0x20) == rb.ACK
    assert peer.wait_event("autobaud") == [b""]


def test_wrong_checksum_is_nak(chip):
    peer, host = chip
    host.write(b"\x55\x55")
    host.read(2)
    host.write(b"\x03\x21\x20")
    assert host.read(2) == rb.NAK
    assert len(peer.wait_event("badsum")) == 1


def test_download_send_data_and_crc_like_zlib(chip):
    peer, host = chip
    host.write(b"\x55\x55")
    host.read(2)
    image = bytes(range(256)) * 2
    assert host.command(0x21, struct.pack(">II", 0x1000, len(image))) == rb.ACK
    assert host.status() == rb.SUCCESS
    for at in range(0, len(image), 252):
        assert host.command(0x24, image[at:at + 252]) == rb.ACK
        assert host.status() == rb.SUCCESS
    assert bytes(peer.flash[0x1000:0x1000 + len(image)]) == image
    assert host.command(0x27, struct.pack(">III", 0x1000, len(image), 0)) == rb.ACK
    _, body = host.response()
    assert struct.unpack(">I", body)[0] == zlib.crc32(image)
    # Programming over written flash clears no bits back: flash fail until erased.
    assert host.command(0x21, struct.pack(">II", 0x1000, 4)) == rb.ACK
    assert host.status() == rb.SUCCESS
    assert host.command(0x24, b"\xff\xff\xff\xff") == rb.ACK
    assert host.status() == rb.FLASH_FAIL
    assert host.command(0x26, struct.pack(">I", 0x1000)) == rb.ACK
    assert host.status() == rb.SUCCESS
    assert bytes(peer.flash[0x1000:0x2000]) == b"\xff" * 4096


def test_download_out_of_flash_is_invalid_address(chip):
    peer, host = chip
    host.write(b"\x55\x55")
    host.read(2)
    assert host.command(0x21, struct.pack(">II", 8 * 4096 - 4, 8)) == rb.ACK
    assert host.status() == rb.INVALID_ADR
    assert host.command(0x24, b"\x00" * 4) == rb.ACK
    assert host.status() == rb.INVALID_CMD


def test_size_registers_and_chip_id(chip):
    peer, host = chip
    host.write(b"\x55\x55")
    host.read(2)
    assert host.command(0x2A, struct.pack(">IBB", 0x4003002C, 1, 1)) == rb.ACK
    _, body = host.response()
    assert body[0] == 8
    assert host.command(0x2A, struct.pack(">IBB", 0x40082250, 1, 1)) == rb.ACK
    _, body = host.response()
    assert body[0] & 3 == 2
    assert host.command(0x28) == rb.ACK
    _, body = host.response()
    assert body == peer.chip_id
    assert peer.wait_event("host_ack", 3) == [rb.ACK] * 3


def test_faults_apply_to_the_chosen_packet(chip):
    peer, host = chip
    peer.faults.add("nak", "PING", nth=2)
    peer.faults.add("silent", "RESET")
    peer.faults.add("bad_checksum", "GET_STATUS")
    host.write(b"\x55\x55")
    host.read(2)
    assert host.command(0x20) == rb.ACK
    assert host.command(0x20) == rb.NAK
    assert host.command(0x20) == rb.ACK
    assert host.command(0x25) == b""
    assert host.command(0x23) == rb.ACK
    head, body = host.response(ack=False)
    assert head[1] != rb.checksum(body)


def test_command_line_peer_prints_its_pty_and_events():
    proc = subprocess.Popen([sys.executable, "-m", "peers.rom_bootloader", "--synced"],
                            stdout=subprocess.PIPE, text=True,
                            cwd=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        line = proc.stdout.readline().split()
        assert line[0] == "PTY"
        host = Host(line[1])
        assert host.command(0x20) == rb.ACK
        assert proc.stdout.readline().strip() == "RX 032020"
        host.close()
    finally:
        proc.terminate()
        proc.wait(timeout=5)
