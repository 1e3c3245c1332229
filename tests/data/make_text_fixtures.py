#!/usr/bin/env python3
"""Writes MP3 files whose ID3v2 text frames come from a real tagger (mutagen).

Usage: make_text_fixtures.py OUTDIR

OUTDIR receives v23.mp3, v23-unsync.mp3, v24.mp3, v24-unsync.mp3 (a few MPEG-1
Layer III frames behind each tag) and manifest.txt: one line per text,
"file<TAB>field<TAB>value" in UTF-8, the value as mutagen reads it back.

mutagen writes the tags. It never writes unsynchronised tags, so the
-unsync files apply mutagen's own unsynchronisation encoder: to the whole tag
body for 2.3 (ID3v2.3 section 5), to each frame body for 2.4 (ID3v2.4 section
6.1, with each frame's flag 0x02 and the stored length as its size). Each
unsynchronised file is checked to differ from its plain form and to read back
through mutagen with the same texts.
Exit status 0 on success, 2 when mutagen is missing, 1 on any other fault.
"""
import os
import struct
import sys

try:
    from mutagen.id3 import (ID3, COMM, PRIV, TALB, TCOM, TCON, TCOP, TDRC, TENC, TIT2, TOPE, TPE1, TRCK,
                             TXXX, WXXX)
    from mutagen.id3._util import unsynch
except ImportError:
    sys.stderr.write("mutagen is not installed\n")
    sys.exit(2)

LATIN1, UTF16, UTF16BE, UTF8 = 0, 1, 2, 3

# A long album title: its UTF-16 frame is over 256 bytes, so the frames behind
# it are found only with the size reading of the tag's own version.
LONG_ALBUM = "アルバム名" * 30


def audio(frames=4):
    # MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    frame = b"\xff\xfb\x90\x64" + b"\x55" * 413
    return frame * frames


def build_tags(version):
    """The frames, with the encodings each version allows."""
    v24 = version == 4
    tags = ID3()
    tags.add(TIT2(encoding=UTF16, text="日本語のタイトル"))
    tags.add(TPE1(encoding=UTF16BE if v24 else UTF16, text="アーティスト"))
    tags.add(TALB(encoding=UTF8 if v24 else UTF16, text=LONG_ALBUM))
    tags.add(TDRC(encoding=LATIN1, text="2024"))  # saved as TYER in 2.3
    tags.add(COMM(encoding=UTF16, lang="jpn", desc="説明", text="コメントです"))
    tags.add(TRCK(encoding=LATIN1, text="3/12"))
    tags.add(TCON(encoding=UTF16, text="J-Pop"))
    tags.add(TCOM(encoding=UTF8 if v24 else UTF16, text="作曲者"))
    tags.add(TOPE(encoding=LATIN1, text="Original Artist"))
    tags.add(TCOP(encoding=UTF16, text="2024 レーベル"))
    tags.add(WXXX(encoding=UTF16, desc="リンク", url="https://example.jp/track?id=1"))
    tags.add(TENC(encoding=UTF8 if v24 else UTF16, text="エンコーダー"))
    # Frames no reader keeps, with bytes that unsynchronisation changes.
    tags.add(TXXX(encoding=UTF16, desc="メモ", text="スキップ"))
    tags.add(PRIV(owner="example", data=bytes([0xFF, 0xE0, 0xFF, 0x00, 0xFF, 0xFB]) * 8))
    return tags


def texts(path):
    """The texts as mutagen reads them back, by record field."""
    tags = ID3(path)
    year = tags.get("TYER") or tags.get("TDRC")

    def first(frame_id):
        frames = tags.getall(frame_id)
        return str(frames[0].text[0]) if frames else ""

    comm = tags.getall("COMM")
    wxxx = tags.getall("WXXX")
    return {
        "title": first("TIT2"),
        "artist": first("TPE1"),
        "album": first("TALB"),
        "year": str(year.text[0]) if year else "",
        "comment": str(comm[0].text[0]) if comm else "",
        "track": first("TRCK"),
        "genre": first("TCON"),
        "composer": first("TCOM"),
        "origartist": first("TOPE"),
        "copyright": first("TCOP"),
        "url": wxxx[0].url if wxxx else "",
        "encodedby": first("TENC"),
    }


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    """The file's tag unsynchronised as its version does it."""
    if data[:3] != b"ID3":
        raise ValueError("no tag")
    version, flags = data[3], data[5]
    s = data[6:10]
    size = (s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]
    body, rest = data[10:10 + size], data[10 + size:]
    if version == 3:
        stored = unsynch.encode(body)
    else:
        stored, pos = b"", 0
        while pos + 10 <= len(body) and body[pos] != 0:
            fid, fsize, fflags = struct.unpack(">4s4sH", body[pos:pos + 10])
            n = (fsize[0] << 21) | (fsize[1] << 14) | (fsize[2] << 7) | fsize[3]
            frame_body = unsynch.encode(body[pos + 10:pos + 10 + n])
            stored += fid + syncsafe(len(frame_body)) + struct.pack(">H", fflags | 0x0002) + frame_body
            pos += 10 + n
        stored += body[pos:]  # the padding
    return b"ID3" + bytes([version, data[4], flags | 0x80]) + syncsafe(len(stored)) + stored + rest


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 1
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = []
    for version in (3, 4):
        plain = os.path.join(out, "v2%d.mp3" % version)
        with open(plain, "wb") as f:
            f.write(audio())
        build_tags(version).save(plain, v2_version=version, v1=0)
        expected = texts(plain)
        with open(plain, "rb") as f:
            data = f.read()
        unsync_path = os.path.join(out, "v2%d-unsync.mp3" % version)
        unsynced = unsynchronise(data)
        if unsynced[10:] == data[10:]:
            raise SystemExit("unsynchronisation changed nothing in " + plain)
        with open(unsync_path, "wb") as f:
            f.write(unsynced)
        if not ID3(unsync_path).f_unsynch or texts(unsync_path) != expected:
            raise SystemExit("mutagen does not read back " + unsync_path)
        for path in (plain, unsync_path):
            for field, value in expected.items():
                manifest.append("%s\t%s\t%s" % (os.path.basename(path), field, value))
    with open(os.path.join(out, "manifest.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(manifest) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
