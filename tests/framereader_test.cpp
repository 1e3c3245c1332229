/*
 * Checks how ID3v2 tags, built byte by byte in memory, turn into the fields of a track record.
 * Most tests pass a tag through RunReader, which writes it to a temporary file, lets the header
 * probe fill the record and then calls one of the two frame readers on it. The others drive the
 * same steps by hand or go through CTrackInfo::Load. Records start with a marker text in their
 * fields, so a field left alone differs from one written empty. Texts come out in the current code
 * page, so tests that compare Japanese texts pin it with a CodePageScope first.
 */
#include <gtest/gtest.h>


#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/ReadCache.h"
#include "support/CachedFile.h"
#include "support/TestSupport.h"
#include "trackinfo/FrameText.h"
#include "trackinfo/Load.h"
#include "trackinfo/TrackInfo.h"

namespace {


enum class Reader { Plain, Unsync };
const char* NameOf(Reader r) { return r == Reader::Plain ? "ReadId3v2Frames" : "ReadId3v2FramesUnsync"; }

// Every field a reader may write, as text, so that whole records compare.
std::vector<std::string> Fields(const CTrackInfo& info) {
    // The order is part of the contract: the expected lists in the tests below are compared entry
    // by entry. The twelve texts come before the three numbers because the mutagen test cuts the
    // list to its first twelve entries. A new text field belongs before "hasv2", and the expected
    // lists have to grow with it.
    return {"title=" + info.GetTitle().str(),
            "artist=" + info.GetArtist().str(),
            "album=" + info.GetAlbum().str(),
            "year=" + info.GetYear().str(),
            "comment=" + info.GetComment().str(),
            "track=" + info.GetTrack().str(),
            "genre=" + info.GetGenre().str(),
            "composer=" + info.GetComposer().str(),
            "origartist=" + info.GetOrigArtist().str(),
            "copyright=" + info.GetCopyright().str(),
            "url=" + info.GetUrl().str(),
            "encodedby=" + info.GetEncodedBy().str(),
            "hasv2=" + std::to_string(info.GetHasV2()),
            "protected=" + std::to_string(info.GetProtectedFrames()),
            "encoding=" + std::to_string(info.GetTextEncoding())};
}

// A record whose text fields all hold "keep": shows which ones a reader wrote.
CTrackInfo Kept() {
    // The loop runs over pointers to member functions, which works because the setters share one
    // signature. The numeric fields are not touched, so they stay as the constructor leaves them.
    // A field missing from this list would start without the marker, and the tests could no longer
    // tell "not written" from "written empty".
    CTrackInfo info;
    for (auto set : {&CTrackInfo::SetTitle, &CTrackInfo::SetArtist, &CTrackInfo::SetAlbum, &CTrackInfo::SetYear,
                     &CTrackInfo::SetComment, &CTrackInfo::SetTrack, &CTrackInfo::SetGenre, &CTrackInfo::SetComposer,
                     &CTrackInfo::SetOrigArtist, &CTrackInfo::SetCopyright, &CTrackInfo::SetUrl,
                     &CTrackInfo::SetEncodedBy})
        (info.*set)("keep");
    return info;
}

// Holds a copy of the record, since the file and its directory are gone by the time a test looks
// at it.
struct ReaderRun {
    std::uint8_t result;
    CTrackInfo info;
};

std::uint8_t CallReader(Reader reader, CReadCache& file, CTrackInfo& info, std::uint8_t level) {
    return reader == Reader::Plain ? ReadId3v2Frames(file, info, level) : ReadId3v2FramesUnsync(file, info, level);
}

// Writes the bytes to a file, reads its tag header as a load does, then runs the reader.
ReaderRun RunReader(Reader reader, const Bytes& bytes, std::uint8_t level, CTrackInfo start = Kept()) {
    // The directory is declared before the file, so it is destroyed after it: the file is closed
    // by the time its directory goes. The record comes in by value, so a caller's own copy stays
    // as it was.
    TempDir dir;
    WriteFile(dir / "t.mp3", bytes);
    CachedFile file(dir / "t.mp3");
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // this function has one to return.
    EXPECT_TRUE(file.IsOpen());
    LoadBuffers buffers;
    // Must come before the reader: the probe puts what the tag header says into the record, and
    // the reader is handed that same record. Its result is not looked at, so that a file without a
    // tag takes the same path and reaches the reader too.
    ProbeTagHeader(file.Cache(), start, buffers);
    const std::uint8_t result = CallReader(reader, file.Cache(), start, level);
    return {result, start};
}

// The first byte of a text body names its encoding: 0 is Latin-1, 1 is UTF-16 with a byte order
// mark, 2 is big-endian UTF-16 without one, 3 is UTF-8. The text follows with no terminating zero,
// so its end is given by the frame size alone.
Bytes Latin1Body(const std::string& s) { return B({0}) + Text(s); }
Bytes Utf8Body(const std::string& s) { return B({3}) + Text(s); }
// Low byte first, unit by unit: "H" (0x0048) becomes 48 00. No mark is added, because a frame with
// two texts, such as COMM, needs one in front of each.
Bytes Utf16LE(const std::u16string& s) {
    Bytes out;
    for (char16_t u : s) out.insert(out.end(), {std::uint8_t(u & 0xFF), std::uint8_t(u >> 8)});
    return out;
}
// High byte first. Callers put FE FF in front under encoding 1, or use encoding 2, which has no
// mark.
Bytes Utf16BE(const std::u16string& s) {
    Bytes out;
    for (char16_t u : s) out.insert(out.end(), {std::uint8_t(u >> 8), std::uint8_t(u & 0xFF)});
    return out;
}
Bytes Utf16Body(const std::u16string& s) { return B({1, 0xFF, 0xFE}) + Utf16LE(s); }

std::string ToCp932(const std::string& utf8) { return ConvertCharset(utf8, "UTF-8", "CP932"); }

// Unsynchronisation as ID3v2.4 does it, frame by frame: the body unsynchronised,
// its stored length as the size, the frame's own flag set.
Bytes UnsyncFrame24(const std::string& id, const Bytes& body) {
    // The body is unsynchronised before Frame measures it, so the size counts the inserted zeros.
    // The seven bytes 01 FF FE 48 00 69 00 are stored as 01 FF 00 FE 48 00 69 00 with size 8. This
    // is the opposite of 2.3, where the sizes in the frame headers count the bytes before
    // insertion.
    return Frame(id, Unsynchronise(body), SizeForm::Syncsafe, 0, 0x02);
}

}  // namespace

