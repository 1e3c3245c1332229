#!/usr/bin/python3
"""A synthetic music library for the benchmark, the same for the same seed.

Writes FILES tracks into nested folders (artist/album/track, a few at the top
and in disc sub-folders), each 64-256 KB long with real MPEG Layer III frame
headers, and a manifest beside the library: one line per file written, with
the file's kind, whether a repair must change it and where "TDRC" stands.

Each file holds real bytes from its start to 68 KiB behind its tag and in
its last 8 KiB, everything that a repair or the floor reads; the audio in
between is left as a hole (sparse files). With --sparse, only 8 KiB behind
the tag are real, so that 100,000 files fit on a disk (for the memory run,
where the page cache does not matter).

Kinds (ID3v2.3 frame sizes are plain 32-bit, 2.4 sizes syncsafe, as the
formats define them):
  v23_tdrc             2.3 tag, "TDRC" among small text frames     -> change
  v23_tdrc_behind_big  2.3, "TDRC" behind an APIC of 1-120 KB       -> change
  v23_tdrc_before_big  2.3, "TDRC" ahead of a large APIC            -> change
  v23_unsync           2.3, whole tag unsynchronised (2.3 sect. 5)  -> change
  v23_ext              2.3 with an extended header (2.3 sect. 3.2)  -> change
  v23_tyer             2.3 with "TYER"                              -> none
  v23_tyer_tdrc        2.3, "TYER" ahead of "TDRC"                  -> none
  v23_noyear           2.3 without a year frame                     -> none
  v23_rev1             major 3 revision 1 (read as the later format) -> none
  v24                  2.4 tag with "TDRC"                          -> none
  untagged             audio only                                   -> none
  lookalike            2.3 with "TDRC", named x.mp3.bak, x.mp2...   -> none
About 40% of the files end in an ID3v1 tag, about 30% start with a Xing
frame, about 30% hold UTF-16 texts and about 5% of the tracks are named .MP3
or .Mp3.

Shapes (--shape): "mixed", the weights below, about 44% of the tracks to
change; "pictures", about 70% to change, 16% of the tracks with "TDRC" behind
a picture of 100-400 KB (a tag larger than any first read) and more of the
others with one ahead of it, so that a figure does not hang on one shape.

Usage: make_library.py [--files N] [--seed S] [--shape mixed|pictures] [--only change|keep]
                       [--without KIND]... [--sparse] DIR
The manifest goes to DIR.manifest.tsv: path (relative to DIR), kind,
change offset (-1 for none), tag size, file size.
"""

import argparse
import os
import random
import shutil
import struct
import sys

KINDS = [
    # kind, weight, must change
    ("v23_tdrc", 24, True),
    ("v23_tdrc_behind_big", 8, True),
    ("v23_tdrc_before_big", 4, True),
    ("v23_unsync", 4, True),
    ("v23_ext", 4, True),
    ("v23_tyer", 14, False),
    ("v23_tyer_tdrc", 3, False),
    ("v23_noyear", 5, False),
    ("v23_rev1", 1, False),
    ("v24", 16, False),
    ("untagged", 10, False),
    ("lookalike", 3, False),
]
MUST_CHANGE = {k: c for k, _, c in KINDS}
# The second shape: weights by kind, and the picture sizes it draws from.
SHAPES = {
    "mixed": ({k: w for k, w, _ in KINDS}, [1024, 8 * 1024, 20 * 1024, 40 * 1024, 70 * 1024, 120 * 1024]),
    "pictures": ({"v23_tdrc": 36, "v23_tdrc_behind_big": 16, "v23_tdrc_before_big": 10, "v23_unsync": 4,
                  "v23_ext": 4, "v23_tyer": 8, "v23_tyer_tdrc": 3, "v23_noyear": 3, "v23_rev1": 1, "v24": 9,
                  "untagged": 4, "lookalike": 2},
                 [100 * 1024, 160 * 1024, 250 * 1024, 400 * 1024]),
}

LOOKALIKE_SUFFIXES = [".mp3.bak", ".mp2", ".mp3x", ".mp3~", ".mp3.part"]

# MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, joint stereo, no CRC: 417-byte
# frames (ISO 11172-3 2.4.2.3). And MPEG-2, 64 kbit/s, 22.05 kHz, single
# channel: 144 * 64000 / 22050 = 417 bytes too, with 9 bytes of side info.
# Header, side information's length, and the frame's length as the header
# gives it (144 * 128000 / 44100 and 72 * 64000 / 22050, no padding): a
# reader confirms the first frame by the header where it says the next one
# begins, as in a real stream.
FRAME_HEADERS = [(b"\xff\xfb\x90\x44", 32, 417), (b"\xff\xf3\x80\xc4", 9, 208)]
HEAD_AUDIO = 68 * 1024  # real audio bytes behind the tag
SPARSE_HEAD_AUDIO = 8 * 1024
TAIL_AUDIO = 8 * 1024   # real audio bytes before the end (or the ID3v1 tag)

