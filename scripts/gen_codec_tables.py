#!/usr/bin/env python3
"""Writes src/handler/Riff_Handler_Codecs_Tables.cpp from scripts/codec_names.txt.

Run it after editing the names file and commit both; the build does not run Python.
With --check it only compares the committed source with what it would write.

Each table line is "key;format name". The names file gives, per format name, its keys in
table order, but not how the groups interleave: the lines are put in one order by merging the
groups, always taking the smallest head by the sort key of the table, so every group keeps its
own order. Further lines of a repeated audio key go right after its first line, which is the
one a lookup finds.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAMES = ROOT / "scripts" / "codec_names.txt"
OUTPUT = ROOT / "src" / "handler" / "Riff_Handler_Codecs_Tables.cpp"

VIDEO_LINES = 707
AUDIO_LINES = 241
AUDIO_IDENTIFIER_KEYS = 4

KEY_TOKEN = re.compile(r'"([^"]*)"|([^",\s]+)')


class NamesError(Exception):
    pass


def parse_names(text):
    """Returns {section: [(format name, [keys])]} in file order."""
    sections = {}
    current = None
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip("\r")
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            if current in sections:
                raise NamesError(f"line {number}: section [{current}] given twice")
            sections[current] = []
            continue
        if current is None:
            raise NamesError(f"line {number}: text before the first section")
        if line.startswith(":"):
            name, keys_text = "", line[1:]
        else:
            name, separator, keys_text = line.partition(": ")
            if not separator:
                raise NamesError(f"line {number}: no ': ' after the format name")
        keys = []
        rest = keys_text.strip()
        while rest:
            match = KEY_TOKEN.match(rest)
            if not match:
                raise NamesError(f"line {number}: cannot read a key at {rest!r}")
            keys.append(match.group(1) if match.group(1) is not None else match.group(2))
            rest = rest[match.end():].lstrip()
            if rest.startswith(","):
                rest = rest[1:].lstrip()
            elif rest:
                raise NamesError(f"line {number}: expected ',' at {rest!r}")
        if not keys:
            raise NamesError(f"line {number}: no key")
        sections[current].append((name, keys))
    return sections


def from_cc4(code):
    """Text of a four-character code, the way the tool writes it."""
    b = code.to_bytes(4, "big")
    length = 0
    while length < 4 and b[length]:
        length += 1
    ok = length == 4 or (
        length > 0
        and all(x == 0 for x in b[length:])
        and all(0x20 <= x <= 0x7F for x in b[:length])
    )
    return b[:length].decode("latin-1") if ok else f"0x{code:08X}"


def video_code(key):
    if re.fullmatch(r"0x[0-9A-F]{8}", key):
        return int(key[2:], 16)
    raw = key.encode("latin-1")
    if not 1 <= len(raw) <= 4:
        raise NamesError(f"video key {key!r} is not a four-character code")
    return int.from_bytes(raw.ljust(4, b"\0"), "big")


def video_sort_key(key):
    return (0 if key.startswith("0x") else 1, key.upper(), key)


def audio_sort_key(key):
    if len(key) > 4:
        return (1, 0, key)
    return (0, int(key, 16), key)


def merge(groups, sort_key):
    """One order of all (key, name) lines that keeps the order inside every group."""
    heads = [0] * len(groups)
    merged = []
    while True:
        best = None
        for index, (_, keys) in enumerate(groups):
            if heads[index] < len(keys):
                candidate = sort_key(keys[heads[index]])
                if best is None or candidate < best[0]:
                    best = (candidate, index)
        if best is None:
            return merged
        index = best[1]
        merged.append((groups[index][1][heads[index]], groups[index][0]))
        heads[index] += 1


def check_text(value, what):
    for bad in (";", '"', "\\", "\n", "\r", "\0"):
        if bad in value:
            raise NamesError(f"{what} {value!r} holds {bad!r}")


def video_table(sections):
    lines = merge(sections["video"], video_sort_key)
    seen = set()
    for key, name in lines:
        check_text(key, "video key")
        check_text(name, "format name")
        if key in seen:
            raise NamesError(f"video key {key!r} given twice")
        seen.add(key)
        if from_cc4(video_code(key)) != key:
            raise NamesError(f"video key {key!r} is not how a code is written, no lookup finds it")
    if len(lines) != VIDEO_LINES:
        raise NamesError(f"{len(lines)} video lines, expected {VIDEO_LINES}")
    return lines


def audio_table(sections):
    firsts = merge(sections["audio"], audio_sort_key)
    seen = set()
    identifiers = 0
    for key, name in firsts:
        check_text(key, "audio key")
        check_text(name, "format name")
        if key in seen:
            raise NamesError(f"audio key {key!r} given twice; repeats belong in [audio repeats]")
        seen.add(key)
        if re.fullmatch(r"[0-9A-F-]{36}", key):
            identifiers += 1
        elif not re.fullmatch(r"[0-9A-F]{1,4}", key) or f"{int(key, 16):X}" != key:
            raise NamesError(f"audio key {key!r} is not how a 16-bit tag is written")
    if identifiers != AUDIO_IDENTIFIER_KEYS:
        raise NamesError(f"{identifiers} identifier keys, expected {AUDIO_IDENTIFIER_KEYS}")

    repeats = {}
    for name, keys in sections.get("audio repeats", []):
        for key in keys:
            if key not in seen:
                raise NamesError(f"repeated audio key {key!r} has no first line")
            repeats.setdefault(key, []).append(name)
    lines = []
    for key, name in firsts:
        lines.append((key, name))
        lines.extend((key, later) for later in repeats.get(key, []))
    if len(lines) != AUDIO_LINES:
        raise NamesError(f"{len(lines)} audio lines, expected {AUDIO_LINES}")
    return lines


def cpp_text(lines):
    rows = [f"{key};{name}" for key, name in lines]
    literals = [f'    "{row}\\n"' for row in rows[:-1]] + [f'    "{rows[-1]}"']
    return "\n".join(literals)


def render(video, audio):
    return f"""// Generated by scripts/gen_codec_tables.py from scripts/codec_names.txt; do not edit.
