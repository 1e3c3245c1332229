// The ID3v1 tag reader: fixed-width fields, trimming, the 1.1 track byte.
#include <gtest/gtest.h>

#include "platform/FileException.h"
#include "support/CachedFile.h"
#include "support/TestSupport.h"
#include "trackinfo/Id3v1.h"
#include "trackinfo/TrackInfo.h"

namespace {

// Sets the length exactly: a value longer than width is cut as silently as a shorter one is
// filled, so a case's text must fit its field. Pad(Text("Note"), 28, ' ') gives four letters and
// 24 spaces.
Bytes Pad(Bytes b, std::size_t width, std::uint8_t fill = 0) {
    b.resize(width, fill);
    return b;
}

// The default comment is padded with zeros, so its bytes 28 and 29 are both zero and a default tag
// has the 1.1 form with track 0.
struct V1 {
    Bytes title = Pad(Text("Title"), 30);
    Bytes artist = Pad(Text("Artist"), 30);
    Bytes album = Pad(Text("Album"), 30);
    Bytes year = Text("1999");
    Bytes comment = Pad(Text("Comment"), 30);
    std::uint8_t genre = 17;
    std::string marker = "TAG";
};

// Joins the fields with no width check: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes. A case that
// replaces a field must keep its width, or the marker no longer lies 128 bytes before the end.
Bytes V1Tag(const V1& v) { return Text(v.marker) + v.title + v.artist + v.album + v.year + v.comment + B({v.genre}); }

// Reads the tag of a file made of some audio-less bytes and the tag.
void ReadTag(const Bytes& file, CTrackInfo& info) {
    TempDir dir;
    WriteFile(dir / "t.mp3", file);
    CachedFile f(dir / "t.mp3");
    // A failed ASSERT returns from this helper only. The calling test goes on with info as it was,
    // so its own checks fail as well.
    ASSERT_TRUE(f.IsOpen());
    ReadId3v1Tag(f.Cache(), info);
}

}  // namespace

