// The code page of a file's single-byte texts (ID3v2 encoding 0, ID3v1),
// decided once per file from all of them: bytes in, texts out, through the
// load as a user's file goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TestSupport.h"
#include "trackinfo/TrackInfo.h"

namespace {

Bytes Latin1(const std::string& utf8) { return Text(ConvertCharset(utf8, "UTF-8", "ISO-8859-1")); }
Bytes Sjis(const std::string& utf8) { return Text(ConvertCharset(utf8, "UTF-8", "CP932")); }

// An encoding-0 text frame, a 2.3 tag size reading.
Bytes Single(const char* id, const Bytes& text) { return Frame(id, B({0}) + text); }
Bytes Utf16(const char* id, const std::u16string& text) {
    Bytes body = B({1, 0xFF, 0xFE});
    for (char16_t u : text) body.insert(body.end(), {std::uint8_t(u & 0xFF), std::uint8_t(u >> 8)});
    return Frame(id, body);
}

// An ID3v1 tag with a title and an artist (30 bytes each, zero padded).
Bytes V1(const Bytes& title, const Bytes& artist = {}) {
    Bytes t = title, a = artist;
    t.resize(30, 0);
    a.resize(30, 0);
    return Text("TAG") + t + a + Bytes(30, 0) + Text("2001") + Bytes(30, 0) + B({12});
}

struct Expected {
    TextField field;
    std::string utf8;  // the text as the system's code page holds it, in UTF-8
    TextSource source;
};

struct Case {
    const char* name;
    Bytes frames;  // of a 2.3 tag; none: no tag
    Bytes v1;
    std::vector<Expected> texts;
    const char* asked = "";
};

const TextSource kLatin1 = TextSource::Latin1;
const TextSource kSjis = TextSource::ShiftJis;
const TextSource kSystem = TextSource::System;

void Check(const Case& c, const char* systemCodePage) {
    SCOPED_TRACE(c.name);
    Bytes file = c.frames.empty() ? Bytes{} : Tag(3, c.frames, 10);
    file = file + AudioFrames(3) + c.v1;
    CTrackInfo info;
    info.SetSingleByteCodePage(c.asked);
    ASSERT_EQ(LoadBytes(file, info, 2), kLoadOk);
    for (const Expected& e : c.texts) {
        SCOPED_TRACE(e.utf8);
        EXPECT_EQ(ConvertCharset(info.GetText(e.field).str(), systemCodePage, "UTF-8"), e.utf8);
        EXPECT_EQ(info.GetTextNote(e.field).source, e.source);
        EXPECT_FALSE(info.GetTextNote(e.field).cut);
    }
}

}  // namespace

