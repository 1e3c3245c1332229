// The audio stream probe: frame search, header decoding, Xing and Info
// headers and the play time, on frames built byte by byte.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trackinfo/TrackInfo.h"

namespace {

// A frame header followed by zero bytes up to `length` bytes in all.
Bytes FrameAt(Bytes header, std::size_t length = 417) {
    header.resize(length, 0);
    return header;
}
Bytes FrameAt(std::initializer_list<int> header, std::size_t length = 417) { return FrameAt(B(header), length); }

// Puts bytes into a copy of `into` at `offset`.
Bytes Put(Bytes into, std::size_t offset, const Bytes& what) {
    if (into.size() < offset + what.size()) into.resize(offset + what.size(), 0);
    std::copy(what.begin(), what.end(), into.begin() + static_cast<std::ptrdiff_t>(offset));
    return into;
}

// The header repeated every `length` bytes (the frame length it gives),
// cut to `total` bytes: a stream whose frames follow one another.
Bytes Repeated(std::initializer_list<int> header, std::size_t length, std::size_t total) {
    const Bytes frame = FrameAt(header, length);
    Bytes out;
    out.reserve(total + length);
    while (out.size() < total) out.insert(out.end(), frame.begin(), frame.end());
    out.resize(total);
    return out;
}

Bytes BigEndian(std::uint32_t n) {
    return B({int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF});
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
        std::size_t length;  // of the frame: the file holds two
    } cases[] = {
        {"MPEG-1 128 44100 joint", B({0xFF, 0xFB, 0x90, 0x64}), 1, 128, 44100, 1, 0, 1, 417},
        {"reserved version is MPEG-1", B({0xFF, 0xEB, 0x94, 0x00}), 1, 128, 48000, 0, 0, 0, 384},
        {"MPEG-1 320 32000 mono copyright", B({0xFF, 0xFB, 0xE8, 0xC8}), 1, 320, 32000, 3, 1, 0, 1440},
        {"MPEG-2 22050", B({0xFF, 0xF3, 0x90, 0x40}), 2, 80, 22050, 1, 0, 0, 261},
        {"MPEG-2 160 16000 dual", B({0xFF, 0xF3, 0xE8, 0x80}), 2, 160, 16000, 2, 0, 0, 720},
        {"MPEG-2.5 12000", B({0xFF, 0xE3, 0x14, 0xC4}), 3, 8, 12000, 3, 0, 1, 48},
        {"MPEG-2.5 8000", B({0xFF, 0xE3, 0x58, 0x0C}), 3, 40, 8000, 0, 1, 1, 360},
        {"free format", B({0xFF, 0xFB, 0x00, 0x64}), 1, 0, 44100, 1, 0, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = FrameAt(c.header, c.length);
        Loaded l;
        Load(frame + frame, l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetMpegVersion(), c.version);
        EXPECT_EQ(l.info.GetBitrate(), c.bitrate);
        EXPECT_EQ(l.info.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(l.info.GetChannelMode(), c.mode);
        EXPECT_EQ(l.info.GetCopyrightBit(), c.copyright);
        EXPECT_EQ(l.info.GetOriginalBit(), c.original);
        EXPECT_EQ(l.info.GetFileSize(), 2 * c.length);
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
        // A sync counts where the next header, at the length it gives, is of
        // the same kind (or the file ends there): a lone Layer II or Layer I
        // header (417 and 312 bytes) before a Layer III stream is passed
        // over; a Layer II stream is not read.
        {"Layer II header first", FrameAt({0xFF, 0xFD, 0x90, 0x64}) + frame, kLoadOk, 128},
        {"Layer I header first", FrameAt({0xFF, 0xFF, 0x90, 0x64}, 312) + frame, kLoadOk, 128},
        {"Layer II stream", FrameAt({0xFF, 0xFD, 0x90, 0x64}) + FrameAt({0xFF, 0xFD, 0x90, 0x64}), kLoadUnreadable,
         0},
        {"reserved layer is no frame", B({0xFF, 0xF9, 0x90, 0x64}) + frame, kLoadOk, 128},
        // False syncs in junk: the next header where each says its frame
        // ends is not there.
        {"false syncs in junk", B({0xFF, 0xFB, 0x50, 0x00, 0x12, 0xFF, 0xF3, 0x90, 0x00}) + Bytes(500, 0x33) +
                                    Repeated({0xFF, 0xFB, 0x90, 0x64}, 417, 3 * 417),
         kLoadOk, 128},
        {"a frame followed by an ID3v1 tag", frame + Text("TAG") + Bytes(125, ' '), kLoadOk, 128},
        {"a false sync, then nothing", FrameAt({0xFF, 0xFB, 0x90, 0x64}, 417) + Bytes(100, 0), kLoadUnreadable, 0},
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
        // The file ends inside the frame: nothing says it is not one.
        Loaded l;
        Load(Put(FrameAt(c.header, 60), c.at, Xing(0x0F, 1000)), l);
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

// Behind an encoder's count the record shows the stream's rate where the
// stream has one (an Info header: LAME's and ffmpeg's mark of a constant
// rate), taken from the frame after the Info frame, since ffmpeg writes the
// Info frame itself at a lower rate than its stream. A variable-rate count
// (Xing, VBRI) shows 999. The play time comes from the count either way.
TEST(AudioProbe, BitRateBehindTheEncodersCount) {
    const Bytes count = B({0, 0, 0, 0x0F}) + BigEndian(246);
    const Bytes vbri = Text("VBRI") + B({0, 1, 0x0F, 0xA0, 0, 0x4B}) + BigEndian(123456) + BigEndian(246);
    // 246 frames of 1152 samples at 44.1 kHz: 6.426 s.
    struct Case {
        const char* name;
        Bytes first;   // the frame that carries the header
        Bytes stream;  // the frames behind it
        std::uint16_t bitrate;
        std::uint8_t infoTag;
        std::uint64_t durationMs;
    } cases[] = {
        {"LAME CBR: Info at the stream's 128 kbit/s",
         Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, Text("Info") + count),
         Repeated({0xFF, 0xFB, 0x90, 0x64}, 417, 245 * 417), 128, 0, 6426},
        {"ffmpeg: Info at 64 kbit/s before a 128 kbit/s stream",
         Put(FrameAt({0xFF, 0xFB, 0x50, 0x64}, 208), 36, Text("Info") + count),
         Repeated({0xFF, 0xFB, 0x90, 0x64}, 417, 245 * 417), 128, 0, 6426},
        {"ffmpeg: Info at 64 kbit/s before a 320 kbit/s stream",
         Put(FrameAt({0xFF, 0xFB, 0x50, 0x64}, 208), 36, Text("Info") + count),
         Repeated({0xFF, 0xFB, 0xE0, 0x64}, 1044, 245 * 1044), 320, 1, 6426},
        {"LAME CBR at 320 kbit/s, the header two bytes on",
         Put(FrameAt({0xFF, 0xFA, 0xE0, 0x64}, 1044), 38, Text("Info") + count),
         Repeated({0xFF, 0xFB, 0xE0, 0x64}, 1044, 245 * 1044), 320, 1, 6426},
        {"Info frame alone: its own rate", Put(FrameAt({0xFF, 0xFB, 0x50, 0x64}, 100), 36, Text("Info") + count), {},
         64, 0, 6426},
        {"a free-format frame behind: the Info frame's own rate",
         Put(FrameAt({0xFF, 0xFB, 0x50, 0x64}, 208), 36, Text("Info") + count), FrameAt({0xFF, 0xFB, 0x00, 0x64}, 2000),
         64, 0, 6426},
        {"VBR: Xing", Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, Text("Xing") + count),
         Repeated({0xFF, 0xFB, 0xB0, 0x64}, 626, 245 * 626), 999, 0, 6426},
        {"VBR: VBRI", Put(FrameAt({0xFF, 0xFB, 0x90, 0x64}), 36, vbri),
         Repeated({0xFF, 0xFB, 0xB0, 0x64}, 626, 245 * 626), 999, 0, 6426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        Load(Tag(3, Frame("TIT2", kTitle), 10) + c.first + c.stream, l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetBitrate(), c.bitrate);
        EXPECT_EQ(l.info.GetInfoTag(), c.infoTag);
        EXPECT_EQ(l.info.GetDuration(), 6);
        EXPECT_EQ(l.info.GetDurationMs(), c.durationMs);
    }
    // An Info header without a frame count leaves the estimate, from the
    // stream's rate; it is no reason to give up, as a Xing header without
    // one is.
    Loaded l;
    Load(Put(FrameAt({0xFF, 0xFB, 0x50, 0x64}, 208), 36, Text("Info") + B({0, 0, 0, 0})) +
             Repeated({0xFF, 0xFB, 0x90, 0x64}, 417, 16000 - 208),
         l);
    EXPECT_EQ(l.result, kLoadOk);
    EXPECT_EQ(l.info.GetBitrate(), 128);
    EXPECT_EQ(l.info.GetDurationMs(), 1000u);
}

// The Fraunhofer encoder's VBRI header: 32 bytes behind the frame header,
// its frame count at byte 14.
TEST(AudioProbe, VbriHeader) {
    const Bytes vbri = Text("VBRI") + B({0, 1, 0x0F, 0xA0, 0, 0x4B}) + BigEndian(123456) + BigEndian(1000) +
                       B({0, 0x64, 0, 1, 0, 2, 0, 4});
    struct Case {
        const char* name;
        Bytes header;
        std::uint16_t duration;
        std::uint64_t durationMs;
    } cases[] = {
        // 1000 × 1152 / 44100 and 1000 × 576 / 22050.
        {"MPEG-1 stereo", B({0xFF, 0xFB, 0x90, 0x64}), 26, 26122},
        {"MPEG-1 mono: still 32 bytes on", B({0xFF, 0xFB, 0x90, 0xC4}), 26, 26122},
        {"MPEG-2", B({0xFF, 0xF3, 0x90, 0x64}), 26, 26122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        Load(Put(FrameAt(c.header, 60), 36, vbri), l);
        EXPECT_EQ(l.result, kLoadOk);
        EXPECT_EQ(l.info.GetBitrate(), 999);
        EXPECT_EQ(l.info.GetDuration(), c.duration);
        EXPECT_EQ(l.info.GetDurationMs(), c.durationMs);
    }
}

// A second ID3v2 tag right behind the first (a tagger that put a new tag in
// front of an old one) is stepped over; the record keeps the first tag's size.
TEST(AudioProbe, SecondTagBehindTheFirst) {
    const Bytes audio = Repeated({0xFF, 0xFB, 0x90, 0x64}, 417, 3 * 417);
    const Bytes first = Tag(3, Frame("TIT2", kTitle), 10);
    // A large second tag: its audio lies beyond the first start's 4095 windows.
    const Bytes second = Tag(4, Frame("TIT2", kTitle, SizeForm::Syncsafe), 5000);
    Loaded l;
    Load(first + second + audio, l);
    EXPECT_EQ(l.result, kLoadOk);
    EXPECT_EQ(l.info.GetTagSize(), first.size());
    EXPECT_EQ(l.info.GetBitrate(), 128);
    // A 2.4 tag with a footer, then a third tag.
    const Bytes footed = Text("ID3") + B({4, 0, 0x10, 0, 0, 0, 0}) + Text("3DI") + B({4, 0, 0x10, 0, 0, 0, 0});
    Load(first + footed + second + audio, l);
    EXPECT_EQ(l.result, kLoadOk);
    EXPECT_EQ(l.info.GetBitrate(), 128);
}

// Constant bit rate: the bytes from the first frame to the end of the file,
// without the ID3v2 tag in front or an ID3v1 tag behind.
TEST(AudioProbe, ConstantBitRatePlayTime) {
    const Bytes v1 = Text("TAG") + Bytes(125, ' ');
    struct Case {
        const char* name;
        Bytes prefix;
        std::initializer_list<int> header;
        std::size_t length;  // of one frame
        std::size_t audio;  // bytes from the first frame on
        Bytes suffix;
        std::uint16_t duration;
    } cases[] = {
        {"4,000,000 bytes at 128", {}, {0xFF, 0xFB, 0x90, 0x64}, 417, 4000000, {}, 250},
        {"64,000-byte tag in front", Tag(3, {}, 64000 - 10), {0xFF, 0xFB, 0x90, 0x64}, 417, 4000000 - 64000, {},
         246},
        {"junk before the frame", Bytes(3000, 0), {0xFF, 0xFB, 0x90, 0x64}, 417, 1600000, {}, 100},
        // 8 kbit/s at 22.05 kHz: 26-byte frames, a thousand bytes a second.
        {"9,900 bytes and an ID3v1 tag", {}, {0xFF, 0xF3, 0x10, 0x64}, 26, 9900, v1, 9},
        {"10,028 bytes, no ID3v1 tag", {}, {0xFF, 0xF3, 0x10, 0x64}, 26, 10028, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes audio = Repeated(c.header, c.length, c.audio);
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
