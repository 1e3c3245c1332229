#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

namespace {

// The decoder run over stored in windows that end at each of the cut
// points, its state carried from one window to the next.
Bytes DecodeInWindows(const Bytes& stored, const std::vector<std::size_t>& cuts, std::uint64_t* removed = nullptr) {
    CUnsyncDecoder decoder;
    Bytes out(stored.size() + 1);
    std::size_t w = 0, from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stored.size());
    for (std::size_t to : ends) {
        w += decoder.Decode(stored.data() + from, to - from, out.data() + w);
        from = to;
    }
    w += decoder.Finish(out.data() + w);
    out.resize(w);
    if (removed) *removed = decoder.Removed();
    return out;
}

// Every way of cutting stored into windows that the test looks at: whole,
// in two at each point, and byte by byte.
std::vector<std::vector<std::size_t>> WindowCuts(std::size_t n) {
    std::vector<std::vector<std::size_t>> cuts{{}};
    std::vector<std::size_t> each;
    for (std::size_t i = 1; i < n; ++i) {
        cuts.push_back({i});
        each.push_back(i);
    }
    cuts.push_back(each);
    return cuts;
}

void ExpectDecodes(const Bytes& stored, const Bytes& decoded) {
    for (const auto& cuts : WindowCuts(stored.size())) {
        SCOPED_TRACE("windows ending at " + ::testing::PrintToString(cuts));
        std::uint64_t removed = 0;
        EXPECT_EQ(DecodeInWindows(stored, cuts, &removed), decoded);
        EXPECT_EQ(removed, stored.size() - decoded.size());
    }
    Bytes inPlace = stored;
    inPlace.resize(DecodeUnsyncInPlace(inPlace.data(), inPlace.size()));
    EXPECT_EQ(inPlace, decoded);
}

}  // namespace

// Pairs as an encoder writes them (a zero behind every FF that is followed
// by E0-FF or 00), checked both ways.
TEST(Unsynchronisation, RoundTrips) {
    const struct {
        Bytes decoded;
        Bytes encoded;
    } cases[] = {
        {B({}), B({})},
        {B({0x41, 0x42}), B({0x41, 0x42})},
        {B({0xFF, 0x41}), B({0xFF, 0x41})},
        {B({0xFF, 0xE0}), B({0xFF, 0x00, 0xE0})},
        {B({0x41, 0xFF, 0xE5, 0x42}), B({0x41, 0xFF, 0x00, 0xE5, 0x42})},
        {B({0xFF, 0x00}), B({0xFF, 0x00, 0x00})},
        {B({0xFF, 0x00, 0x41}), B({0xFF, 0x00, 0x00, 0x41})},
        {B({0xFF, 0x00, 0x00}), B({0xFF, 0x00, 0x00, 0x00})},
        {B({0xFF, 0xFF, 0x41}), B({0xFF, 0x00, 0xFF, 0x41})},
        {B({0xFF, 0xFF, 0xFF, 0xE0}), B({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xE0})},
        {B({0xFF, 0xE0, 0xFF, 0xE1}), B({0xFF, 0x00, 0xE0, 0xFF, 0x00, 0xE1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.encoded));
        EXPECT_EQ(Unsynchronise(c.decoded), c.encoded);
        ExpectDecodes(c.encoded, c.decoded);
    }
}

// Stored bytes no encoder of the rule writes, read as they stand where they
// hold no insertion: FF 00 followed by 01-DF (an encoder that inserts only
// before E0-FF), a false sync left in, and FF 00 as the last two bytes,
// whose third byte is not there to say that the zero was inserted.
TEST(Unsynchronisation, KeepsWhatIsNoInsertion) {
    const struct {
        Bytes stored;
        Bytes decoded;
    } cases[] = {
        {B({0xFF, 0x00, 0x41}), B({0xFF, 0x00, 0x41})},
        {B({0xFF, 0x00, 0xDF, 0xFF, 0x00, 0xE0}), B({0xFF, 0x00, 0xDF, 0xFF, 0xE0})},
        {B({0xFF, 0xE0}), B({0xFF, 0xE0})},
        {B({0x41, 0xFF, 0x00}), B({0x41, 0xFF, 0x00})},
        {B({0xFF, 0x00, 0xFF, 0x00}), B({0xFF, 0xFF, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        ExpectDecodes(c.stored, c.decoded);
    }
}

TEST(FrameHeader, EndOfFramesAndIdentifiers) {
    // Padding begins with a zero byte; a valid header of size 0 is a frame.
    EXPECT_FALSE(IsEndOfFrames(B({'T', 'I', 'T', '2', 0, 0, 0, 0}).data()));
    EXPECT_TRUE(IsEndOfFrames(B({0, 'I', 'T', '2', 0, 0, 0, 5}).data()));
    EXPECT_FALSE(IsEndOfFrames(B({'P', 'R', 'I', 'V', 0, 0, 1, 0xFF}).data()));
    EXPECT_FALSE(IsEndOfFrames(B({'P', 'R', 'I', 'V', 0x80, 0x80, 0, 0}).data()));
    EXPECT_TRUE(IsValidFrameId(Text("TDRC").data()));
    EXPECT_TRUE(IsValidFrameId(Text("XSO1").data()));
    EXPECT_FALSE(IsValidFrameId(Text("tdrc").data()));
    EXPECT_FALSE(IsValidFrameId(B({'T', 'T', '2', 0}).data()));
    EXPECT_TRUE(IsValidFrameId(Text("TT2").data(), 3));
    const Bytes v22 = Text("TT2") + B({0x01, 0x02, 0x03});
    EXPECT_EQ(DecodeFrameHeaderV22(v22.data()).size, 0x010203u);
    EXPECT_EQ(DecodeFrameHeaderV22(v22.data()).id[3], 0);
    const Bytes h = Text("APIC") + B({0, 0, 1, 0, 0x20, 0x80});
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).size, 256u);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Syncsafe).size, 128u);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).status, 0x20);
    EXPECT_EQ(DecodeFrameHeader(h.data(), SizeReading::Plain).format, 0x80);
}