TEST(FrameReaders, CommonStart) {
    for (Reader reader : {Reader::Plain, Reader::Unsync}) {
        SCOPED_TRACE(NameOf(reader));
        // No tag at all: nothing changes.
        ReaderRun r = RunReader(reader, AudioFrames(2), 2);
        EXPECT_EQ(r.result, kLoadOk);
        EXPECT_EQ(r.info.GetHasV2(), 0);
        // Comparing whole records shows that without a tag no field was touched, not just that the
        // title survived.
        EXPECT_EQ(Fields(r.info), Fields(Kept()));
        // A 2.2 tag: its frames are read by their 2.2 names.
        r = RunReader(reader, Text("ID3") + B({2, 0, 0, 0, 0, 0, 13}) + Text("TT2") + B({0, 0, 7, 0}) + Text("title"),
                      2);
        EXPECT_EQ(r.result, kLoadOk);
        EXPECT_EQ(r.info.GetHasV2(), 1);
        EXPECT_EQ(r.info.GetTitle(), CString("title"));
        // A tag of its header alone.
        r = RunReader(reader, Tag(3, {}) + AudioFrames(1), 2);
        EXPECT_EQ(r.result, kLoadOk);
        EXPECT_EQ(r.info.GetHasV2(), 1);
        // The header alone is enough to set HasV2, while the text fields keep what they held: the
        // readers do not clear the record first.
        EXPECT_EQ(r.info.GetTitle(), CString("keep"));
    }
}

TEST(FrameReaders, EveryTableFrameIntoItsFieldByLevel) {
    // One frame for each text field, then TXXX and TIT1, which have no field: their "x" must turn
    // up nowhere. The COMM body is the encoding byte, the language "eng", an empty description
    // ended by its zero, then the comment. WXXX has a description "d" in front of its address, and
    // that must not end up in the url.
    const Bytes frames = Frame("TIT2", Latin1Body("ti")) + Frame("TPE1", Latin1Body("ar")) +
                         Frame("TALB", Latin1Body("al")) + Frame("TYER", Latin1Body("1999")) +
                         Frame("COMM", Latin1Body("eng") + B({0}) + Text("co")) + Frame("TRCK", Latin1Body("7")) +
                         Frame("TCON", Latin1Body("ge")) + Frame("TCOM", Latin1Body("cm")) +
                         Frame("TOPE", Latin1Body("oa")) + Frame("TCOP", Latin1Body("cp")) +
                         Frame("WXXX", Latin1Body("d") + B({0}) + Text("http://u")) +
                         Frame("TENC", Latin1Body("en")) + Frame("TXXX", Latin1Body("x")) +
                         Frame("TIT1", Latin1Body("x"));
    const Bytes file = Tag(3, frames, 64) + AudioFrames(1);
    // At level 1 the fields from genre to encodedby stay at "keep", so they are left alone and not
    // emptied. The frames for them are in the tag all the same, as the level 2 list shows with the
    // same bytes.
    const std::vector<std::string> basic = {
        "title=ti", "artist=ar", "album=al", "year=1999", "comment=co", "track=7", "genre=keep", "composer=keep",
        "origartist=keep", "copyright=keep", "url=keep", "encodedby=keep", "hasv2=1", "protected=0", "encoding=0"};
    const std::vector<std::string> extended = {
        "title=ti", "artist=ar", "album=al", "year=1999", "comment=co", "track=7", "genre=ge", "composer=cm",
        "origartist=oa", "copyright=cp", "url=http://u", "encodedby=en", "hasv2=1", "protected=0", "encoding=0"};
    for (Reader reader : {Reader::Plain, Reader::Unsync}) {
        SCOPED_TRACE(NameOf(reader));
        EXPECT_EQ(Fields(RunReader(reader, file, 1).info), basic);
        EXPECT_EQ(Fields(RunReader(reader, file, 2).info), extended);
    }
}

// An empty later frame counts as well: the second TIT2 replaces "first" with an empty text instead
// of being passed over. TDRC and TYER write the same year field, and their order in the tag
// decides, even though TDRC is a 2.4 name and the tag here is 2.3.
TEST(FrameReaders, TheLaterFrameWins) {
    struct Case {
        const char* what;
        Bytes frames;
        std::string title, year;
    } cases[] = {
        {"second title empty", Frame("TIT2", Latin1Body("first")) + Frame("TIT2", Latin1Body("")), "", "keep"},
        {"TDRC then TYER", Frame("TDRC", Latin1Body("2004")) + Frame("TYER", Latin1Body("1999")), "keep", "1999"},
        {"TYER then TDRC", Frame("TYER", Latin1Body("1999")) + Frame("TDRC", Latin1Body("2004")), "keep", "2004"},
    };
    for (const Case& c : cases) {
        for (Reader reader : {Reader::Plain, Reader::Unsync}) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(reader));
            const ReaderRun r = RunReader(reader, Tag(3, c.frames, 20) + AudioFrames(1), 2);
            EXPECT_EQ(r.info.GetTitle().str(), c.title);
            EXPECT_EQ(r.info.GetYear().str(), c.year);
        }
    }
}