TEST(TextCodePage, OneCodePagePerFileUnderUtf8) {
    CodePageScope scope("UTF-8");
    const Case cases[] = {
        // Western texts, whose bytes above 7F lie in A1-DF as half-width
        // katakana's do: read as ISO-8859-1.
        {"copyright sign", Single("TCOP", Latin1("© 2001 Sony")), {}, {{TextField::Copyright, "© 2001 Sony", kLatin1}}},
        {"one half", Single("TIT2", Latin1("½ Live")), {}, {{TextField::Title, "½ Live", kLatin1}}},
        {"ÉTÉ", Single("TIT2", Latin1("ÉTÉ")), {}, {{TextField::Title, "ÉTÉ", kLatin1}}},
        {"Ça plane pour moi", Single("TIT2", Latin1("Ça plane pour moi")), {},
         {{TextField::Title, "Ça plane pour moi", kLatin1}}},
        {"accented capitals alone", Single("TIT2", Latin1("ÀÉÎÕÜ")), {}, {{TextField::Title, "ÀÉÎÕÜ", kLatin1}}},
        // Bytes outside A1-DF, some of them CP932 lead bytes.
        {"Händel, Björk, Café, Motörhead",
         Single("TIT2", Latin1("Händel")) + Single("TPE1", Latin1("Björk")) + Single("TALB", Latin1("Café")) +
             Single("TCOM", Latin1("Motörhead")),
         {},
         {{TextField::Title, "Händel", kLatin1},
          {TextField::Artist, "Björk", kLatin1},
          {TextField::Album, "Café", kLatin1},
          {TextField::Composer, "Motörhead", kLatin1}}},
        // Shift_JIS: double-byte characters with leads in 81-9F.
        {"東京", Single("TIT2", Sjis("東京")), {}, {{TextField::Title, "東京", kSjis}}},
        {"テスト歌手", Single("TPE1", Sjis("テスト歌手")), {}, {{TextField::Artist, "テスト歌手", kSjis}}},
        {"half-width katakana alone", Single("TIT2", Sjis("ﾃｽﾄ")), {}, {{TextField::Title, "ﾃｽﾄ", kSjis}}},
        {"half-width katakana with spaces and digits", Single("TIT2", Sjis("ﾃｽﾄ 2 ｶｼｭ")), {},
         {{TextField::Title, "ﾃｽﾄ 2 ｶｼｭ", kSjis}}},
        {"half-width bytes beside a Latin letter", Single("TIT2", Latin1("±²³a")), {},
         {{TextField::Title, "±²³a", kLatin1}}},
        // Valid UTF-8 is read so, whatever the encoding byte claims.
        {"UTF-8 bytes under encoding 0", Single("TIT2", Text("café")), {}, {{TextField::Title, "café", kSystem}}},
        // Mixed files: one decision for all the texts.
        {"Shift_JIS title, ASCII album", Single("TIT2", Sjis("東京")) + Single("TALB", Text("Album")), {},
         {{TextField::Title, "東京", kSjis}, {TextField::Album, "Album", kSystem}}},
        {"Shift_JIS title, Café", Single("TIT2", Sjis("東京")) + Single("TALB", Latin1("Café")), {},
         {{TextField::Title, "東京", kSjis}, {TextField::Album, "Café", kLatin1}}},
        // In a Japanese tagger's file A9 is the katakana it meant.
        {"© beside a Shift_JIS artist", Single("TPE1", Sjis("テスト歌手")) + Single("TCOP", Latin1("©")), {},
         {{TextField::Artist, "テスト歌手", kSjis}, {TextField::Copyright, "ｩ", kSjis}}},
        {"half-width katakana beside Café", Single("TIT2", Sjis("ﾃｽﾄ")) + Single("TALB", Latin1("Café")), {},
         {{TextField::Title, "ﾃｽﾄ", kSjis}, {TextField::Album, "Café", kLatin1}}},
        {"a UTF-16 title leaves the decision to the single bytes",
         Utf16("TIT2", u"東京") + Single("TPE1", Latin1("Ça")), {},
         {{TextField::Title, "東京", TextSource::Unicode}, {TextField::Artist, "Ça", kLatin1}}},
        // ID3v1 fields take part in the same decision.
        {"ID3v1 alone, Shift_JIS", {}, V1(Sjis("東京"), Latin1("Björk")),
         {{TextField::V1Title, "東京", kSjis}, {TextField::V1Artist, "Björk", kLatin1}}},
        {"ID3v1 alone, Latin-1", {}, V1(Latin1("Motörhead"), Latin1("© Sony")),
         {{TextField::V1Title, "Motörhead", kLatin1}, {TextField::V1Artist, "© Sony", kLatin1}}},
        {"ID3v2 Shift_JIS makes the ID3v1 katakana Japanese", Single("TIT2", Sjis("東京")), V1(Latin1("½")),
         {{TextField::Title, "東京", kSjis}, {TextField::V1Title, "ｽ", kSjis}}},
        {"ID3v1 Shift_JIS decides for an ID3v2 ©", Single("TCOP", Latin1("©")), V1(Sjis("テスト")),
         {{TextField::Copyright, "ｩ", kSjis}, {TextField::V1Title, "テスト", kSjis}}},
        // A URL is single bytes whatever its frame's encoding.
        {"WXXX URL", Frame("WXXX", B({1, 0xFF, 0xFE, 'd', 0, 0, 0}) + Latin1("http://é.fr")), {},
         {{TextField::Url, "http://é.fr", kLatin1}}},
        // A code page asked for reads every text not valid in the system's.
        {"asked for CP1252", Single("TIT2", Sjis("東京")) + Single("TALB", Text("Album")), {},
         {{TextField::Title, "“Œ‹ž", TextSource::Asked}, {TextField::Album, "Album", kSystem}}, "CP1252"},
    };
    for (const Case& c : cases) Check(c, "UTF-8");
}

