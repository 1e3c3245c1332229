// Small tracks built from the tests' byte helpers, one for each shape of tag
// and stream that the load and the repair know: the fuzzers' seeds
// (MakeSeeds.cpp) and the fixtures whose every prefix the truncation test
// feeds to the load and the repair (tests/truncation_test.cpp).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

namespace seeds {

inline const Bytes kYear = B({0}) + Text("2004");
inline const Bytes kTitle = B({0}) + Text("Title");

inline Bytes Be32(std::uint32_t v) { return B({int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF}); }

// One MPEG audio frame: header, 32 bytes of side information, then an
// optional Xing or Info header, filled up to the frame's length.
inline Bytes MpegFrame(const Bytes& header, std::size_t length, const Bytes& info = {}) {
    Bytes f = header + Bytes(32, 0) + info;
    f.resize(length, 0x55);
    return f;
}

inline Bytes Id3v1(const std::string& title, int track, int genre) {
    Bytes t = Text("TAG") + Text(title);
    t.resize(3 + 30 + 30 + 30, ' ');
    t = t + Text("1999");
    t.resize(125, 0);
    return t + B({0, track, genre});
}

inline bool HasFF(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        if (((v >> (8 * i)) & 0xFF) == 0xFF) return true;
    return false;
}

// An unsynchronised 2.3 tag whose extended header carries the CRC-32 of its
// frames (2.3 sections 3.2 and 5: the CRC is of the frames before
// unsynchronisation). The title's last byte is chosen so that the CRC after
// the repair does (withFF) or does not hold an FF byte, which decides whether
// the repair can store it in place; neither old CRC holds one.
inline Bytes UnsynchronisedTagWithCrc(bool withFF) {
    for (int last = 'A';; ++last) {
        const Bytes frames = Frame("TIT2", B({0, 0xFF, 0xE0, last})) + Frame("TDRC", kYear);
        Bytes fixed = frames;
        std::copy_n("TYER", 4, fixed.begin() + 14);
        const std::uint32_t before = Crc32(frames.data(), frames.size());
        const std::uint32_t after = Crc32(fixed.data(), fixed.size());
        if (HasFF(before) || HasFF(after) != withFF) continue;
        const Bytes ext = B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 12}) + Be32(before);
        return Tag(3, Unsynchronise(ext + frames) + Bytes(12, 0), 0, 0x80 | 0x40);
    }
}