TEST(FrameReaders, WalkTheFramesAsTheRepairDoes) {
    const Bytes title = Frame("TIT2", Latin1Body("T"));
    const Bytes artist = Frame("TPE1", Latin1Body("A"));
    // Longer than 127 bytes on purpose, since smaller sizes look the same in both forms. A plain
    // 300 is 00 00 01 2C, which read as syncsafe gives 172. A syncsafe 300 is 00 00 02 2C, which
    // read as plain gives 556. Either mistake misses the start of the next frame, so finding the
    // frame behind it proves the size was taken in the right form.
    const Bytes big(300, 'x');
    // The two extended headers that fit count their size differently. In 2.3 the size leaves out
    // its own four bytes, so a 6 stands for ten bytes in all. In 2.4 it includes them, so a 6
    // stands for six. Mixing the rules up would start the walk four bytes off the first frame.
    struct Case {
        const char* what;
        Bytes file;
        // "keep" here means the walk never gave that frame's text to the record, either because it
        // stopped before it or because the frame held no bytes. An empty title means the frame was
        // read and had no text behind its encoding byte.
        std::string title, artist;
    } cases[] = {
        {"padding ends the frames", Tag(3, title + Bytes(12, 0) + artist) + AudioFrames(1), "T", "keep"},
        {"size bytes 00 00 01 FF are a 511-byte frame",
         Tag(3, RawFrame("PRIV", B({0, 0, 1, 0xFF}), Bytes(511, 1)) + artist) + AudioFrames(1), "keep", "A"},
        {"2.3 sizes are plain: a 300-byte comment, then the title",
         Tag(3, Frame("COMM", Latin1Body("eng") + B({0}) + big) + title, 10) + AudioFrames(1), "T", "keep"},
        {"a 2.3 tag written with syncsafe sizes",
         Tag(3, Frame("PRIV", big, SizeForm::Syncsafe) + Frame("TIT2", Latin1Body("T"), SizeForm::Syncsafe), 10) +
             AudioFrames(1),
         "T", "keep"},
        {"2.4 syncsafe sizes",
         Tag(4, Frame("PRIV", big, SizeForm::Syncsafe) + Frame("TPE1", Latin1Body("A"), SizeForm::Syncsafe), 10) +
             AudioFrames(1),
         "keep", "A"},
        {"a 2.4 tag written with plain sizes", Tag(4, Frame("PRIV", big) + artist, 10) + AudioFrames(1), "keep", "A"},
        {"2.3 extended header skipped",
         Tag(3, B({0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) + title, 10, 0x40) + AudioFrames(1), "T", "keep"},
        {"2.4 extended header skipped",
         Tag(4, B({0, 0, 0, 6, 1, 0}) + Frame("TIT2", Latin1Body("T"), SizeForm::Syncsafe), 10, 0x40) +
             AudioFrames(1),
         "T", "keep"},
        {"an extended header that does not fit", Tag(3, B({0, 0, 0x10, 0, 0, 0}) + title, 0, 0x40) + AudioFrames(1),
         "keep", "keep"},
        // Read with its size all the same: its text runs on into the audio
        // behind the tag, up to the first zero byte there.
        {"a frame that runs past the tag is read with its size",
         Tag(3, title + RawFrame("TPE1", B({0, 0, 0, 100}), Latin1Body("A"))) + Bytes(3, 0) + AudioFrames(1), "T",
         "A"},
        {"an invalid identifier ends the walk", Tag(3, title + Frame("t@t2", Latin1Body("x")) + artist) +
                                                    AudioFrames(1),
         "T", "keep"},
        {"a frame of its encoding byte alone", Tag(3, RawFrame("TIT2", B({0, 0, 0, 1}), B({0})) + artist) +
                                                  AudioFrames(1),
         "", "A"},
        {"padding shorter than a header", Tag(3, title, 5) + AudioFrames(1), "T", "keep"},
        // Syncsafe size bytes 80 00 00 00 read as 0: a frame of no bytes,
        // stepped over, and the next frame read from its own first byte.
        {"2.4 size bytes 80 00 00 00",
         Tag(4, RawFrame("TIT2", B({0x80, 0, 0, 0}), {}) + Frame("TPE1", Latin1Body("A"), SizeForm::Syncsafe), 10) +
             AudioFrames(1),
         "keep", "A"},
        // A frame of size 0 holds nothing: the frames go on behind it.
        {"a header of size 0 is stepped over", Tag(3, RawFrame("TIT2", B({0, 0, 0, 0}), {}) + artist) +
                                                  AudioFrames(1),
         "keep", "A"},
        {"two frames of size 0 before the title",
         Tag(3, RawFrame("PRIV", B({0, 0, 0, 0}), {}) + RawFrame("TPE1", B({0, 0, 0, 0}), {}) + title, 10) +
             AudioFrames(1),
         "T", "keep"},
    };
    for (const Case& c : cases) {
        for (Reader reader : {Reader::Plain, Reader::Unsync}) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(reader));
            const ReaderRun r = RunReader(reader, c.file, 2);
            // A walk that ends early is no failure: the result is kLoadOk and HasV2 is set even
            // where the extended header does not fit and no frame is read at all.
            EXPECT_EQ(r.result, kLoadOk);
            EXPECT_EQ(r.info.GetHasV2(), 1);
            EXPECT_EQ(r.info.GetTitle().str(), c.title);
            EXPECT_EQ(r.info.GetArtist().str(), c.artist);
        }
    }
}

