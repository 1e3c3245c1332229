#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

TEST(StoredFrameLength, CountsInsertedZeros) {
    struct Case {
        Bytes stored;
        std::int32_t decoded;
        std::int32_t expected;
    } cases[] = {
        {B({0x41, 0xFF, 0x00, 0xE5}), 3, 4}, {B({0xFF, 0x00, 0x00}), 2, 3},
        {B({0xFF, 0x00, 0x41}), 3, 3},       {B({0x41, 0xFF}), 2, 2},
        {B({0xFF, 0x00, 0xE0, 0xFF, 0x00, 0xE1}), 4, 6},
        {B({0xFF, 0x00, 0xE0}), 1, 1},       {B({}), 0, 0},
        // The pattern's third byte lies beyond what is there: not counted.
        {B({0x41, 0xFF, 0x00}), 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        EXPECT_EQ(StoredFrameLength(c.stored.data(), c.decoded, c.stored.size()), c.expected);
    }
}

TEST(FrameHeader, EndOfFramesAndIdentifiers) {
    EXPECT_TRUE(IsEndOfFrames(B({'T', 'I', 'T', '2', 0, 0, 0, 0}).data()));
    EXPECT_TRUE(IsEndOfFrames(B({0, 'I', 'T', '2', 0, 0, 0, 5}).data()));
    EXPECT_FALSE(IsEndOfFrames(B({'P', 'R', 'I', 'V', 0, 0, 1, 0xFF}).data()));
    EXPECT_FALSE(IsEndOfFrames(B({'P', 'R', 'I', 'V', 0x80, 0x80, 0, 0}).data()));
    EXPECT_TRUE(IsValidFrameId(Text("TDRC").data()));
    EXPECT_TRUE(IsValidFrameId(Text("XSO1").data()));
    EXPECT_FALSE(IsValidFrameId(Text("tdrc").data()));
    EXPECT_FALSE(IsValidFrameId(B({'T', 'T', '2', 0}).data()));
    const Bytes h = Text("APIC") + B({0, 0, 1, 0, 0x20, 0x80});
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).size, 256u);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Syncsafe).size, 128u);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).status, 0x20);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).format, 0x80);
}

TEST(Crc32, KnownValue) {
    const Bytes check = Text("123456789");
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
}
