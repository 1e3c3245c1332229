// Stored frames against their texts: the format flags of 2.3 and 2.4 undone
// before the text is decoded.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "support/TestSupport.h"
#include "trackinfo/FrameBody.h"
#include "trackinfo/FrameText.h"

namespace {

Bytes Compress(const Bytes& plain) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

Bytes CutOff(Bytes b, std::size_t n) {
    b.resize(b.size() - n);
    return b;
}

Bytes BigEndian(std::uint32_t n) { return B({int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF}); }
Bytes Syncsafe(std::uint32_t n) { return B({int(n >> 21) & 0x7F, int(n >> 14) & 0x7F, int(n >> 7) & 0x7F, int(n) & 0x7F}); }

const Bytes kHi = B({0x01, 0xFF, 0xFE, 'H', 0, 'i', 0});  // "Hi", UTF-16 with a mark
const Bytes kLatin = B({0x00}) + Text("Title");

struct Case {
    const char* what;
    std::uint8_t version;
    std::uint8_t format;
    bool tagUnsync;
    Bytes stored;
    BodyState state;
    std::string text;
};

}  // namespace

TEST(FrameBody, FlagsAreUndoneBeforeTheTextIsRead) {
    const Case cases[] = {
        {"2.4 plain", 4, 0, false, kLatin, BodyState::Plain, "Title"},
        {"2.4 data length indicator, no compression", 4, kV4DataLength, false, Syncsafe(6) + kLatin,
         BodyState::Plain, "Title"},
        {"2.4 frame unsynchronisation", 4, kV4Unsync, false, Unsynchronise(kHi), BodyState::Plain, "Hi"},
        {"2.4 tag-level unsynchronisation applies to each frame", 4, 0, true, Unsynchronise(kHi), BodyState::Plain,
         "Hi"},
        {"2.4 unsynchronised with a data length", 4, kV4Unsync | kV4DataLength, false,
         Syncsafe(7) + Unsynchronise(kHi), BodyState::Plain, "Hi"},
        {"2.4 grouped", 4, kV4Grouped, false, B({0x42}) + kLatin, BodyState::Plain, "Title"},
        {"2.4 grouped with a data length", 4, kV4Grouped | kV4DataLength, false, B({0x42}) + Syncsafe(6) + kLatin,
         BodyState::Plain, "Title"},
        {"2.4 compressed", 4, kV4Compressed | kV4DataLength, false, Syncsafe(6) + Compress(kLatin),
         BodyState::Plain, "Title"},
        {"2.4 compressed without the data length flag", 4, kV4Compressed, false, Syncsafe(6) + Compress(kLatin),
         BodyState::Plain, "Title"},
        {"2.4 compressed, unsynchronised, grouped", 4, kV4Grouped | kV4Compressed | kV4Unsync | kV4DataLength,
         false, Unsynchronise(B({0x07}) + Syncsafe(7) + Compress(kHi)), BodyState::Plain, "Hi"},
        {"2.4 encrypted", 4, kV4Encrypted, false, B({0x80}) + kLatin, BodyState::Encrypted, ""},
        {"2.3 compressed", 3, kV3Compressed, false, BigEndian(6) + Compress(kLatin), BodyState::Plain, "Title"},
        {"2.3 grouped", 3, kV3Grouped, false, B({0x01}) + kLatin, BodyState::Plain, "Title"},
        {"2.3 compressed and grouped", 3, kV3Compressed | kV3Grouped, false,
         BigEndian(7) + B({0x01}) + Compress(kHi), BodyState::Plain, "Hi"},
        {"2.3 encrypted", 3, kV3Encrypted, false, B({0x80}) + kLatin, BodyState::Encrypted, ""},
        // 2.3 has no frame unsynchronisation: its 0x02 is no flag, and the
        // tag-level flag was undone with the whole tag before.
        {"2.3 ignores 2.4's bits", 3, 0x02 | 0x01, true, Unsynchronise(kHi), BodyState::Plain, "ÿ䣾椀"},
        {"2.2 has no flags", 2, 0, true, kLatin, BodyState::Plain, "Title"},
        // Where the fields the flags announce do not fit, nothing is read.
        {"2.4 data length cut off", 4, kV4DataLength, false, B({0, 0}), BodyState::Unreadable, ""},
        {"2.3 decompressed size cut off", 3, kV3Compressed, false, B({0, 0, 0}), BodyState::Unreadable, ""},
        {"truncated zlib stream", 3, kV3Compressed, false, BigEndian(6) + CutOff(Compress(kLatin), 8),
         BodyState::Unreadable, ""},
        {"not a zlib stream", 4, kV4Compressed | kV4DataLength, false, Syncsafe(6) + kLatin, BodyState::Unreadable,
         ""},
        // The declared size bounds what a stream may give.
        {"inflates past its declared size", 3, kV3Compressed, false, BigEndian(3) + Compress(kLatin),
         BodyState::Plain, "Ti"},
    };
    CodePageScope scope("UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameBody body = UnpackFrameBody(c.stored.data(), c.stored.size(), c.version, c.format, c.tagUnsync);
        EXPECT_EQ(body.state, c.state);
        EXPECT_EQ(ReadFrameText(body.bytes.data(), body.bytes.size(), kLayoutText).text.str(), c.text);
    }
}

