"""Reads gateway frames from a file and prints what the platform peer's codec makes of them.

Used by the unit tests: the gateway code writes the frames it sent, the peer's
decoder (written from the wire format alone) reads them, the test compares.

    python3 decode_gateway_frames.py FILE KEY_HEX[,KEY_HEX...] IV_HEX

Each frame is opened with the first key that yields a sane header; its line
names that key's position ("key=0", ...), or "key=clear".
FILE holds frames as a 4-byte big-endian length followed by the frame. One line
per frame: "frame kind=K code=C sub=S seq=N type=T conn=I mode=M mac=HEX
problems=P" then, for uploads, "upload byte32=B count=C entries=E" and one
"entry INDEX HEX" per entry; for firmware requests "firmware_id HEX".
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from peers import platform_codec as c  # noqa: E402


def main():
    path, iv = sys.argv[1], bytes.fromhex(sys.argv[3])
    keys = [(str(i), bytes.fromhex(k)) for i, k in enumerate(sys.argv[2].split(","))]
    data = open(path, "rb").read()
    pos = 0
    while pos + 4 <= len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        raw = data[pos + 4:pos + 4 + n]
        pos += 4 + n
        try:
            f = c.open_gateway_frame(raw, keys, iv)
        except c.CodecError as e:
            print("undecodable %s" % e)
            continue
        print("frame kind=%s code=%d sub=%d seq=%d type=%d conn=%d mode=%d mac=%s key=%s problems=%d"
              % (f.kind, f.code, f.subcode, f.seq, f.frame_type, f.conn_id, f.mode, f.mac_text,
                 f.key_used, len(f.problems)))
        for p in f.problems:
            print("problem %s" % p)
        if f.kind == "upload" and f.fields:
            print("upload byte32=%d count=%d entries=%d"
                  % (f.fields["byte32"], f.fields["count"], len(f.fields["entries"])))
            for e in f.fields["entries"]:
                print("entry %d %s" % (e["index"], e["raw"].hex().upper()))
        if f.kind == "firmware_request" and f.fields:
            print("firmware_id %s" % f.fields["firmware_id"].hex().upper())
    return 0


if __name__ == "__main__":
    sys.exit(main())