ARTISTS_JA = ["山田太郎", "鈴木花子", "佐藤健", "高橋みなみ", "田中一郎"]
WORDS = ["Blue", "Night", "River", "Song", "Light", "Rain", "Summer", "Road", "Dream", "Fire", "Moon", "Glass"]


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    # 2.3 section 5: a zero after each FF that is followed by 111xxxxx or 00,
    # and after a final FF.
    out = bytearray()
    n = len(data)
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == n or data[i + 1] >= 0xE0 or data[i + 1] == 0):
            out.append(0)
    return bytes(out)


def inserted_before(data, end):
    """Zeros that unsynchronising data inserts ahead of position end."""
    return sum(1 for i in range(min(end, len(data) - 1))
               if data[i] == 0xFF and (data[i + 1] >= 0xE0 or data[i + 1] == 0))


def text_body(rng, text, utf16):
    if utf16:
        return b"\x01" + b"\xff\xfe" + text.encode("utf-16-le")
    return b"\x00" + text.encode("latin-1", "replace")


class Frames:
    """Frames of one tag, and the offset of the first "TDRC" among them."""

    def __init__(self, version):
        self.version = version
        self.data = bytearray()
        self.tdrc_at = None

    def add(self, fid, body):
        size = struct.pack(">I", len(body)) if self.version == 3 else syncsafe(len(body))
        if fid == b"TDRC" and self.tdrc_at is None:
            self.tdrc_at = len(self.data)
        self.data += fid + size + b"\x00\x00" + body


def picture(rng, size, pool):
    head = b"\x00image/jpeg\x00\x03\x00"
    body = b""
    while len(body) < size:
        n = min(size - len(body), len(pool) - 1)
        start = rng.randrange(len(pool) - n)
        body += pool[start:start + n]
    return head + body


def make_tag(rng, kind, pool, pictures):
    """Returns (tag bytes, offset of the first "TDRC" in the file or None)."""
    version = 4 if kind == "v24" else 3
    utf16 = rng.random() < 0.3
    f = Frames(version)
    title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))
    artist = rng.choice(ARTISTS_JA) if utf16 else rng.choice(WORDS) + " Band"
    year = str(rng.randint(1960, 2025))
    f.add(b"TIT2", text_body(rng, title, utf16))
    f.add(b"TPE1", text_body(rng, artist, utf16))
    big = rng.choice(pictures)
    if kind == "v23_tdrc_behind_big":
        f.add(b"APIC", picture(rng, big, pool))
    if kind == "v23_unsync":
        # Bytes that need unsynchronising ahead of "TDRC", so that the
        # stored offset differs from the decoded one.
        f.add(b"PRIV", b"bench\x00" + pool[:64] + b"\xff\xe0\xff\x00\xff\xfb" * 8)
    f.add(b"TALB", text_body(rng, rng.choice(WORDS) + " Album", utf16))
    f.add(b"TRCK", text_body(rng, str(rng.randint(1, 20)), False))
    if kind in ("v23_tyer", "v23_tyer_tdrc"):
        f.add(b"TYER", text_body(rng, year, False))
    if kind not in ("v23_tyer", "v23_noyear", "untagged"):
        f.add(b"TDRC", text_body(rng, year, False))
    if kind == "v23_tdrc_before_big":
        f.add(b"APIC", picture(rng, big, pool))
    f.add(b"TCON", text_body(rng, "(13)", False))
    f.add(b"COMM", b"\x00eng\x00" + b"Generated for the benchmark")
    padding = rng.choice([0, 16, 256, 1024, 2048]) if kind != "v23_unsync" else 64

    flags = 0
    ext = b""
    if kind == "v23_ext":
        flags |= 0x40
        ext = struct.pack(">IHI", 6, 0, padding)
    body = ext + bytes(f.data)
    tdrc = None if f.tdrc_at is None else 10 + len(ext) + f.tdrc_at
    if kind == "v23_unsync":
        flags |= 0x80
        if tdrc is not None:
            tdrc += inserted_before(body, tdrc - 10)
        body = unsynchronise(body)
    body += bytes(padding)
    revision = 1 if kind == "v23_rev1" else 0
    header = b"ID3" + bytes([version, revision, flags]) + syncsafe(len(body))
    return header + body, tdrc


def id3v1(rng):
    def field(s, n):
        return s.encode("latin-1")[:n].ljust(n, b"\x00")
    return (b"TAG" + field(rng.choice(WORDS), 30) + field(rng.choice(WORDS) + " Band", 30) +
            field("Album", 30) + field(str(rng.randint(1960, 2025)), 4) + field("comment", 28) +
            bytes([0, rng.randint(1, 20), 13]))