// A last frame that runs past the tag's end, its header too: read with its
// size, bounded by the file, and its flags count. (The repair never writes
// there: repair_test.) The tag below is 0x1E bytes: TPE1, then a TIT2
// header of which three bytes lie inside the tag, size 0x28, read only.
TEST(FrameReaders, AFrameRunningPastTheTagsEndIsReadWithItsSize) {
    // This frame takes 17 bytes, a ten-byte header and a body of 7. A tag size of 0x14 is 20,
    // which leaves three bytes for the header of the next frame. The ten bytes of the tag's own
    // header bring the tag to 0x1E.
    const Bytes artist = Text("TPE1") + B({0, 0, 0, 7, 0, 0, 0}) + Text("Artist");
    // The size 0x28 is 40: the encoding byte, six letters and 33 zeros. The body therefore ends
    // right before the audio frames, and the text ends at its first zero. The status byte 0x20 is
    // the one that the protected count depends on.
    const Bytes pastEnd = Text("TIT2") + B({0, 0, 0, 0x28, 0x20, 0}) + B({0}) + Text("Atitle") + Bytes(33, 0);
    // The 2.2 frame takes 13 bytes, so with a tag size of 0x11 four of the six header bytes of the
    // next frame lie inside the tag.
    const Bytes artist22 = Text("TP1") + B({0, 0, 7, 0}) + Text("Artist");
    const Bytes pastEnd22 = Text("TT2") + B({0, 0, 0x28}) + B({0}) + Text("Atitle") + Bytes(33, 0);
    // States the tag size by hand, smaller than the frames that follow. It fills the last size
    // byte alone, so it has to stay below 0x80, as a syncsafe byte carries seven bits.
    const auto header = [](std::uint8_t version, std::uint8_t flags, std::uint8_t size) {
        return Text("ID3") + B({version, 0, flags, 0, 0, 0, size});
    };
    struct Case {
        const char* name;
        Bytes file;
        std::string title, artist;
        // The status byte 0x20 means read only in 2.3, which counts, and file alter preservation
        // in 2.4, which does not. That is why the same bytes give 1 in one row and 0 in the other.
        // 2.2 frames have no flag bytes. With a header the file cuts off, or no identifier there,
        // no flags are taken either.
        std::uint8_t protectedFrames;
    } cases[] = {
        {"2.3", header(3, 0, 0x14) + artist + pastEnd + AudioFrames(2), "Atitle", "Artist", 1},
        {"2.3, unsynchronised", header(3, 0x80, 0x14) + artist + pastEnd + AudioFrames(2), "Atitle", "Artist", 1},
        {"2.4", header(4, 0, 0x14) + artist + pastEnd + AudioFrames(2), "Atitle", "Artist", 0},
        {"2.2, six-byte headers", header(2, 0, 0x11) + artist22 + pastEnd22 + AudioFrames(2), "Atitle", "Artist", 0},
        // The body runs past the file's end: what the file holds of it.
        {"2.3, the file ends inside the body", header(3, 0, 0x14) + artist + Bytes(pastEnd.begin(), pastEnd.begin() + 14),
         "Ati", "Artist", 1},
        // A header the file cannot complete is no header.
        {"2.3, the file ends inside the header", header(3, 0, 0x14) + artist + Text("TIT2") + B({0, 0}), "keep",
         "Artist", 0},
        {"2.3, no identifier past the end", header(3, 0, 0x14) + artist + Text("ti") + Bytes(50, 0), "keep", "Artist",
         0},
    };
    for (const Case& c : cases) {
        for (Reader reader : {Reader::Plain, Reader::Unsync}) {
            SCOPED_TRACE(std::string(c.name) + ", " + NameOf(reader));
            const ReaderRun r = RunReader(reader, c.file, 2);
            EXPECT_EQ(r.result, kLoadOk);
            EXPECT_EQ(r.info.GetTitle().str(), c.title);
            EXPECT_EQ(r.info.GetArtist().str(), c.artist);
            EXPECT_EQ(r.info.GetProtectedFrames(), c.protectedFrames);
        }
    }
}

TEST(FrameReaders, ProtectionFlags) {
    // The same bit means different things by version: status 0x40 is file alter preservation in
    // 2.3, which does not count, and tag alter preservation in 2.4, which does. The readers part
    // ways on format 0x02 alone, which the plain one counts as protection and the unsynchronised
    // one does not, in both versions.
    struct Case {
        std::uint8_t version, status, format;
        std::uint8_t plain, unsync;  // m_bProtectedFrames after each reader
    } cases[] = {
        {3, 0x20, 0, 1, 1},    // read only
        {3, 0x80, 0, 1, 1},    // tag alter preservation
        {3, 0x40, 0, 0, 0},    // file alter preservation
        {3, 0, 0x80, 1, 1},    // compression
        {3, 0, 0x02, 1, 0},
        {4, 0, 0x02, 1, 0},    // 2.4 frame unsynchronisation
        {4, 0x20, 0, 0, 0},    // 2.4 file alter preservation
        {4, 0x40, 0, 1, 1},    // 2.4 tag alter preservation
        {4, 0x10, 0, 1, 1},    // 2.4 read only
        {4, 0, 0x40, 1, 1},    // 2.4 grouping
        {4, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << int(c.version) << " status " << int(c.status)
                                          << " format " << int(c.format));
        // Both bodies are shorter than 128 bytes, so the size bytes come out the same in either
        // form. What differs between the versions here is the meaning of the flags.
        const SizeForm form = c.version == 3 ? SizeForm::Plain : SizeForm::Syncsafe;
        // The flags sit on a frame outside the table: they count all the same.
        const Bytes file = Tag(c.version, Frame("PRIV", Text("p"), form, c.status, c.format) +
                                              Frame("TIT2", Latin1Body("T"), form), 10) +
                           AudioFrames(1);
        // Level 1 is enough, because the flags are counted for frames that no field takes.
        EXPECT_EQ(RunReader(Reader::Plain, file, 1).info.GetProtectedFrames(), c.plain);
        EXPECT_EQ(RunReader(Reader::Unsync, file, 1).info.GetProtectedFrames(), c.unsync);
    }
}

