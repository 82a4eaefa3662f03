#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: the sample files of tests/data and small files
of each layout the reader knows (plain, indexed, OpenDML, with metadata), and Core documents."""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")


def chunk(cid, content):
    pad = b"\0" if len(content) % 2 else b""
    return cid.encode() + struct.pack("<I", len(content)) + content + pad


def lst(kind, typ, subs):
    body = typ.encode() + b"".join(subs)
    return kind.encode() + struct.pack("<I", len(body)) + body


def avih(frames, streams=2):
    return struct.pack("<10I", 40000, 0, 0, 0x10, frames, 0, streams, 0, 4, 2) + b"\0" * 16


def strh(typ, handler, scale, rate, length):
    return (typ.encode() + handler + struct.pack("<IHHIIIIIIII", 0, 0, 0, 0, scale, rate, 0,
                                                length, 0, 0xFFFFFFFF, 0) + b"\0" * 8)


def strf_vids(w, h):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, w * h * 3, 0, 0, 0, 0)


def strf_auds():
    return struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)


def hdrl(frames, video_extra=(), extra=()):
    return lst("LIST", "hdrl", [
        chunk("avih", avih(frames)),
        lst("LIST", "strl", [chunk("strh", strh("vids", b"\0\0\0\0", 1, 25, frames)),
                             chunk("strf", strf_vids(2, 2))] + list(video_extra)),
        lst("LIST", "strl", [chunk("strh", strh("auds", b"\0\0\0\0", 1, 48000, 4)),
                             chunk("strf", strf_auds())]),
    ] + list(extra))


def idx1(entries):
    return chunk("idx1", b"".join(cid.encode() + struct.pack("<III", 0x10, off, size)
                                  for cid, off, size in entries))


def plain():
    movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
    return lst("RIFF", "AVI ", [hdrl(1), movi])


def indexed():
    movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
    return lst("RIFF", "AVI ", [hdrl(1), movi, idx1([("00dc", 4, 4), ("01wb", 16, 2)])])


def metadata():
    info = lst("LIST", "INFO", [chunk("IARL", b"Old!"), chunk("ICMT", b"comment"),
                                chunk("ICRD", b"2001-01-01")])
    tdat = chunk("Tdat", chunk("tc_O", b"00:00:00:00") + chunk("rn_O", b"reel"))
    movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
    return lst("RIFF", "AVI ", [hdrl(1), info, tdat, chunk("_PMX", b"<x/>"),
                                chunk("JUNK", b"\0" * 64), movi,
                                idx1([("00dc", 4, 4), ("01wb", 16, 2)])])


def opendml():
    # hdrl, then movi with ix00 standard index, then an AVIX with a second movi.
    def ix(cid, base, entries):
        head = struct.pack("<HBBI", 2, 0, 1, len(entries)) + cid.encode() + struct.pack(
            "<QI", base, 0)
        return head + b"".join(struct.pack("<II", off, size) for off, size in entries)

    def build(pos_ix0, pos_ix1, pos_movi0, pos_movi1):
        indx = (struct.pack("<HBBI", 4, 0, 0, 2) + b"00dc" + b"\0" * 12 +
                struct.pack("<QII", pos_ix0, 32 + 8, 1) + struct.pack("<QII", pos_ix1, 32 + 8, 1))
        movi0 = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("ix00", ix("00dc", pos_movi0,
                                                                             [(8, 4)]))])
        movi1 = lst("LIST", "movi", [chunk("00dc", b"efgh"), chunk("ix00", ix("00dc", pos_movi1,
                                                                             [(8, 4)]))])
        first = lst("RIFF", "AVI ", [hdrl(2, [chunk("indx", indx)],
                                          [lst("LIST", "odml", [chunk("dmlh", struct.pack(
                                              "<I", 2) + b"\0" * 244)])]), movi0])
        return first, lst("RIFF", "AVIX", [movi1])

    first, second = build(0, 0, 0, 0)
    movi0_at = first.find(b"movi") - 8
    ix0_at = first.find(b"ix00")
    movi1_at = len(first) + 12
    ix1_at = len(first) + second.find(b"ix00")
    first, second = build(ix0_at, ix1_at, movi0_at + 12, movi1_at + 12)
    return first + second


def hostile_headers():
    # No frame duration, an audio stream whose length times scale overflows any duration, and a
    # byte rate whose bit rate needs more than 32 bits.
    info = lst("LIST", "hdrl", [
        chunk("avih", struct.pack("<10I", 0, 0, 0, 0x10, 0, 0, 2, 0, 4, 2) + b"\0" * 16),
        lst("LIST", "strl", [chunk("strh", strh("vids", b"\0\0\0\0", 1, 0xFFFFFFFF, 1)),
                             chunk("strf", struct.pack("<IiiHHIIiiII", 40, 2, -0x80000000, 1, 24,
                                                       0, 0xFFFFFFFF, 0, 0, 0, 0))]),
        lst("LIST", "strl", [chunk("strh", strh("auds", b"\0\0\0\0", 0xFFFFFFFF, 1,
                                                0xFFFFFFFF)),
                             chunk("strf", struct.pack("<HHIIHH", 1, 2, 48000, 0x20000000, 4,
                                                       16))]),
    ])
    movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
    return lst("RIFF", "AVI ", [info, movi])


def damaged_idx1():
    # The first entry is right; a later one points past the movi list, and a part of an entry
    # ends the index.
    movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
    entries = idx1([("00dc", 4, 4), ("01wb", 0x100000, 2)])
    entries = b"idx1" + struct.pack("<I", 16 * 2 + 4) + entries[8:] + b"part"
    return lst("RIFF", "AVI ", [hdrl(1), chunk("JUNK", b"\0" * 64), movi, entries])


def damaged_opendml(where):
    # The OpenDML seed with one index field pointing outside the data.
    data = bytearray(opendml())
    if where == "ix":  # base offset of the first standard index past the file
        at = data.find(b"ix00") + 8 + 12
        data[at:at + 8] = struct.pack("<Q", len(data) + 1000)
    else:  # second super index entry past the file
        at = data.find(b"indx") + 8 + 24 + 16
        data[at:at + 8] = struct.pack("<Q", len(data) + 4096)
    return bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    avis = {"plain.avi": plain(), "indexed.avi": indexed(), "metadata.avi": metadata(),
            "opendml.avi": opendml(), "hostile_headers.avi": hostile_headers(),
            "damaged_idx1.avi": damaged_idx1(), "damaged_ix.avi": damaged_opendml("ix"),
            "damaged_indx.avi": damaged_opendml("indx")}
    for target in ("read", "save"):
        d = os.path.join(out, target)
        os.makedirs(d, exist_ok=True)
        for name, data in avis.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        for name in ("ffmpeg_mpeg4_pcm.avi", "gst_gray_u8.avi"):
            shutil.copy(os.path.join(DATA, name), os.path.join(d, name))
    csv = os.path.join(out, "core_csv")
    os.makedirs(csv, exist_ok=True)
    with open(os.path.join(csv, "rows.csv"), "wb") as f:
        f.write(b"FileName,IARL,ICMT,INAM\r\nclip.avi,Archive,\"a, quoted\",NOCHANGE\r\n"
                b"other.avi,,file://x,Name\r\n")
    # Values the rules refuse with their own message, and a digest in upper case.
    with open(os.path.join(csv, "rules.csv"), "wb") as f:
        f.write(b"FileName,MD5Stored,tc_A,tc_O\nclip.avi,ABCDEF0123456789ABCDEF0123456789,"
                b"X10:00:00:30,10:00:00,00\nother.avi,,TC 10:00:59:24,\n")
    with open(os.path.join(csv, "lf.csv"), "wb") as f:
        f.write(b"FileName,ICMT\nmissing.avi,one\n\n.,two\n")
    # A header wider than the fields, a row wider than its header, a quoted name over two lines,
    # and a directory named in a row.
    with open(os.path.join(csv, "wide.csv"), "wb") as f:
        f.write(b"FileName" + b"," * 64 + b"x\n")
    with open(os.path.join(csv, "long_row.csv"), "wb") as f:
        f.write(b"FileName,IARL\n\"a\n.avi\",x\nb.avi,y,extra,,\n.,z,,,\n")
    # Terminal sequences in a value and in a name, for the log lines.
    with open(os.path.join(csv, "control.csv"), "wb") as f:
        f.write(b"FileName,ICMT\n\x1b[2J.avi,\x1b]2;x\x07\x1b[2J\r\n")
    xml = os.path.join(out, "core_xml")
    os.makedirs(xml, exist_ok=True)
    with open(os.path.join(xml, "document.xml"), "wb") as f:
        f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<conformance_point_document>\n'
                b' <File name="clip.avi">\n  <Core>\n   <IARL>Archive</IARL>\n'
                b'   <ICMT>line<br />  <br />next</ICMT>\n'
                b'   <TimeReference_translated>00:00:01</TimeReference_translated>\n'
                b'  </Core>\n </File>\n <File name="e\\\\a.avi" encoding="escaped">\n'
                b'  <Core><INAM encoding="escaped">a\\\\b</INAM><ICMT> </ICMT></Core>\n'
                b' </File>\n</conformance_point_document>\n')
    # Well-formed, but not a Core document.
    with open(os.path.join(xml, "other_root.xml"), "wb") as f:
        f.write(b'<?xml version="1.0"?>\n<Core_document><File name="."><Core><IARL>x</IARL>'
                b'</Core></File></Core_document>\n')


main()