def audio_block(seed):
    """Real frames: a frame header, then pseudo-random bytes, repeated."""
    rng = random.Random(seed)
    blocks = []
    for header, side, frame_bytes in FRAME_HEADERS:
        plain = bytearray()
        xing = bytearray()
        while len(plain) < HEAD_AUDIO + TAIL_AUDIO + frame_bytes:
            plain += header + rng.randbytes(frame_bytes - 4)
        # A Xing frame (frame count, byte count) right behind the side info.
        xing += header + bytes(side) + b"Xing" + struct.pack(">III", 3, 7000, 7000 * frame_bytes)
        xing += bytes(frame_bytes - len(xing))
        blocks.append((bytes(plain), bytes(xing)))
    return blocks


def write_track(path, rng, kind, size, blocks, pool, sparse, pictures):
    tag, tdrc = (b"", None) if kind == "untagged" else make_tag(rng, kind, pool, pictures)
    plain, xing = rng.choice(blocks)
    head = (xing if rng.random() < 0.3 else b"") + plain[:SPARSE_HEAD_AUDIO if sparse else HEAD_AUDIO]
    tail = plain[-TAIL_AUDIO:]
    v1 = id3v1(rng) if rng.random() < 0.4 else b""
    size = max(size, len(tag) + 4096 + len(tail) + len(v1))
    # The head, cut where the tail begins in a file too short for both.
    head = head[:max(0, size - len(tag) - len(tail) - len(v1))]
    with open(path, "wb") as out:
        out.write(tag)
        out.write(head)
        out.seek(size - len(tail) - len(v1))
        out.write(tail)
        out.write(v1)
    return tdrc, len(tag), size


def track_name(rng, kind, number):
    stem = "%02d %s" % (number, " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))))
    if kind == "lookalike":
        return stem + rng.choice(LOOKALIKE_SUFFIXES)
    r = rng.random()
    return stem + (".MP3" if r < 0.03 else ".Mp3" if r < 0.05 else ".mp3")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shape", choices=sorted(SHAPES), default="mixed")
    ap.add_argument("--only", choices=["change", "keep"], help="only kinds that must change, or only others")
    ap.add_argument("--sparse", action="store_true", help="real bytes only 8 KiB behind the tag and at the end")
    ap.add_argument("--without", action="append", default=[], choices=[k for k, _, _ in KINDS],
                    help="leave out a kind (a tagger that stops at it)")
    ap.add_argument("dir")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    weights_of, pictures = SHAPES[a.shape]
    kinds = [(k, weights_of[k]) for k, _, c in KINDS
             if (a.only is None or (a.only == "change") == c) and k not in a.without]
    names, weights = zip(*kinds)
    blocks = audio_block(a.seed)
    pool = random.Random(a.seed + 1).randbytes(130 * 1024)

    if os.path.exists(a.dir):
        shutil.rmtree(a.dir)
    os.makedirs(a.dir)
    manifest = []
    written = 0
    artist = 0
    while written < a.files:
        artist += 1
        if artist % 50 == 1:
            # A few tracks at the top and in a folder whose name looks like a track.
            folder = a.dir if artist == 1 else os.path.join(a.dir, "Various %03d.mp3" % artist)
            albums = [folder]
        else:
            adir = os.path.join(a.dir, "Artist %04d" % artist)
            albums = [os.path.join(adir, "Album %d" % i) for i in range(rng.randint(1, 3))]
            if rng.random() < 0.1:
                albums = [os.path.join(albums[0], "Disc %d" % d) for d in (1, 2)] + albums[1:]
        for folder in albums:
            os.makedirs(folder, exist_ok=True)
            if rng.random() < 0.5:
                with open(os.path.join(folder, "folder.jpg"), "wb") as out:
                    out.write(b"\xff\xd8\xff\xe0" + bytes(2048))
            for number in range(1, rng.randint(6, 14)):
                if written >= a.files:
                    break
                kind = rng.choices(names, weights)[0]
                name = track_name(rng, kind, number)
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    continue
                size = rng.randint(64, 256) * 1024
                tdrc, tag_size, size = write_track(path, rng, kind, size, blocks, pool, a.sparse,
                                                     pictures)
                change = tdrc if MUST_CHANGE[kind] else None
                manifest.append("%s\t%s\t%d\t%d\t%d" % (os.path.relpath(path, a.dir), kind,
                                                        -1 if change is None else change, tag_size, size))
                written += 1
    with open(a.dir.rstrip("/") + ".manifest.tsv", "w", encoding="utf-8") as out:
        out.write("\n".join(manifest) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