TEST(FrameBody, UnsynchronisationIsUndoneAsTheFormatsDefineIt) {
    // (stored body, body as decoded): only FF 00 followed by E0-FF or 00
    // held an inserted zero; FF 00 as the last two bytes stays.
    const struct {
        Bytes stored;
        Bytes decoded;
    } cases[] = {
        {B({0x00, 0xFF, 0x00, 0xE5}), B({0x00, 0xFF, 0xE5})},
        {B({0x00, 0xFF, 0x00, 0x00, 'A'}), B({0x00, 0xFF, 0x00, 'A'})},
        {B({0x00, 0xFF, 0x00, 'A'}), B({0x00, 0xFF, 0x00, 'A'})},
        {B({0x00, 0xFF, 0x00, 0xFF, 0x00, 0xE0}), B({0x00, 0xFF, 0xFF, 0xE0})},
        {B({0x00, 'A', 0xFF, 0x00}), B({0x00, 'A', 0xFF, 0x00})},
    };
    for (const auto& c : cases) {
        const FrameBody body = UnpackFrameBody(c.stored.data(), c.stored.size(), 4, kV4Unsync, false);
        EXPECT_EQ(body.bytes, c.decoded);
        // Without the flag the body is used as stored.
        EXPECT_EQ(UnpackFrameBody(c.stored.data(), c.stored.size(), 4, 0, false).bytes, c.stored);
    }
}

TEST(FrameBody, ABombInflatesNoFurtherThanWhatIsShown) {
    // Ten megabytes of one letter compress to a few kilobytes.
    const Bytes plain = B({0x00}) + Bytes(10u << 20, 'A');
    const Bytes stored = BigEndian(static_cast<std::uint32_t>(plain.size())) + Compress(plain);
    ASSERT_LT(stored.size(), 20000u);
    const FrameBody body = UnpackFrameBody(stored.data(), stored.size(), 3, kV3Compressed, false);
    EXPECT_EQ(body.state, BodyState::Plain);
    EXPECT_EQ(body.bytes.size(), kShownBodyBytes);
    EXPECT_TRUE(body.cut);
    // A declared size of ten bytes keeps it at ten, and whole.
    const Bytes small = Syncsafe(10) + Compress(plain);
    const FrameBody ten = UnpackFrameBody(small.data(), small.size(), 4, kV4Compressed | kV4DataLength, false);
    EXPECT_EQ(ten.bytes.size(), 10u);
    EXPECT_FALSE(ten.cut);
}

// A body longer than what is shown is cut there and says so, whether it is
// longer as stored, as only its beginning was read, or once inflated.
TEST(FrameBody, LongBodiesAreCutAtWhatIsShown) {
    const Bytes longText = B({0x00}) + Bytes(kShownBodyBytes + 100, 'A');
    const Bytes exact = B({0x00}) + Bytes(kShownBodyBytes - 1, 'A');
    const Bytes compressed = BigEndian(static_cast<std::uint32_t>(longText.size())) + Compress(longText);
    // Only the first bytes of a compressed stream: what they give, cut.
    const Bytes compressedStart(compressed.begin(), compressed.begin() + 40);
    struct Case {
        const char* name;
        Bytes stored;
        std::uint8_t version, format;
        bool storedCut;
        BodyState state;
        std::size_t size;
        bool cut;
    } cases[] = {
        {"longer than shown", longText, 3, 0, false, BodyState::Plain, kShownBodyBytes, true},
        {"exactly what is shown", exact, 3, 0, false, BodyState::Plain, kShownBodyBytes, false},
        {"only its beginning read", exact, 3, 0, true, BodyState::Plain, kShownBodyBytes, true},
        {"compressed, longer than shown", compressed, 3, kV3Compressed, false, BodyState::Plain, kShownBodyBytes, true},
        {"compressed, its beginning read", compressedStart, 3, kV3Compressed, true, BodyState::Plain, 0, true},
        {"compressed and broken off, all of it read", compressedStart, 3, kV3Compressed, false,
         BodyState::Unreadable, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameBody body = UnpackFrameBody(c.stored.data(), c.stored.size(), c.version, c.format, false, c.storedCut);
        EXPECT_EQ(body.state, c.state);
        EXPECT_EQ(body.cut, c.cut);
        if (c.size) {
            EXPECT_EQ(body.bytes.size(), c.size);
        }
        if (c.state == BodyState::Plain) {
            EXPECT_FALSE(body.bytes.empty());
        }
    }
}
