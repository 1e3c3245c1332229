// The audio stream probe: frame search, header decoding, Xing and Info
// headers and the play time, on frames built byte by byte.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trackinfo/TrackInfo.h"

namespace {

// A frame header followed by zero bytes up to `length` bytes in all.
Bytes FrameAt(std::initializer_list<int> header, std::size_t length = 417) {
    Bytes f = B(header);
    f.resize(length, 0);
    return f;
}

// Puts bytes into a copy of `into` at `offset`.
Bytes Put(Bytes into, std::size_t offset, const Bytes& what) {
    if (into.size() < offset + what.size()) into.resize(offset + what.size(), 0);
    std::copy(what.begin(), what.end(), into.begin() + static_cast<std::ptrdiff_t>(offset));
    return into;
}

Bytes Xing(std::uint8_t flags, std::uint32_t frames) {
    return Text("Xing") + B({0, 0, 0, flags}) +
           B({int(frames >> 24) & 0xFF, int(frames >> 16) & 0xFF, int(frames >> 8) & 0xFF, int(frames) & 0xFF});
}

struct Loaded {
    std::uint8_t result;
    CTrackInfo info;
};

void Load(const Bytes& file, Loaded& out, std::uint8_t level = 0) {
    out.result = LoadBytes(file, out.info, level);
}

// A tag of 2176 bytes in all ("ID3" 03 00 00, size bytes 00 00 10 76).
const Bytes kTag2176 = Tag(3, {}, 2166);

}  // namespace

TEST(AudioProbe, DecodesTheFirstFrameBehindTheTag) {
    ASSERT_EQ(kTag2176.size(), 2176u);
    Loaded l;
    // FF FB 90 64: MPEG-1 Layer III, no check word, 128 kbit/s, 44.1 kHz,
    // joint stereo, original. The Xing header sits at 2176 + 4 + 32.
    Load(kTag2176 + Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, Xing(0x0F, 11025)), l);
    EXPECT_EQ(l.result, kLoadOk);
    EXPECT_EQ(l.info.GetTagSize(), 2176u);
    EXPECT_EQ(l.info.GetMpegVersion(), 1);
    EXPECT_EQ(l.info.GetSampleRate(), 44100);
    EXPECT_EQ(l.info.GetChannelMode(), 1);
    EXPECT_EQ(l.info.GetCopyrightBit(), 0);
    EXPECT_EQ(l.info.GetOriginalBit(), 1);
    EXPECT_EQ(l.info.GetInfoTag(), 0);
    // 11025 frames of 1152 samples at 44100 Hz.
    EXPECT_EQ(l.info.GetDuration(), 288);
    EXPECT_EQ(l.info.GetBitrate(), 999);
    EXPECT_EQ(l.info.GetFileSize(), 2176u + 417u);
}

