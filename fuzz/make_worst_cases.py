#!/usr/bin/env python3
"""Writes hostile files for measuring the memory and time of a run: millions of tiny chunks, a
filler per frame, deep nesting, huge index entry counts, and fillers in every list of "hdrl".
Usage: fuzz/make_worst_cases.py DIR; then /usr/bin/time -v reelmark --out-tech --ICMT=x FILE."""
import struct, sys, os
def chunk(cid, content):
    return cid + struct.pack("<I", len(content)) + content + (b"\0" if len(content) % 2 else b"")
def lst(kind, typ, body):
    return kind + struct.pack("<I", len(body) + 4) + typ + body
avih = struct.pack("<10I", 40000, 0, 0, 0x10, 1, 0, 2, 0, 4, 2) + b"\0"*16
def strh(t, rate, length): return t + b"\0"*4 + struct.pack("<IHHIIIIIIII", 0,0,0,0,1,rate,0,length,0,0xFFFFFFFF,0) + b"\0"*8
vf = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 12, 0, 0, 0, 0)
af = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
hdrl = lst(b"LIST", b"hdrl", chunk(b"avih", avih) + lst(b"LIST", b"strl", chunk(b"strh", strh(b"vids", 25, 1)) + chunk(b"strf", vf)) + lst(b"LIST", b"strl", chunk(b"strh", strh(b"auds", 48000, 4)) + chunk(b"strf", af)))
out = sys.argv[1]
N = 3_000_000
def write(name, data):
    open(os.path.join(out, name), "wb").write(data); print(name, len(data))
# millions of tiny chunks in movi (frame after frame, 2 bytes each)
write("tiny_movi.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"movi", chunk(b"00dc", b"ab") * N)))
# millions of tiny chunks at the top level / in INFO
write("tiny_info.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"INFO", chunk(b"IXYZ", b"") * N) + lst(b"LIST", b"movi", chunk(b"00dc", b"ab"))))
write("tiny_top.avi", lst(b"RIFF", b"AVI ", hdrl + chunk(b"XXXX", b"") * N + lst(b"LIST", b"movi", chunk(b"00dc", b"ab"))))
# a filler per frame
write("filler_per_frame.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"movi", (chunk(b"00dc", b"ab") + chunk(b"JUNK", b"")) * (N // 2))))
# deep nesting
D = 200_000
body = b""
for _ in range(D):
    body = lst(b"LIST", b"abcd", body)
write("deep.avi", lst(b"RIFF", b"AVI ", hdrl + body + lst(b"LIST", b"movi", chunk(b"00dc", b"ab"))))
# huge idx1 entry count (entries pointing at one frame)
E = 4_000_000
idx = (b"00dc" + struct.pack("<III", 0x10, 4, 2)) * E
write("huge_idx1.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"movi", chunk(b"00dc", b"ab")) + chunk(b"idx1", idx)))
# a standard index claiming 2^32-1 entries, and one holding 4M real ones
ixh = struct.pack("<HBBI", 2, 0, 1, 0xFFFFFFFF) + b"00dc" + struct.pack("<QI", 12, 0)
write("ix_count.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"movi", chunk(b"00dc", b"ab") + chunk(b"ix00", ixh + struct.pack("<II", 8, 2)))))
ixh = struct.pack("<HBBI", 2, 0, 1, E) + b"00dc" + struct.pack("<QI", 12, 0)
write("ix_huge.avi", lst(b"RIFF", b"AVI ", hdrl + lst(b"LIST", b"movi", chunk(b"00dc", b"ab") + chunk(b"ix00", ixh + struct.pack("<II", 8, 2) * E))))
# fillers in every list the reader descends into, each list below the per-list limit
J = chunk(b"JUNK", b"") * 900_000
h = lst(b"LIST", b"hdrl", chunk(b"avih", avih) + lst(b"LIST", b"strl", chunk(b"strh", strh(b"vids", 25, 1)) + chunk(b"strf", vf) + J) + lst(b"LIST", b"strl", chunk(b"strh", strh(b"auds", 48000, 4)) + chunk(b"strf", af) + J) + J)
write("fillers_everywhere.avi", lst(b"RIFF", b"AVI ", h + J + lst(b"LIST", b"INFO", J) + lst(b"LIST", b"movi", chunk(b"00dc", b"ab"))))