namespace {

// Texts that unsynchronisation changes: every UTF-16 mark FF FE holds an
// insertion, and so do FF E0 and a body that ends in FF before padding.
Bytes JapaneseFrameList(SizeForm form, bool unsync24) {
    // With unsync24 set, the form is not used: those frames always get syncsafe sizes.
    const auto frame = [&](const std::string& id, const Bytes& body) {
        return unsync24 ? UnsyncFrame24(id, body) : Frame(id, body, form);
    };
    // In COMM the description and the comment each carry their own mark, with a two-byte zero
    // between them. In WXXX the description is UTF-16, but the address behind it is Latin-1
    // whatever the encoding byte says. TENC has to stay last: its final FF is what meets the
    // padding or the tag's end.
    return frame("TIT2", Utf16Body(u"日本語のタイトル")) +
           frame("TPE1", B({1, 0xFE, 0xFF}) + Utf16BE(u"歌手")) +
           frame("TALB", Latin1Body("\xFF\xE0\xFF")) +
           frame("COMM", B({1}) + Text("jpn") + B({0xFF, 0xFE}) + Utf16LE(u"説明") + B({0, 0, 0xFF, 0xFE}) +
                             Utf16LE(u"コメント")) +
           frame("WXXX", B({1, 0xFF, 0xFE}) + Utf16LE(u"リンク") + B({0, 0}) + Text("http://example.jp/")) +
           frame("TENC", Latin1Body("A\xFF"));
}

std::vector<std::string> JapaneseExpected(bool cp932) {
    // Texts stored as UTF-16 are expected in the code page, while the Latin-1 bytes FF E0 FF and
    // 41 FF are expected unchanged under both code pages. The fields without a frame in the list
    // stay at "keep".
    const auto cp = [&](const std::string& s) { return cp932 ? ToCp932(s) : s; };
    return {"title=" + cp("日本語のタイトル"), "artist=" + cp("歌手"), "album=\xFF\xE0\xFF",
            "year=keep", "comment=" + cp("コメント"), "track=keep", "genre=keep", "composer=keep",
            "origartist=keep", "copyright=keep", "url=http://example.jp/", "encodedby=A\xFF",
            "hasv2=1", "protected=0", "encoding=0"};
}

}  // namespace

TEST(FrameReaders, UnsynchronisedTagsReadLikeTheirPlainForm) {
    // The same frames stored plain and unsynchronised: the same record.
    const Bytes plain23 = JapaneseFrameList(SizeForm::Plain, false);
    const Bytes plain24 = JapaneseFrameList(SizeForm::Syncsafe, false);
    // In 2.3 the scheme runs over the frames and the padding as one block, after the frame headers
    // were written. The padding is therefore added before the call, and Tag is asked for none of
    // its own.
    const Bytes unsync23 = Tag(3, Unsynchronise(plain23 + Bytes(16, 0)), 0, 0x80);
    // In 2.4 the bodies are already unsynchronised one by one, so the padding can be added by Tag.
    const Bytes unsync24 = Tag(4, JapaneseFrameList(SizeForm::Syncsafe, true), 16, 0x80);
    // Unsynchronisation changed something: the fixtures would prove nothing otherwise.
    ASSERT_NE(Tag(3, plain23 + Bytes(16, 0)).size(), unsync23.size());
    // The last frame ends in FF right before the padding: an insertion behind it.
    const Bytes unsync23Tail = Tag(3, Unsynchronise(plain23), 0, 0x80);
    for (const char* cp : {"CP932", "UTF-8"}) {
        CodePageScope scope(cp);
        SCOPED_TRACE(cp);
        const std::vector<std::string> expected = JapaneseExpected(std::string(cp) == "CP932");
        // The unsynchronised 2.4 tag goes to the Unsync reader alone: its frames carry format bit
        // 0x02, which the plain reader counts as protected, so "protected=0" would not hold there.
        // The plain 2.3 tag goes through both readers, as a tag without insertions has to give the
        // same record in either.
        struct Case {
            const char* what;
            Reader reader;
            Bytes tag;
        } cases[] = {
            {"2.3 plain", Reader::Plain, Tag(3, plain23, 16)},
            {"2.3 plain, other reader", Reader::Unsync, Tag(3, plain23, 16)},
            {"2.3 unsynchronised", Reader::Unsync, unsync23},
            {"2.3 unsynchronised, no padding", Reader::Unsync, unsync23Tail},
            {"2.4 plain", Reader::Plain, Tag(4, plain24, 16)},
            {"2.4 unsynchronised frames", Reader::Unsync, unsync24},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const ReaderRun r = RunReader(c.reader, c.tag + AudioFrames(1), 2);
            EXPECT_EQ(r.result, kLoadOk);
            EXPECT_EQ(Fields(r.info), expected);
        }
    }
}