TEST(AudioProbe, HeaderFields) {
    struct Case {
        const char* name;
        Bytes header;
        std::uint8_t version;
        std::uint16_t bitrate;
        std::uint16_t sampleRate;
        std::uint8_t mode;
        std::uint8_t copyright;
        std::uint8_t original;
    } cases[] = {
        {"MPEG-1 128 44100 joint", B({0xFF, 0xFB, 0x90, 0x64}), 1, 128, 44100, 1, 0, 1},
        {"reserved version is MPEG-1", B({0xFF, 0xEB, 0x94, 0x00}), 1, 128, 48000, 0, 0, 0},
        {"MPEG-1 320 32000 mono copyright", B({0xFF, 0xFB, 0xE8, 0xC8}), 1, 320, 32000, 3, 1, 0},
        {"MPEG-2 22050", B({0xFF, 0xF3, 0x90, 0x40}), 2, 80, 22050, 1, 0, 0},
        {"MPEG-2 160 16000 dual", B({0xFF, 0xF3, 0xE8, 0x80}), 2, 160, 16000, 2, 0, 0},
        {"MPEG-2.5 12000", B({0xFF, 0xE3, 0x14, 0xC4}), 3, 8, 12000, 3, 0, 1},
        {"MPEG-2.5 8000", B({0xFF, 0xE3, 0x58, 0x0C}), 3, 40, 8000, 0, 1, 1},
        {"free format", B({0xFF, 0xFB, 0x00, 0x64}), 1, 0, 44100, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.header;
        frame.resize(2000, 0);
        Loaded l;
        Load(frame, l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetMpegVersion(), c.version);
        EXPECT_EQ(l.info.GetBitrate(), c.bitrate);
        EXPECT_EQ(l.info.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(l.info.GetChannelMode(), c.mode);
        EXPECT_EQ(l.info.GetCopyrightBit(), c.copyright);
        EXPECT_EQ(l.info.GetOriginalBit(), c.original);
        EXPECT_EQ(l.info.GetFileSize(), 2000u);
        // No estimate for a free-format stream: its bit rate is unknown.
        if (c.bitrate == 0) {
            EXPECT_EQ(l.info.GetDuration(), 0);
        }
    }
}

TEST(AudioProbe, SearchWindow) {
    const Bytes frame = FrameAt({0xFF, 0xFB, 0x90, 0x64});
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t result;
        std::uint16_t bitrate;
    } cases[] = {
        {"frame at P + 4094", kTag2176 + Bytes(4094, 0) + frame, kLoadOk, 128},
        {"frame only at P + 4095", kTag2176 + Bytes(4095, 0) + frame, kLoadUnreadable, 0},
        {"untagged, frame at 4094", Bytes(4094, 0x20) + frame, kLoadOk, 128},
        // Bit-rate index 15 and sampling index 3 are no frame: the search goes on.
        {"bit-rate index 15 skipped", B({0xFF, 0xFB, 0xF0, 0x64}) + B({0xFF, 0xFB, 0x9C, 0x64}) + frame, kLoadOk, 128},
        {"free format then 15", B({0xFF, 0xFB, 0xFC, 0x64, 0xFF, 0xFB, 0x10, 0x64}) + Bytes(40, 0), kLoadOk, 32},
        // The first sync decides: a Layer II frame is not passed over.
        {"Layer II first", FrameAt({0xFF, 0xFD, 0x90, 0x64}) + frame, kLoadUnreadable, 0},
        {"Layer I first", FrameAt({0xFF, 0xFF, 0x90, 0x64}) + frame, kLoadUnreadable, 0},
        {"eleven ones only at the very end", Bytes(100, 0) + B({0xFF, 0xFB, 0x90}), kLoadUnreadable, 0},
        {"empty file", {}, kLoadUnreadable, 0},
        {"two bytes", B({0xFF, 0xFB}), kLoadUnreadable, 0},
        // The tag claims more bytes than the file has; its size bytes, still in
        // the header buffer, read FF FB 90 64 and must not pass for a frame.
        {"tag beyond the end", Text("ID3") + B({3, 0, 0, 0xFF, 0xFB, 0x90, 0x64}) + frame, kLoadUnreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        Load(c.file, l);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.info.GetBitrate(), c.bitrate);
        if (c.result != kLoadOk) {
            EXPECT_EQ(l.info.GetFileSize(), 0u);
        }
    }
    // A Layer II first sync has stored its version, nothing more.
    Loaded l;
    Load(FrameAt({0xFF, 0xF5, 0x90, 0x64}), l);
    EXPECT_EQ(l.info.GetMpegVersion(), 2);
    EXPECT_EQ(l.info.GetSampleRate(), 0);
}

// Where the Xing header is looked for: right behind the side information
// (MPEG-1 17 or 32 bytes, MPEG-2 and 2.5 9 or 17), whether or not the frame
// carries a check word, then two bytes further on.
TEST(AudioProbe, XingPositionAndSamplesPerFrame) {
    struct Case {
        const char* name;
        Bytes header;
        std::size_t at;
        std::uint16_t duration;  // 1000 frames; 0: the header is not found
    } cases[] = {
        {"MPEG-1 joint", B({0xFF, 0xFB, 0x90, 0x64}), 4 + 32, 26},
        {"MPEG-1 mono", B({0xFF, 0xFB, 0x90, 0xC4}), 4 + 17, 26},
        {"MPEG-1 joint, check word", B({0xFF, 0xFA, 0x90, 0x64}), 4 + 32, 26},
        {"MPEG-1 joint, check word counted", B({0xFF, 0xFA, 0x90, 0x64}), 4 + 2 + 32, 26},
        {"MPEG-1 mono, check word counted", B({0xFF, 0xFA, 0x90, 0xC4}), 4 + 2 + 17, 26},
        {"MPEG-1 one byte off", B({0xFF, 0xFB, 0x90, 0x64}), 4 + 33, 0},
        {"MPEG-1 mono at the stereo place", B({0xFF, 0xFB, 0x90, 0xC4}), 4 + 32, 0},
        // 1000 × 576 / 22050 = 26.1; 1000 × 576 / 11025 = 52.2.
        {"MPEG-2 stereo", B({0xFF, 0xF3, 0x90, 0x04}), 4 + 17, 26},
        {"MPEG-2 mono", B({0xFF, 0xF3, 0x90, 0xC4}), 4 + 9, 26},
        {"MPEG-2 mono, check word", B({0xFF, 0xF2, 0x90, 0xC4}), 4 + 9, 26},
        {"MPEG-2 at the MPEG-1 place", B({0xFF, 0xF3, 0x90, 0x04}), 4 + 32, 0},
        {"MPEG-2.5 stereo", B({0xFF, 0xE3, 0x90, 0x44}), 4 + 17, 52},
        {"MPEG-2.5 mono", B({0xFF, 0xE3, 0x90, 0xC4}), 4 + 9, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.header;
        frame.resize(600, 0);
        Loaded l;
        Load(Put(frame, c.at, Xing(0x0F, 1000)), l);
        EXPECT_EQ(l.result, kLoadOk);
        if (c.duration) {
            EXPECT_EQ(l.info.GetBitrate(), 999);
            EXPECT_EQ(l.info.GetDuration(), c.duration);
        } else {
            EXPECT_NE(l.info.GetBitrate(), 999);
        }
    }
}

TEST(AudioProbe, XingFlags) {
    struct Case {
        const char* name;
        Bytes xing;
        std::uint8_t result;
        std::uint16_t duration;
    } cases[] = {
        {"frames and bytes", Xing(0x0F, 11025), kLoadOk, 288},
        {"frames only", Xing(0x01, 11025), kLoadOk, 288},
        {"frames and TOC", Xing(0x05, 11025), kLoadOk, 288},
        {"bytes only", Xing(0x02, 11025), kLoadUnreadable, 0},
        {"no flags", Xing(0x00, 11025), kLoadUnreadable, 0},
        // A frame count of 0 says nothing: the bit rate gives the play time.
        {"zero frames", Xing(0x0F, 0), kLoadOk, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        Load(Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, c.xing), l);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.info.GetDuration(), c.duration);
        EXPECT_EQ(l.info.GetFileSize(), c.result == kLoadOk ? 417u : 0u);
        // The header fields were stored before the Xing header was looked at.
        EXPECT_EQ(l.info.GetSampleRate(), 44100);
    }
    // A Xing header cut off by the end of the file before its flags.
    Loaded l;
    Load(FrameAt({0xFF, 0xFB, 0x90, 0x64}, 36) + Text("Xing") + B({0, 0}), l);
    EXPECT_EQ(l.result, kLoadUnreadable);
}

TEST(AudioProbe, InfoHeaderMarksOnly320) {
    struct Case {
        const char* name;
        Bytes header;
        std::size_t at;
        std::uint8_t infoTag;
    } cases[] = {
        {"320 kbit/s", B({0xFF, 0xFB, 0xE0, 0x64}), 36, 1},
        {"320 kbit/s, two bytes on", B({0xFF, 0xFA, 0xE0, 0x64}), 38, 1},
        {"128 kbit/s", B({0xFF, 0xFB, 0x90, 0x64}), 36, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.header;
        frame.resize(40000, 0);
        Loaded l;
        Load(Put(frame, c.at, Text("Info") + B({0, 0, 0, 0x0F, 0, 0, 0x2B, 0x11})), l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetInfoTag(), c.infoTag);
        // Its frame count is not used: the play time comes from the bit rate.
        EXPECT_NE(l.info.GetBitrate(), 999);
        EXPECT_EQ(l.info.GetDuration(), 40000u * 8 / (l.info.GetBitrate() * 1000u));
    }
}

// Constant bit rate: the bytes from the first frame to the end of the file,
// without the ID3v2 tag in front or an ID3v1 tag behind.
TEST(AudioProbe, ConstantBitRatePlayTime) {
    const Bytes v1 = Text("TAG") + Bytes(125, ' ');
    struct Case {
        const char* name;
        Bytes prefix;
        Bytes header;
        std::size_t audio;  // bytes from the first frame on
        Bytes suffix;
        std::uint16_t duration;
    } cases[] = {
        {"4,000,000 bytes at 128", {}, B({0xFF, 0xFB, 0x90, 0x64}), 4000000, {}, 250},
        {"64,000-byte tag in front", Tag(3, {}, 64000 - 10), B({0xFF, 0xFB, 0x90, 0x64}), 4000000 - 64000, {}, 246},
        {"junk before the frame", Bytes(3000, 0), B({0xFF, 0xFB, 0x90, 0x64}), 1600000, {}, 100},
        // 8 kbit/s: a thousand bytes a second.
        {"9,900 bytes and an ID3v1 tag", {}, B({0xFF, 0xF3, 0x10, 0x64}), 9900, v1, 9},
        {"10,028 bytes, no ID3v1 tag", {}, B({0xFF, 0xF3, 0x10, 0x64}), 10028, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes audio = c.header;
        audio.resize(c.audio, 0x11);
        Loaded l;
        Load(c.prefix + audio + c.suffix, l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetFileSize(), c.prefix.size() + c.audio + c.suffix.size());
        EXPECT_EQ(l.info.GetDuration(), c.duration);
    }
}

TEST(AudioProbe, LongPlayTimesKeepTheirLow16Bits) {
    // 4,000,000 frames × 1152 / 44100 = 104,489 s, beyond 16 bits.
    Loaded l;
    Load(Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, Xing(0x01, 4000000)), l);
    EXPECT_EQ(l.result, kLoadOk);
    EXPECT_EQ(l.info.GetDuration(), 104489 % 65536);
}

// Every prefix of a tagged stream with a Xing header loads to a result, with
// no read outside a buffer (the sanitizers watch).
TEST(AudioProbe, EveryTruncation) {
    const Bytes whole = Tag(3, Frame("TIT2", B({0}) + Text("x")), 8) +
                        Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, Xing(0x0F, 5)) + AudioFrames(1);
    TempDir dir;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        WriteFile(dir / "t.mp3", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
        CTrackInfo info;
        info.SetPath((dir / "t.mp3").c_str());
        const std::uint8_t result = CTrackInfo::Load(info, 2);
        ASSERT_TRUE(result == kLoadOk || result == kLoadUnreadable) << n;
    }
}