TEST(Id3v1, FieldsAreTrimmedOfTrailingSpacesOnly) {
    const Bytes sjis = B({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA});  // 日本語 in Shift_JIS
    // The text ends at the first zero byte, and spaces are trimmed only where they end the whole
    // field. "Abcd" with 26 spaces loses them all, while "Abcd", two spaces and 24 zeros keeps its
    // two.
    struct Case {
        const char* name;
        Bytes title;
        Bytes year;
        std::string wantTitle;
        std::string wantYear;
    } cases[] = {
        {"30 letters", Bytes(30, 'A'), Text("2004"), std::string(30, 'A'), "2004"},
        {"space padded", Pad(Text("Abcd"), 30, ' '), Text("04  "), "Abcd", "04"},
        {"zero padded", Pad(Text("Abcd"), 30, 0), Text("  04"), "Abcd", "  04"},
        {"spaces before zeros stay", Pad(Text("Abcd  "), 30, 0), Text("2004"), "Abcd  ", "2004"},
        {"all spaces", Bytes(30, ' '), Text("    "), "", ""},
        {"zero inside", Text("Ab") + B({0}) + Pad(Text("cd"), 27, ' '), Text("20") + B({0, '4'}), "Ab", "20"},
        {"Shift_JIS raw", Pad(sjis, 30, ' '), Text("2004"), std::string(sjis.begin(), sjis.end()), "2004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1 v;
        v.title = c.title;
        v.year = c.year;
        CTrackInfo info;
        // The 200 bytes in front put the tag away from offset 0, so it is found only by counting
        // back from the end of the file.
        ReadTag(Bytes(200, 0x55) + V1Tag(v), info);
        EXPECT_EQ(info.GetV1Title().str(), c.wantTitle);
        EXPECT_EQ(info.GetV1Year().str(), c.wantYear);
        EXPECT_EQ(info.GetV1Artist().str(), "Artist");
        EXPECT_EQ(info.GetV1Album().str(), "Album");
        EXPECT_EQ(info.GetHasV1(), 1);
    }
}

TEST(Id3v1, CommentAndTrackByForm) {
    // Byte 28 decides the form. If it is zero, the text is the first 28 bytes and byte 29 is the
    // track; otherwise all 30 bytes are text and the record's track is left alone.
    struct Case {
        const char* name;
        Bytes comment;
        std::string wantComment;
        std::uint8_t wantTrack;  // the record held 99 before
    } cases[] = {
        {"1.1 track 7", Pad(Text("Note"), 28, ' ') + B({0, 7}), "Note", 7},
        {"1.1 with 28 letters", Bytes(28, 'c') + B({0, 12}), std::string(28, 'c'), 12},
        {"bytes 28 and 29 zero: track 0", Pad(Text("Note"), 30), "Note", 0},
        {"byte 28 a space: 1.0", Pad(Text("Note"), 30, ' '), "Note", 99},
        {"1.0, 30 letters", Bytes(30, 'x'), std::string(30, 'x'), 99},
        {"1.0, byte 29 zero", Bytes(29, 'x') + B({0}), std::string(29, 'x'), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V1 v;
        v.comment = c.comment;
        CTrackInfo info;
        // A nonzero start value tells a track that was never written from a stored track 0.
        info.SetV1Track(99);
        ReadTag(Bytes(10, 0) + V1Tag(v), info);
        EXPECT_EQ(info.GetV1Comment().str(), c.wantComment);
        EXPECT_EQ(info.GetV1Track(), c.wantTrack);
        EXPECT_EQ(info.GetV1Genre(), 17);
    }
}

TEST(Id3v1, GenreIsTheRawByte) {
    V1 v;
    // The highest byte value must come through as it is, not turn into 247, the genre of a record
    // no tag was read into.
    v.genre = 255;
    CTrackInfo info;
    ReadTag(V1Tag(v), info);  // exactly 128 bytes
    EXPECT_EQ(info.GetV1Genre(), 255);
    EXPECT_EQ(info.GetV1Title().str(), "Title");
}

TEST(Id3v1, WithoutTheExactMarkerNothingChanges) {
    // The three markers differ from TAG in all letters, in the last and in the first, so a
    // comparison that ignores case or looks at only part of the marker fails here.
    for (const char* marker : {"tag", "TAg", "XAG"}) {
        SCOPED_TRACE(marker);
        V1 v;
        v.marker = marker;
        CTrackInfo info;
        info.SetV1Title("before");
        ReadTag(Bytes(300, 0) + V1Tag(v), info);
        EXPECT_EQ(info.GetV1Title().str(), "before");
        EXPECT_EQ(info.GetV1Genre(), 247);
        EXPECT_EQ(info.GetHasV1(), 0);
    }
    // The tag must end the file: one stray byte behind it hides it.
    CTrackInfo info;
    // The file is 129 bytes long, so its last 128 begin at offset 1 with the letters AGT, the T
    // being the first of "Title".
    ReadTag(V1Tag(V1()) + B({0}), info);
    EXPECT_EQ(info.GetHasV1(), 0);
}

TEST(Id3v1, FileShorterThanATagRaises) {
    TempDir dir;
    // The marker is right but the file has only 103 bytes, so 128 bytes back from its end lies
    // before its start.
    WriteFile(dir / "t.mp3", Text("TAG") + Bytes(100, ' '));
    CachedFile f(dir / "t.mp3");
    ASSERT_TRUE(f.IsOpen());
    CTrackInfo info;
    EXPECT_THROW(ReadId3v1Tag(f.Cache(), info), CFileException);
    EXPECT_EQ(info.GetHasV1(), 0);
}

TEST(Id3v1, TrimLooksOnlyInsideTheField) {
    // No zero byte inside the width: the text stops at the width all the same.
    std::uint8_t year[6] = {'2', '0', '0', '4', 'X', 'Y'};
    // A trim that ran on to the next zero byte instead of stopping at width 4 would take in X and
    // Y.
    EXPECT_EQ(TrimId3v1Field(year, 4).str(), "2004");
    // Trailing spaces become zero bytes; the byte behind the field stays.
    std::uint8_t comment[30];
    std::fill(comment, comment + 28, ' ');
    comment[0] = 'a';
    comment[28] = 0;
    comment[29] = 5;
    // The trim writes into the caller's buffer: the 27 spaces at 1 to 27 become zeros. Byte 29,
    // where a 1.1 tag has its track, must survive for a read after the trim.
    EXPECT_EQ(TrimId3v1Field(comment, 28).str(), "a");
    EXPECT_EQ(comment[1], 0);
    EXPECT_EQ(comment[27], 0);
    EXPECT_EQ(comment[29], 5);
}

// Through the load: the tag is read after the frame reader, at levels 1 and 2.
TEST(Id3v1, LoadReadsItAtLevelsOneAndTwoOnly) {
    V1 v;
    // hasV1 and result are separate: level 0 skips the tag and still succeeds, while the 100-byte
    // file has audio but fails because the tag cannot be sought.
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t level;
        std::uint8_t hasV1;
        std::uint8_t result;
    } cases[] = {
        {"untagged, level 1", AudioFrames(4) + V1Tag(v), 1, 1, kLoadOk},
        {"untagged, level 2", AudioFrames(4) + V1Tag(v), 2, 1, kLoadOk},
        {"untagged, level 0", AudioFrames(4) + V1Tag(v), 0, 0, kLoadOk},
        {"ID3v2 and ID3v1", Tag(3, Frame("TIT2", B({0}) + Text("v2 title")), 20) + AudioFrames(4) + V1Tag(v), 1, 1,
         kLoadOk},
        // The probe finds its frame, then the tag's seek lands before the start.
        {"file shorter than 128 bytes", B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(96, 0), 1, 0, kLoadUnreadable},
        // No audio: the tag is not read.
        {"no audio frame", Bytes(500, 0) + V1Tag(v), 1, 0, kLoadUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackInfo info;
        EXPECT_EQ(LoadBytes(c.file, info, c.level), c.result);
        EXPECT_EQ(info.GetHasV1(), c.hasV1);
        // Where no tag was read, the title must be empty and the genre 247, the state of a fresh
        // record.
        EXPECT_EQ(info.GetV1Title().str(), c.hasV1 ? "Title" : "");
        EXPECT_EQ(info.GetV1Genre(), c.hasV1 ? 17 : 247);
    }
}
