#!/usr/bin/env python3
"""Writes a folder tree of small MP3 files that covers what the repair
decides on: version 2.3 tags with "TDRC" in the places a walk meets it,
tags it must leave alone, damaged tags, names in several scripts and letter
cases, subfolders. The Linux and the Windows build repair copies of it, and
the two results must be the same bytes. Usage: make_tree.py FOLDER"""
import os
import struct
import sys
import zlib


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(fid, body, syncsafe_size=False, flags=b"\0\0"):
    size = syncsafe(len(body)) if syncsafe_size else struct.pack(">I", len(body))
    return fid + size + flags + body


def tag(major, frames, padding=16, flags=0, revision=0):
    return b"ID3" + bytes([major, revision, flags]) + syncsafe(len(frames) + padding) + frames + b"\0" * padding


def unsynchronise(data):
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


AUDIO = (b"\xFF\xFB\x90\x64" + b"\x55" * 413) * 3
YEAR = b"\x002004"
TITLE = b"\x00Title"


def crc_tag(frames, padding=16):
    ext = struct.pack(">IHI", 10, 0x8000, padding) + struct.pack(">I", zlib.crc32(frames))
    body = ext + frames + b"\0" * padding
    return b"ID3\x03\x00\x40" + syncsafe(len(body)) + body


def files():
    picture = frame(b"APIC", b"\0image/png\0\x03\0" + bytes(range(256)) * 2)
    yield "tdrc-first.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "title-then-tdrc.mp3", tag(3, frame(b"TIT2", TITLE) + frame(b"TDRC", YEAR)) + AUDIO
    yield "tyer-first.mp3", tag(3, frame(b"TYER", YEAR) + frame(b"TDRC", YEAR)) + AUDIO
    yield "two-tdrc.mp3", tag(3, frame(b"TDRC", YEAR) + frame(b"TDRC", b"\x001999")) + AUDIO
    yield "behind-a-picture.mp3", tag(3, picture + frame(b"TDRC", YEAR)) + AUDIO
    yield "syncsafe-sizes.mp3", tag(3, frame(b"TIT2", TITLE * 60, True) + frame(b"TDRC", YEAR, True)) + AUDIO
    yield "version-2.4.mp3", tag(4, frame(b"TDRC", YEAR, True)) + AUDIO
    yield "revision-1.mp3", tag(3, frame(b"TDRC", YEAR), revision=1) + AUDIO
    yield "no-tag.mp3", AUDIO
    yield "empty-tag.mp3", tag(3, b"", padding=0) + AUDIO
    yield "zero-size-frame.mp3", tag(3, frame(b"TIT2", b"") + frame(b"TDRC", YEAR)) + AUDIO
    yield "runs-past.mp3", tag(3, frame(b"TIT2", TITLE)[:-2] + b"\xFF\xFF", padding=0)[:20]
    yield "truncated.mp3", tag(3, frame(b"TDRC", YEAR))[:16]
    body = frame(b"TIT2", b"\x01\xFF\xFE\xFF\x00") + frame(b"TDRC", YEAR)
    yield "unsync.mp3", b"ID3\x03\x00\x80" + syncsafe(len(unsynchronise(body)) + 8) + unsynchronise(body) + b"\0" * 8 + AUDIO
    yield "crc.mp3", crc_tag(frame(b"TIT2", TITLE) + frame(b"TDRC", YEAR)) + AUDIO
    yield "UPPER.MP3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "Mixed.Mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "not-a-track.mp3.bak", tag(3, frame(b"TDRC", YEAR))
    yield "日本語の曲.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "한국어 노래.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "emoji \U0001F3B5.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "sub/a.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO
    yield "sub/deeper/b.mp3", tag(3, frame(b"TIT2", TITLE) + frame(b"TDRC", YEAR)) + AUDIO
    yield "sub/フォルダ/c.mp3", tag(3, frame(b"TDRC", YEAR)) + AUDIO


def main():
    root = sys.argv[1]
    for name, data in files():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    os.makedirs(os.path.join(root, "folder.mp3"), exist_ok=True)
    readonly = os.path.join(root, "read-only.mp3")
    with open(readonly, "wb") as out:
        out.write(tag(3, frame(b"TDRC", YEAR)) + AUDIO)
    os.chmod(readonly, 0o444)


main()