TEST(FrameReaders, LoadReadsTheTextsBehindWhichAudioFollows) {
    CodePageScope scope("UTF-8");
    TempDir dir;
    // Covers the encodings the Japanese list leaves out: 3, which is UTF-8, and 2, which is
    // big-endian UTF-16 without a mark. In COMM the three language bytes run straight into the
    // description, and its zero is a single byte under UTF-8.
    const Bytes frames = Frame("TIT2", Utf8Body("日本語"), SizeForm::Syncsafe) +
                         Frame("TALB", B({2}) + Utf16BE(u"アルバム"), SizeForm::Syncsafe) +
                         Frame("COMM", Utf8Body("jpn説明") + B({0}) + Text("コメント"), SizeForm::Syncsafe);
    const struct {
        const char* name;
        Bytes tag;
    } files[] = {
        {"v24.mp3", Tag(4, frames, 32)},
        {"v23-unsync.mp3", Tag(3, Unsynchronise(JapaneseFrameList(SizeForm::Plain, false)), 0, 0x80)},
    };
    for (const auto& f : files) WriteFile(dir / f.name, f.tag + AudioFrames(3));
    CTrackInfo info;
    // Load takes the file to open from the record, so the path has to be set first.
    info.SetPath((dir / "v24.mp3").c_str());
    EXPECT_EQ(CTrackInfo::Load(info, 2), kLoadOk);
    EXPECT_EQ(info.GetTitle().str(), "日本語");
    EXPECT_EQ(info.GetAlbum().str(), "アルバム");
    EXPECT_EQ(info.GetComment().str(), "コメント");
    EXPECT_EQ(info.GetTextEncoding(), 2);
    CTrackInfo unsync;
    unsync.SetPath((dir / "v23-unsync.mp3").c_str());
    EXPECT_EQ(CTrackInfo::Load(unsync, 1), kLoadOk);
    EXPECT_EQ(unsync.GetUnsync(), 1);
    EXPECT_EQ(unsync.GetTitle().str(), "日本語のタイトル");
    EXPECT_EQ(unsync.GetComment().str(), "コメント");
    // The tag does hold a WXXX frame, but level 1 does not read it. This record did not start from
    // Kept, so the untouched field is empty.
    EXPECT_EQ(unsync.GetUrl().str(), "");  // level 1
}

TEST(FrameReaders, ATagLargerThanTheFileHoldsIsReadAsFarAsItGoes) {
    // The header claims 256 MB; the file holds a few hundred bytes.
    const Bytes frames = Frame("TIT2", Utf16Body(u"題名")) + Frame("TPE1", Latin1Body("A"));
    Bytes huge = Tag(3, Unsynchronise(frames), 0, 0x80);
    // Bytes 6 to 9 of the header are the tag size, seven bits in each. Four times 0x7F is the
    // largest value they can state, 0x0FFFFFFF or 268,435,455. The frames themselves are complete
    // and the file ends right behind them, so both texts must still come out.
    huge[6] = huge[7] = huge[8] = huge[9] = 0x7F;
    Bytes hugePlain = Tag(3, frames);
    hugePlain[6] = hugePlain[7] = hugePlain[8] = hugePlain[9] = 0x7F;
    CodePageScope scope("UTF-8");
    for (const auto& [reader, bytes] : {std::pair{Reader::Unsync, huge}, std::pair{Reader::Plain, hugePlain}}) {
        SCOPED_TRACE(NameOf(reader));
        const ReaderRun r = RunReader(reader, bytes, 2);
        EXPECT_EQ(r.result, kLoadOk);
        EXPECT_EQ(r.info.GetTitle().str(), "題名");
        EXPECT_EQ(r.info.GetArtist().str(), "A");
    }
}

TEST(FrameReaders, EveryTruncation) {
    // Each prefix of each tag, with the record saying what the whole tag's
    // header says: the readers read no further than the file, and once the
    // whole tag is there they give the whole record.
    const Bytes frames23 = JapaneseFrameList(SizeForm::Plain, false) +
                           Frame("COMM", Utf8Body("engd") + B({0}) + Text("c")) +
                           Frame("TRCK", Latin1Body("1"), SizeForm::Plain, 0x20);
    // The extended 2.3 header states size 10 without its own four bytes, so 14 bytes stand before
    // the first frame. The added TRCK frame carries status 0x20, so the protected count is part of
    // the comparison in the 2.3 rows, and the second COMM frame replaces the first one's text.
    struct Case {
        const char* what;
        Bytes tag;
    } cases[] = {
        {"2.3", Tag(3, frames23, 12)},
        {"2.3 extended header", Tag(3, B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4}) + frames23, 12, 0x40)},
        {"2.3 unsynchronised", Tag(3, Unsynchronise(frames23), 0, 0x80)},
        {"2.4 unsynchronised frames", Tag(4, JapaneseFrameList(SizeForm::Syncsafe, true), 5, 0x80)},
        {"2.4 extended header", Tag(4, B({0, 0, 0, 6, 1, 0}) + JapaneseFrameList(SizeForm::Syncsafe, false), 0, 0x40)},
    };
    CodePageScope scope("CP932");
    TempDir dir;
    for (const Case& c : cases) {
        const Bytes whole = c.tag + AudioFrames(1);
        CTrackInfo header;
        {
            WriteFile(dir / "whole.mp3", whole);
            CachedFile file(dir / "whole.mp3");
            ASSERT_TRUE(file.IsOpen());
            LoadBuffers buffers;
            // Probed once, from the whole file. The readers below start from copies of this
            // record, so even a file of 0 bytes is read with a record that announces the full tag.
            // Probing the cut file instead would let a short one be dismissed before the reader's
            // own bounds are tried.
            ProbeTagHeader(file.Cache(), header, buffers);
        }
        for (Reader reader : {Reader::Plain, Reader::Unsync}) {
            std::vector<std::string> full;
            {
                CachedFile file(dir / "whole.mp3");
                ASSERT_TRUE(file.IsOpen());
                CTrackInfo info = header;
                EXPECT_EQ(CallReader(reader, file.Cache(), info, 2), kLoadOk);
                // The reference comes from the same reader on the whole file, not from a written
                // list, because the two readers need not agree on a tag, for instance on flag
                // 0x02.
                full = Fields(info);
            }
            for (std::size_t cut = 0; cut < whole.size(); ++cut) {
                SCOPED_TRACE(::testing::Message() << c.what << ", " << NameOf(reader) << ", " << cut << " bytes");
                WriteFile(dir / "cut.mp3", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
                CachedFile file(dir / "cut.mp3");
                ASSERT_TRUE(file.IsOpen());
                CTrackInfo info = header;
                const std::uint8_t result = CallReader(reader, file.Cache(), info, 2);
                EXPECT_EQ(result, kLoadOk);
                // From here on just audio is missing, so the record must equal the full one. Below
                // it a frame may be cut anywhere, and the test asks for no more than a normal
                // return with kLoadOk.
                if (cut >= c.tag.size()) {
                    EXPECT_EQ(Fields(info), full);
                }
            }
        }
        // And the whole load over each prefix: no crash, one of its results.
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            WriteFile(dir / "cut.mp3", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
            CTrackInfo info;
            // A fresh record, unlike above: here Load has to find the header itself in whatever is
            // left of it. The loop also takes the uncut length.
            info.SetPath((dir / "cut.mp3").c_str());
            EXPECT_LE(CTrackInfo::Load(info, 2), kLoadUnreadable);
        }
    }
}