// Under a CP932 system a text valid CP932 is taken as it stands, as the
// original did; any other reads as ISO-8859-1, as far as CP932 can hold it.
TEST(TextCodePage, UnderCp932) {
    CodePageScope scope("CP932");
    const Case cases[] = {
        {"東京", Single("TIT2", Sjis("東京")), {}, {{TextField::Title, "東京", kSystem}}},
        {"Café", Single("TALB", Latin1("Café")), {}, {{TextField::Album, "Caf?", kLatin1}}},
        {"ID3v1 ﾃｽﾄ", {}, V1(Sjis("ﾃｽﾄ")), {{TextField::V1Title, "ﾃｽﾄ", kSystem}}},
    };
    for (const Case& c : cases) Check(c, "CP932");
}

// A long text frame is read only as far as inspection shows it: cut and
// marked, and cut at a whole character, for Shift_JIS and UTF-16 alike.
TEST(TextCodePage, LongTextsAreCutAtAWholeCharacter) {
    CodePageScope scope("UTF-8");
    const std::size_t shown = 64 * 1024;
    Bytes sjis;  // "東" repeated, one byte out of step so the cut splits one
    sjis.push_back('x');
    while (sjis.size() < shown + 100) sjis = sjis + Sjis("東");
    Bytes utf16 = B({1, 0xFF, 0xFE, 'x'});  // an odd byte first: the cut splits a unit
    while (utf16.size() < shown + 100) utf16.insert(utf16.end(), {0x71, 0x67});  // 東 little-endian
    const Bytes file =
        Tag(3, Frame("TIT2", B({0}) + sjis) + Frame("TPE1", utf16) + Single("TALB", Text("short")), 10) + AudioFrames(3);
    CTrackInfo info;
    ASSERT_EQ(LoadBytes(file, info, 2), kLoadOk);
    for (TextField field : {TextField::Title, TextField::Artist}) {
        const std::string text = info.GetText(field).str();
        EXPECT_TRUE(info.GetTextNote(field).cut);
        EXPECT_TRUE(IsValidIn(text, "UTF-8"));
        EXPECT_LE(text.size(), 2 * shown);
        EXPECT_GT(text.size(), shown / 2);
        EXPECT_EQ(text.find('?'), std::string::npos) << "a split character shown broken";
    }
    EXPECT_EQ(info.GetTextNote(TextField::Title).source, kSjis);
    EXPECT_EQ(info.GetTextNote(TextField::Album).source, kSystem);
    EXPECT_FALSE(info.GetTextNote(TextField::Album).cut);
}

// Where the read of a long frame ends: a UTF-8 character it splits is left
// out whole, while a byte that starts no UTF-8 character was split from
// nothing and stays, so that a Latin-1 text keeps its last letter.
TEST(TextCodePage, ACutEndsBehindTheLastWholeCharacter) {
    CodePageScope scope("UTF-8");
    const std::size_t shown = 64 * 1024;  // of the body, its encoding byte included
    Bytes utf8 = B({3}) + Text("x");  // one byte out of step: the cut splits a "東"
    while (utf8.size() < shown + 100) utf8 = utf8 + Text("東");
    struct Case {
        const char* name;
        Bytes body;
        std::string last;  // the text's last character, in UTF-8
        TextSource source;
    } cases[] = {
        {"UTF-8 split inside a character", utf8, "東", TextSource::Unicode},
        {"Latin-1 ü (FC) as the last byte read", B({0}) + Bytes(shown - 2, 'a') + B({0xFC}) + Text("more"), "ü",
         kLatin1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackInfo info;
        ASSERT_EQ(LoadBytes(Tag(3, Frame("TIT2", c.body), 10) + AudioFrames(3), info, 2), kLoadOk);
        const std::string text = info.GetText(TextField::Title).str();
        EXPECT_TRUE(info.GetTextNote(TextField::Title).cut);
        EXPECT_EQ(info.GetTextNote(TextField::Title).source, c.source);
        EXPECT_TRUE(IsValidIn(text, "UTF-8"));
        EXPECT_EQ(text.find('?'), std::string::npos) << "a split character shown broken";
        ASSERT_GE(text.size(), c.last.size());
        EXPECT_EQ(text.substr(text.size() - c.last.size()), c.last);
    }
}
