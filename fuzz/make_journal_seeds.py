#!/usr/bin/env python3
"""Writes the seeds of the journal target to fuzz/corpus/journal/ (or the directory given).

Each seed is one mode byte (1: the target gives the journal the identity of its scratch file)
and a journal of a change to that 64-byte file: same size, shrunk, grown."""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 512
MEDIA = b"RIFF" + struct.pack("<I", 56) + b"AVI " + bytes(range(12, 64))


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def journal(old_size, new_size, regions):
    """regions: (begin, old bytes, new bytes); the new bytes cover the old ones below new_size."""
    out = b"REELMARK-JOURNAL" + struct.pack("<Q", 2) + bytes(32)
    out += struct.pack("<QQQ", old_size, new_size, len(regions))
    for begin, old, new in regions:
        out += struct.pack("<QQ", begin, len(old))
        pos, end = begin, min(begin + len(old), new_size)
        while pos < end:
            nxt = min((pos // BLOCK + 1) * BLOCK, end)
            out += hashlib.sha256(new[pos - begin:nxt - begin]).digest()
            pos = nxt
        out += old
    return out + struct.pack("<Q", fnv(out))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "journal")
    os.makedirs(out, exist_ok=True)
    seeds = {
        "same_size": journal(64, 64, [(16, MEDIA[16:32], b"n" * 16)]),
        "shrunk": journal(64, 48, [(16, MEDIA[16:32], b"n" * 16), (48, MEDIA[48:64], b"")]),
        "grown": journal(64, 80, [(40, MEDIA[40:64], b"g" * 40)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x01" + data)
    with open(os.path.join(out, "unpatched"), "wb") as f:
        f.write(b"\x00" + seeds["same_size"])


if __name__ == "__main__":
    main()
