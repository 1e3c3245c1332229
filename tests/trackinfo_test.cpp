/*
 * Tests the decoding of four-byte tag sizes, the reset of a track record, and what a load leaves
 * in the record from the tag header alone. The decoder is checked directly on byte tables, then
 * again through whole loads, where the stored tag size is the decoded value plus the 10 header
 * bytes. The load cases read their results back through the record's getters, since the result
 * code is the same for each header in the table. The last test covers a load that fails before
 * there is any header to read.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "trackinfo/Syncsafe.h"
#include "trackinfo/TrackInfo.h"

// Bytes come most significant first, seven bits apart: 00 00 10 76 is 16 * 128 + 118 = 2166. A set
// high bit is not dropped but runs into the next byte's lowest bit, so 00 00 00 80 gives the same
// 128 as 00 00 01 00. The result stays within 28 bits, so four FF bytes give 268435455, as four 7F
// bytes do.
TEST(DecodeSyncsafe, KnownValues) {
    struct Case {
        Bytes in;
        std::uint32_t out;
    } cases[] = {
        {B({0x00, 0x00, 0x00, 0x80}), 128},     {B({0x00, 0x00, 0x01, 0x00}), 128},
        {B({0x7F, 0x7F, 0x7F, 0x7F}), 268435455}, {B({0xFF, 0xFF, 0xFF, 0xFF}), 268435455},
        {B({0x00, 0x00, 0x10, 0x76}), 2166},    {B({0x00, 0x00, 0x00, 0x00}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(DecodeSyncsafe(c.in.data()), c.out);
    }
}

TEST(TrackInfo, ResetRestoresANewRecordExactly) {
    CTrackInfo fresh;
    // A new record's genre is 247, not zero, so the check after Reset must expect 247 too.
    EXPECT_EQ(fresh.GetV1Genre(), 247);
    EXPECT_EQ(fresh.GetTagVersion(), 0);
    CTrackInfo info;
    info.SetPath("/x.mp3");
    // The values set from here on differ from those of a new record, so a field that Reset missed
    // would fail its check below.
    info.SetDuration(9); info.SetFileSize(9); info.SetTagVersion(3); info.SetTagSize(99);
    info.SetMpegVersion(1); info.SetBitrate(128); info.SetSampleRate(44100); info.SetChannelMode(3);
    info.SetCopyrightBit(1); info.SetOriginalBit(1); info.SetInfoTag(1); info.SetUnsync(1);
    info.SetProtectedFrames(1); info.SetTextEncoding(2);
    info.SetV1Title("t"); info.SetV1Artist("a"); info.SetV1Album("b"); info.SetV1Year("y");
    info.SetV1Comment("c"); info.SetV1Track(7); info.SetV1Genre(1);
    info.SetTitle("t"); info.SetArtist("a"); info.SetAlbum("b"); info.SetYear("y"); info.SetGenre("g");
    info.SetComment("c"); info.SetTrack("1"); info.SetComposer("c"); info.SetOrigArtist("o");
    info.SetCopyright("c"); info.SetUrl("u"); info.SetEncodedBy("e"); info.SetHasV1(1); info.SetHasV2(1);
    info.Reset();
    EXPECT_EQ(info.GetPath(), fresh.GetPath());
    EXPECT_EQ(info.GetDuration(), 0); EXPECT_EQ(info.GetFileSize(), 0u); EXPECT_EQ(info.GetTagSize(), 0u);
    EXPECT_EQ(info.GetMpegVersion(), 0); EXPECT_EQ(info.GetBitrate(), 0); EXPECT_EQ(info.GetSampleRate(), 0);
    EXPECT_EQ(info.GetChannelMode(), 0); EXPECT_EQ(info.GetCopyrightBit(), 0); EXPECT_EQ(info.GetOriginalBit(), 0);
    EXPECT_EQ(info.GetInfoTag(), 0); EXPECT_EQ(info.GetUnsync(), 0); EXPECT_EQ(info.GetProtectedFrames(), 0);
    EXPECT_EQ(info.GetTextEncoding(), 0); EXPECT_EQ(info.GetV1Track(), 0); EXPECT_EQ(info.GetV1Genre(), 247);
    for (const CString& s : {info.GetV1Title(), info.GetV1Artist(), info.GetV1Album(), info.GetV1Year(),
                             info.GetV1Comment(), info.GetTitle(), info.GetArtist(), info.GetAlbum(),
                             info.GetYear(), info.GetGenre(), info.GetComment(), info.GetTrack(),
                             info.GetComposer(), info.GetOrigArtist(), info.GetCopyright(), info.GetUrl(),
                             info.GetEncodedBy()})
        EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(info.GetHasV1(), 0); EXPECT_EQ(info.GetHasV2(), 0);
}

// The first stage of a load: the tag header probe.
TEST(TagHeaderProbe, ClassifiesVersionFlagsAndSize) {
    struct Case {
        const char* name;
        Bytes file;
        // Zero means no tag was found. Majors 0 and 5 are expected as 3, and 3 with revision 1 as
        // 4.
        std::uint8_t version;
        // Follows flag bit 0x80 alone: flags 0x70 leave it 0.
        std::uint8_t unsync;
        // Counts the 10-byte header as well: size bytes 00 00 10 76 decode to 2166 and are stored
        // as 2176. Without a tag it is 0, not 10.
        std::uint32_t tagSize;
    } cases[] = {
        {"2.3 size 2176", Text("ID3") + B({3, 0, 0, 0x00, 0x00, 0x10, 0x76}), 3, 0, 2176},
        {"size 00 00 00 80", Text("ID3") + B({3, 0, 0, 0, 0, 0, 0x80}), 3, 0, 138},
        {"size 00 00 01 00", Text("ID3") + B({3, 0, 0, 0, 0, 1, 0}), 3, 0, 138},
        {"major 2", Text("ID3") + B({2, 7, 0, 0, 0, 0, 0}), 2, 0, 10},
        {"major 4", Text("ID3") + B({4, 0, 0, 0, 0, 0, 0}), 4, 0, 10},
        {"3.1 is 4", Text("ID3") + B({3, 1, 0, 0, 0, 0, 0}), 4, 0, 10},
        {"major 5", Text("ID3") + B({5, 0, 0, 0, 0, 0, 0}), 3, 0, 10},
        {"major 0", Text("ID3") + B({0, 0, 0, 0, 0, 0, 0}), 3, 0, 10},
        {"flag 0x80", Text("ID3") + B({3, 0, 0x80, 0, 0, 0, 0}), 3, 1, 10},
        {"flags 0x70", Text("ID3") + B({3, 0, 0x70, 0, 0, 0, 0}), 3, 0, 10},
        {"no tag", Text("abcdefghij"), 0, 0, 0},
        {"lower-case id3", Text("id3") + B({3, 0, 0, 0, 0, 0, 0}), 0, 0, 0},
        // A header the file ends inside: the size bytes it lacks are zero,
        // not the bytes of "ID3" left over from the first read.
        {"just ID3", Text("ID3"), 3, 0, 10},
        {"ID3 and two size bytes", Text("ID3") + B({3, 0, 0, 0, 1}), 3, 0, 10 + (1 << 14)},
        {"empty file", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so no version or size carries over from the one before.
        CTrackInfo info;
        // No audio stream follows any of these headers: the second stage ends
        // the load with result 2 after the header facts were stored.
        EXPECT_EQ(LoadBytes(c.file, info, 1), kLoadUnreadable);
        EXPECT_EQ(info.GetTagVersion(), c.version);
        EXPECT_EQ(info.GetUnsync(), c.unsync);
        EXPECT_EQ(info.GetTagSize(), c.tagSize);
    }
}

TEST(TagHeaderProbe, UnopenableFileLeavesTheRecordAsItWas) {
    CTrackInfo info;
    info.SetPath("/nonexistent/x.mp3");
    // Differs from a new record's 0, so a load that reset the record before opening the file would
    // show.
    info.SetTagVersion(4);
    EXPECT_EQ(CTrackInfo::Load(info, 1), kLoadCannotOpen);
    EXPECT_EQ(info.GetTagVersion(), 4);
}