TEST(FrameReaders, TextsWrittenByMutagenReadBackEqual) {
    // A real tagger writes 2.3 and 2.4 tags, plain and unsynchronised, with
    // Japanese texts; each load must give what the tagger itself reads back.
    std::string python;
    // The first interpreter that can import mutagen is used, so the one under /usr/bin goes before
    // whatever the search path finds.
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        if (RunCommand(std::string(candidate) + " -c 'import mutagen'").status == 0) {
            python = candidate;
            break;
        }
    }
    // GTEST_SKIP leaves the test at once, so nothing below runs with an empty command.
    if (python.empty()) GTEST_SKIP() << "python3 with mutagen is missing (Debian package python3-mutagen)";
    TempDir dir;
    const RunResult made = RunCommand(python + " " + ShellQuote(TAGFIX_SOURCE_DIR "/tests/data/make_text_fixtures.py") +
                                      " " + ShellQuote(dir.path()));
    ASSERT_EQ(made.status, 0) << made.err;

    // File name, then field name, then text. The script writes one line per text, with the three
    // parts separated by tabs.
    std::map<std::string, std::map<std::string, std::string>> manifest;
    std::ifstream in(dir / "manifest.txt");
    for (std::string line; std::getline(in, line);) {
        // One check on b covers both tabs. With no tab at all, a is npos, a + 1 wraps to 0 and the
        // second search fails as well. The value is the rest of the line, so it may itself contain
        // tabs.
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        manifest[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    ASSERT_EQ(manifest.size(), 4u);
    // Same names and same order as the first twelve entries of Fields, since the lists are
    // compared position by position.
    const char* fields[] = {"title", "artist", "album", "year", "comment", "track", "genre", "composer",
                            "origartist", "copyright", "url", "encodedby"};
    for (const char* cp : {"CP932", "UTF-8"}) {
        CodePageScope scope(cp);
        for (const auto& [name, texts] : manifest) {
            SCOPED_TRACE(std::string(cp) + ", " + name);
            std::vector<std::string> expected;
            for (const char* field : fields) {
                // A field missing from the manifest makes at() throw, which fails the test instead
                // of comparing with an empty text.
                const std::string value = texts.at(field);
                expected.push_back(std::string(field) + "=" + (std::string(cp) == "CP932" ? ToCp932(value) : value));
            }
            CTrackInfo info;
            info.SetPath((dir / name).c_str());
            ASSERT_EQ(CTrackInfo::Load(info, 2), kLoadOk);
            // The file names carry the expectation: "unsync" anywhere in the name means the
            // tag-level flag is set, and "v23" at its start means version 3. The script and these
            // two lines have to agree on that.
            EXPECT_EQ(info.GetUnsync(), name.find("unsync") != std::string::npos ? 1 : 0);
            EXPECT_EQ(info.GetTagVersion(), name.rfind("v23", 0) == 0 ? 3 : 4);
            std::vector<std::string> got = Fields(info);
            // Drops the three numbers at the end, for which the manifest gives no values.
            got.resize(expected.size());
            EXPECT_EQ(got, expected);
        }
    }
}

namespace {

// A 2.2 frame: three-character identifier, 3-byte size, no flags.
Bytes Frame22(const std::string& id, const Bytes& body) {
    // The size is plain big-endian, not syncsafe, and leaves out the six header bytes: a 40-byte
    // body gives 00 00 28. Three bytes hold at most 0xFFFFFF, and the bits above that would be
    // dropped.
    const std::size_t n = body.size();
    return Text(id) + B({int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF}) + body;
}

Bytes SyncsafeSize(std::uint32_t n) {
    // Seven bits per byte, high byte first: 6 gives 00 00 00 06, and 300 gives 00 00 02 2C because
    // 2 times 128 plus 44 is 300.
    return B({int(n >> 21) & 0x7F, int(n >> 14) & 0x7F, int(n >> 7) & 0x7F, int(n) & 0x7F});
}

}  // namespace

// ID3v2.2 tags (iTunes and older taggers) by their 2.2 names, with the
// record's fields and levels of the later versions.
TEST(FrameReaders, Version22Frames) {
    // The same texts as in the test of the 2.3 table, so the records can be compared field by
    // field. PIC has no text field here; its bytes of FF must leave no trace in the record.
    const Bytes frames = Frame22("TT2", Latin1Body("ti")) + Frame22("TP1", Latin1Body("ar")) +
                         Frame22("TAL", Latin1Body("al")) + Frame22("TYE", Latin1Body("1999")) +
                         Frame22("COM", Latin1Body("eng") + B({0}) + Text("co")) + Frame22("TRK", Latin1Body("7")) +
                         Frame22("TCO", Latin1Body("ge")) + Frame22("TCM", Latin1Body("cm")) +
                         Frame22("TOA", Latin1Body("oa")) + Frame22("TCR", Latin1Body("cp")) +
                         Frame22("WXX", Latin1Body("d") + B({0}) + Text("http://u")) +
                         Frame22("TEN", Latin1Body("en")) + Frame22("PIC", Bytes(40, 0xFF));
    const std::vector<std::string> all = {"title=ti", "artist=ar", "album=al", "year=1999", "comment=co",
                                          "track=7", "genre=ge", "composer=cm", "origartist=oa", "copyright=cp",
                                          "url=http://u", "encodedby=en", "hasv2=1", "protected=0", "encoding=0"};
    for (Reader reader : {Reader::Plain, Reader::Unsync}) {
        SCOPED_TRACE(NameOf(reader));
        ReaderRun r = RunReader(reader, Tag(2, frames, 10) + AudioFrames(1), 2);
        EXPECT_EQ(r.result, kLoadOk);
        EXPECT_EQ(Fields(r.info), all);
        // Level 1: the first six rows alone.
        r = RunReader(reader, Tag(2, frames, 10) + AudioFrames(1), 1);
        EXPECT_EQ(r.info.GetTitle().str(), "ti");
        EXPECT_EQ(r.info.GetGenre().str(), "keep");
        // The whole tag unsynchronised (2.2 knows only the tag-level flag).
        const Bytes utf16 = Frame22("TT2", Utf16Body(u"\u00FF\u00E0"));
        // The two letters are FF 00 E0 00 in UTF-16LE, so the decoded text itself contains FF 00
        // E0, the pattern an insertion leaves behind. Undoing the scheme twice would take out a
        // zero that belongs to the text. The title comes out right if it is undone exactly once.
        r = RunReader(reader, Tag(2, Unsynchronise(utf16), 10, 0x80) + AudioFrames(1), 2);
        // No CodePageScope is set in this test, so the expected text is converted to whatever code
        // page is current.
        EXPECT_EQ(r.info.GetTitle().str(), ConvertCharset("\xC3\xBF\xC3\xA0", "UTF-8", GetSystemCodePage().c_str()));
        // A compressed 2.2 tag (flag 0x40): 2.2 defines no scheme, nothing is read.
        r = RunReader(reader, Tag(2, frames, 10, 0x40) + AudioFrames(1), 2);
        EXPECT_EQ(r.info.GetHasV2(), 1);
        EXPECT_EQ(r.info.GetTitle().str(), "keep");
    }
}

// Frames as real taggers store them, read through the whole walk.
TEST(FrameReaders, FrameFlagsAndEmptyFrames) {
    // Six bytes, the encoding byte and five letters, which is the length the data length indicator
    // below states.
    const Bytes title = Latin1Body("Title");
    struct Case {
        const char* what;
        Bytes file;
        // An encrypted frame writes its field with an empty text, while a frame of size 0 does not
        // touch it and leaves "keep".
        std::string title, year;
    } cases[] = {
        {"2.4 data length indicator",
         Tag(4, Frame("TIT2", SyncsafeSize(6) + title, SizeForm::Syncsafe, 0, 0x01), 10) + AudioFrames(1), "Title",
         "keep"},
        {"2.4 frame unsynchronisation without the tag's flag",
         Tag(4, Frame("TIT2", Unsynchronise(Utf16Body(u"Hi")), SizeForm::Syncsafe, 0, 0x02), 10) + AudioFrames(1),
         "Hi", "keep"},
        {"2.3 grouped frame", Tag(3, Frame("TIT2", B({0x05}) + title, SizeForm::Plain, 0, 0x20), 10) + AudioFrames(1),
         "Title", "keep"},
        {"2.3 encrypted frame: an empty text",
         Tag(3, Frame("TIT2", B({0x80}) + title, SizeForm::Plain, 0, 0x40), 10) + AudioFrames(1), "", "keep"},
        // A frame of size 0 is stepped over: the year frame behind it is read.
        {"TDRC behind a TYER of size 0",
         Tag(3, RawFrame("TYER", B({0, 0, 0, 0}), {}) + Frame("TDRC", kYear), 10) + AudioFrames(1), "keep", "2004"},
        {"2.4 TDRC behind an empty TIT2",
         Tag(4, RawFrame("TIT2", B({0, 0, 0, 0}), {}) + Frame("TDRC", kYear, SizeForm::Syncsafe), 10) +
             AudioFrames(1),
         "keep", "2004"},
    };
    CodePageScope scope("UTF-8");
    for (const Case& c : cases) {
        for (Reader reader : {Reader::Plain, Reader::Unsync}) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(reader));
            // Both readers must undo the flags of a single frame, the plain one too. The protected
            // count is left out of the comparison, since format bit 0x02 makes the readers differ
            // there.
            const ReaderRun r = RunReader(reader, c.file, 2);
            EXPECT_EQ(r.result, kLoadOk);
            EXPECT_EQ(r.info.GetTitle().str(), c.title);
            EXPECT_EQ(r.info.GetYear().str(), c.year);
        }
    }
}