TEST(Crc32, KnownValues) {
    const Bytes check = Text("123456789");
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
    // Long enough for the eight-byte steps and a tail, and the same when
    // taken in two pieces at any point, as a streamed tag is.
    const Bytes fox = Text("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(Crc32(fox.data(), fox.size()), 0x414FA339u);
    for (std::size_t cut = 0; cut <= fox.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(Crc32(fox.data() + cut, fox.size() - cut, Crc32(fox.data(), cut)), 0x414FA339u);
    }
}

namespace {

class MemoryTagBytes final : public TagBytes {
public:
    explicit MemoryTagBytes(Bytes bytes) : m_bytes(std::move(bytes)) {}
    std::size_t Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) override {
        if (pos >= m_bytes.size()) return 0;
        const std::size_t count = std::min(n, m_bytes.size() - pos);
        std::copy_n(m_bytes.data() + pos, count, dst);
        return count;
    }
    std::uint32_t End() const override { return static_cast<std::uint32_t>(m_bytes.size()); }

private:
    Bytes m_bytes;
};

}  // namespace

// A tag several windows long, full of patterns, some cut by a window's
// edge: read in any order, it decodes as the whole tag does at once, and
// each decoded position maps to the stored byte it came from.
TEST(DecodedTagBytes, WindowsAgreeWithTheWholeTag) {
    constexpr std::size_t kWindow = DecodedTagBytes::kWindow;
    Bytes stored = Text("ID3") + B({3, 0, 0x80, 0, 0, 0, 0});
    std::uint32_t seed = 12345;
    const std::uint8_t alphabet[] = {0xFF, 0x00, 0xE0, 0x41, 0xFF, 0x00};
    while (stored.size() < kTagHeaderSize + 3 * kWindow + 100) {
        seed = seed * 1103515245u + 12345u;
        stored.push_back(alphabet[(seed >> 16) % 6]);
    }
    // Patterns cut after their first and after their second byte.
    const std::size_t edge1 = kTagHeaderSize + kWindow, edge2 = kTagHeaderSize + 2 * kWindow;
    std::copy_n(B({0xFF, 0x00, 0xE0}).begin(), 3, stored.begin() + static_cast<std::ptrdiff_t>(edge1 - 1));
    std::copy_n(B({0xFF, 0x00, 0x00}).begin(), 3, stored.begin() + static_cast<std::ptrdiff_t>(edge2 - 2));
    // What the whole tag decodes to, and the stored offset of each byte.
    Bytes decoded(stored.begin(), stored.begin() + kTagHeaderSize);
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < kTagHeaderSize; ++i) offsets.push_back(i);
    for (std::size_t i = kTagHeaderSize; i < stored.size(); ++i) {
        decoded.push_back(stored[i]);
        offsets.push_back(i);
        if (stored[i] == 0xFF && i + 2 < stored.size() && stored[i + 1] == 0 && NeedsUnsyncZero(stored[i + 2])) ++i;
    }
    offsets.push_back(stored.size());

    MemoryTagBytes file(stored);
    DecodedTagBytes tag(file, stored.size());
    ASSERT_EQ(tag.End(), decoded.size());
    Bytes all(decoded.size() + 5, 0xAA);
    EXPECT_EQ(tag.Read(0, all.data(), all.size()), decoded.size());
    all.resize(decoded.size());
    EXPECT_EQ(all, decoded);
    const std::size_t end = decoded.size();
    const std::size_t positions[] = {end - 3, 0, 9, 10, edge2 - 4, edge1 - 2, edge1 + 1, 11, end / 2, end};
    for (std::size_t pos : positions) {
        SCOPED_TRACE(pos);
        Bytes got(16);
        got.resize(tag.Read(static_cast<std::uint32_t>(pos), got.data(), got.size()));
        const std::size_t last = std::min(end, pos + 16);
        EXPECT_EQ(got, Bytes(decoded.begin() + static_cast<std::ptrdiff_t>(pos), decoded.begin() + static_cast<std::ptrdiff_t>(last)));
        EXPECT_EQ(tag.FileOffset(static_cast<std::uint32_t>(pos)), offsets[pos]);
    }
    // A stored tag that claims more than the file holds ends where the file does.
    DecodedTagBytes claiming(file, stored.size() + 1000);
    EXPECT_EQ(claiming.End(), decoded.size());
    EXPECT_EQ(claiming.FileOffset(claiming.End()), stored.size());
}