// Each track with the name its seed file gets.
inline std::vector<std::pair<std::string, Bytes>> SeedTracks() {
    const Bytes audio = AudioFrames(3);
    const Bytes xing = MpegFrame(B({0xFF, 0xFB, 0x90, 0x64}), 417,
                                 Text("Xing") + Be32(0x0F) + Be32(11025) + Be32(4000000) + Bytes(100, 1));
    const Bytes info320 = MpegFrame(B({0xFF, 0xFB, 0xE0, 0x64}), 1044, Text("Info") + Be32(0x0F) + Be32(10));
    const Bytes mpeg2 = MpegFrame(B({0xFF, 0xF3, 0x90, 0xC4}), 200);
    const Bytes mpeg25 = MpegFrame(B({0xFF, 0xE3, 0x54, 0x64}), 200);
    const Bytes picture(300, 0xAB);
    const Bytes utf16le = B({1, 0xFF, 0xFE, 'A', 0, 'B', 0});
    const Bytes utf16be = B({1, 0xFE, 0xFF, 0, 'A', 0, 'B'});
    const Bytes utf16beNoMark = B({2, 0, 'A', 0, 'B'});
    const Bytes utf8 = B({3, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC});
    const Bytes comment = B({0}) + Text("eng") + Text("desc") + B({0}) + Text("text");
    const Bytes comment16 = B({1}) + Text("eng") + B({0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE, 'A', 0, 'B', 0});
    const Bytes url = B({0}) + Text("desc") + B({0}) + Text("http://example.com/");
    const Bytes crcFrames = Frame("TIT2", kTitle) + Frame("TDRC", kYear);
    const std::uint32_t crc = Crc32(crcFrames.data(), crcFrames.size());
    return {
        {"v23-tdrc-first", Tag(3, Frame("TDRC", kYear), 20) + audio},
        {"v23-texts-v1", Tag(3, Frame("TIT2", kTitle) + Frame("TPE1", kTitle) + Frame("TALB", kTitle) +
                                    Frame("TDRC", kYear) + Frame("COMM", comment) + Frame("TRCK", B({0, '3'})),
                             30) +
                             audio + Id3v1("v1 title", 7, 255)},
        {"v23-tyer-first", Tag(3, Frame("TYER", kYear) + Frame("TDRC", kYear), 10) + audio},
        {"v23-big-frame", Tag(3, Frame("APIC", picture) + Frame("TDRC", kYear), 10) + audio},
        {"v23-syncsafe-sizes",
         Tag(3, Frame("APIC", picture, SizeForm::Syncsafe) + Frame("TDRC", kYear, SizeForm::Syncsafe), 10) + audio},
        {"v23-level2", Tag(3, Frame("TCON", B({0}) + Text("(17)")) + Frame("TCOM", kTitle) + Frame("TOPE", kTitle) +
                                  Frame("TCOP", kTitle) + Frame("WXXX", url) + Frame("TENC", kTitle) +
                                  Frame("TDRC", kYear),
                           10) +
                           xing},
        {"v23-encodings", Tag(3, Frame("TIT2", utf16le) + Frame("TPE1", utf16be) + Frame("TALB", utf16beNoMark) +
                                     Frame("TRCK", utf8) + Frame("COMM", comment16) + Frame("TDRC", kYear),
                              10) +
                              audio},
        {"v23-flags", Tag(3, Frame("TIT2", kTitle, SizeForm::Plain, 0x20, 0x80) + Frame("TDRC", kYear), 10) + audio},
        {"v23-unsync", Tag(3, Unsynchronise(Frame("TIT2", B({0, 0xFF, 0xE0, 0x41, 0xFF})) +
                                            Frame("PRIV", Bytes(255, 0xFF)) + Frame("TDRC", kYear)),
                           10, 0x80) +
                           audio},
        {"v23-extended", Tag(3, B({0, 0, 0, 6, 0, 0, 0, 0, 0, 10}) + Frame("TDRC", kYear), 10, 0x40) + audio},
        {"v23-extended-crc", Tag(3, B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 16}) + Be32(crc) + crcFrames, 16, 0x40) + audio},
        {"v23-unsync-crc", UnsynchronisedTagWithCrc(false) + audio},
        {"v23-unsync-crc-ff", UnsynchronisedTagWithCrc(true) + audio},
        {"v24-tdrc", Tag(4, Frame("TIT2", utf16le, SizeForm::Syncsafe) + Frame("TDRC", kYear, SizeForm::Syncsafe) +
                                Frame("WXXX", url, SizeForm::Syncsafe),
                         10) +
                         info320},
        {"v24-extended-unsync", Tag(4, B({0, 0, 0, 6, 1, 0}) + Frame("TIT2", B({0, 0xFF, 0, 0xE0}), SizeForm::Syncsafe,
                                                                      0, 0x02),
                                    10, 0xC0) +
                                    audio},
        {"v31-counts-as-v24", Tag(3, Frame("TDRC", kYear), 10, 0, 1) + audio},
        {"v22", Tag(2, Text("TT2") + B({0, 0, 6}) + kTitle, 10) + audio},
        {"mpeg2-mono", Tag(3, Frame("TDRC", kYear)) + mpeg2 + mpeg2},
        {"mpeg25", mpeg25 + mpeg25 + Id3v1("x", 0, 0)},
        {"v1-only", audio + Id3v1("only v1", 1, 12)},
        {"id3-only", Text("ID3")},
        {"empty", {}},
    };
}

}  // namespace seeds