// Lines "key;format name", one per table line, in table order.
#include "handler/Riff_Handler_Codecs.h"

namespace {{

// clang-format off
const char* const Video_Riff =
{cpp_text(video)};

const char* const Audio_Riff =
{cpp_text(audio)};
// clang-format on

}} // namespace

void Riff_Handler_Codecs::Config_CodecID_Video_Riff(InfoMap& map) {{
    map.Write(Video_Riff);
}}

void Riff_Handler_Codecs::Config_CodecID_Audio_Riff(InfoMap& map) {{
    map.Write(Audio_Riff);
}}

const char* Riff_Handler_Codecs::Table_Video_Riff() {{
    return Video_Riff;
}}

const char* Riff_Handler_Codecs::Table_Audio_Riff() {{
    return Audio_Riff;
}}
"""


def main(argv):
    check_only = argv[1:] == ["--check"]
    if argv[1:] and not check_only:
        print(f"usage: {argv[0]} [--check]", file=sys.stderr)
        return 2
    try:
        sections = parse_names(NAMES.read_text(encoding="utf-8"))
        for needed in ("video", "audio"):
            if needed not in sections:
                raise NamesError(f"no [{needed}] section")
        video = video_table(sections)
        audio = audio_table(sections)
    except NamesError as error:
        print(f"{NAMES.name}: {error}", file=sys.stderr)
        return 1
    source = render(video, audio)
    if check_only:
        current = OUTPUT.read_text(encoding="utf-8") if OUTPUT.exists() else ""
        if current != source:
            print(f"{OUTPUT.relative_to(ROOT)} is out of date; run {argv[0]}", file=sys.stderr)
            return 1
        print(f"{OUTPUT.relative_to(ROOT)} is up to date")
        return 0
    OUTPUT.write_text(source, encoding="utf-8")
    print(f"wrote {OUTPUT.relative_to(ROOT)}: {len(video)} video lines, {len(audio)} audio lines")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
