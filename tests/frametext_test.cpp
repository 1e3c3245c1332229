/*
 * Checks how ReadFrameText turns the raw bytes of a tag frame into text plus an optional encoding
 * number, for the text, comment and user URL layouts. Table-driven tests build bodies as byte
 * lists and hand them to RunCases, which decodes each one under CP932 and under UTF-8 and compares
 * both results. The other tests call Decode directly, because they need a chosen size, one code
 * page or a lowered buffer limit. Code page and buffer limit are settings outside the decoder's
 * arguments, so scope objects hold them and must be alive while Decode runs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/CodePage.h"
#include "support/TestSupport.h"
#include "trackinfo/FrameText.h"

namespace {


// Lowers the decoder's buffer limit for one block. The destructor sets the limit to the largest
// size_t and not to the value found before, so an inner scope would also lift the limit of an
// outer one.
struct BufferLimitScope {
    explicit BufferLimitScope(std::size_t limit) { SetFrameTextBufferLimit(limit); }
    ~BufferLimitScope() { SetFrameTextBufferLimit(std::numeric_limits<std::size_t>::max()); }
};

// A value the decoder never writes: shows that it left the field alone.
constexpr std::uint8_t kUntouched = 9;

// Plain copy of a decoder result, so that a test can compare the optional encoding as a number:
// kUntouched stands for "no encoding given".
struct Decoded {
    std::string text;
    std::uint8_t encoding;
};

// Decodes the first size bytes of the bytes given.
Decoded Decode(const Bytes& bytes, std::uint8_t layout, std::size_t size) {
    // The size goes in separately from the vector, so a test can keep extra bytes behind the part
    // the decoder may read. It must not exceed bytes.size().
    const FrameText t = ReadFrameText(bytes.data(), size, layout);
    return {t.text.str(), t.encoding.value_or(kUntouched)};
}
Decoded Decode(const Bytes& body, std::uint8_t layout) { return Decode(body, layout, body.size()); }

// One body with its expected results. The text may differ between code pages, but the encoding is
// the same under both: in these tables 0 goes with single bytes, 1 with UTF-16 of either byte
// order and 2 with UTF-8.
struct Case {
    const char* what;
    Bytes body;  // the encoding byte first
    std::uint8_t layout;
    std::string cp932;  // expected under each code page
    std::string utf8;
    std::uint8_t encoding;
};

// Runs the whole table once per code page. The checks are EXPECT, so a failing case does not stop
// the ones after it.
void RunCases(const Case* cases, std::size_t count) {
    for (const char* cp : {"CP932", "UTF-8"}) {
        CodePageScope scope(cp);
        for (std::size_t i = 0; i < count; ++i) {
            const Case& c = cases[i];
            // Puts code page and case name into a failure message, since the EXPECT lines are
            // shared by all cases.
            SCOPED_TRACE(std::string(cp) + ": " + c.what);
            // Bytes behind the body must not be taken in.
            const Decoded d = Decode(c.body + Text("ZZ"), c.layout, c.body.size());
            // cp is a char pointer, so it is wrapped in std::string to compare characters and not
            // addresses.
            EXPECT_EQ(d.text, std::string(cp) == "CP932" ? c.cp932 : c.utf8);
            EXPECT_EQ(d.encoding, c.encoding);
        }
    }
}

}  // namespace

// In the comment case the bytes 00 'e' 'n' 'g' 'D' 00 'A' 'B' split into encoding, three language
// bytes, a description up to its zero, and the value "AB". In the odd-length case the lone last
// 'B' (0x42) becomes the unit 0x0042; taking in the 'Z' behind the body would give 0x5A42 instead.
TEST(ReadFrameText, LayoutsAndEncodings) {
    const Case cases[] = {
        {"text ends at the first zero", B({0x00, 'A', 'B', 0x00, 'C'}), kLayoutText, "AB", "AB", 0},
        {"comment: language and description dropped", B({0x00, 'e', 'n', 'g', 'D', 0x00, 'A', 'B'}), kLayoutComment,
         "AB", "AB", 0},
        {"user URL: description dropped", B({0x00, 'D', 0x00, 'A', 'B'}), kLayoutUserUrl, "AB", "AB", 0},
        {"UTF-16 little-endian mark", B({0x01, 0xFF, 0xFE, 'A', 0, 'B', 0}), kLayoutText, "AB", "AB", 1},
        {"UTF-16 odd length: the last unit completed", B({0x01, 0xFF, 0xFE, 'A', 0, 'B'}), kLayoutText, "AB", "AB",
         1},
        {"UTF-16 big-endian mark honoured", B({0x01, 0xFE, 0xFF, 0, 'A', 0, 'B'}), kLayoutText, "AB", "AB", 1},
        {"UTF-16 without a mark: little-endian, nothing skipped", B({0x01, 'A', 0, 'B', 0}), kLayoutText, "AB", "AB",
         1},
        {"UTF-16 comment", B({0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'D', 0, 0, 0, 0xFF, 0xFE, 'A', 0, 'B', 0}),
         kLayoutComment, "AB", "AB", 1},
        {"UTF-16 comment, empty description without a mark", B({0x01, 'e', 'n', 'g', 0, 0, 0xFF, 0xFE, 'A', 0}),
         kLayoutComment, "A", "A", 1},
        {"UTF-16 comment, big-endian text", B({0x01, 'e', 'n', 'g', 0xFE, 0xFF, 0, 'D', 0, 0, 0xFE, 0xFF, 0, 'A'}),
         kLayoutComment, "A", "A", 1},
        {"encoding 2: UTF-16BE without a mark", B({0x02, 0, 'A', 0, 'B'}), kLayoutText, "AB", "AB", 1},
        {"encoding 2 comment", B({0x02, 'e', 'n', 'g', 0, 'D', 0, 0, 0, 'A'}), kLayoutComment, "A", "A", 1},
        {"undefined encoding 4 as UTF-16", B({0x04, 0xFF, 0xFE, 'A', 0}), kLayoutText, "A", "A", 1},
        {"undefined encoding FF as UTF-16", B({0xFF, 0xFF, 0xFE, 'A', 0}), kLayoutText, "A", "A", 1},
        {"UTF-8", B({0x03, 0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC}), kLayoutText, "\x93\xFA\x96\x7B", "日本", 2},
        {"UTF-8 comment", B({0x03, 'e', 'n', 'g', 'D', 0x00, 'A', 'B'}), kLayoutComment, "AB", "AB", 2},
        {"UTF-8 user URL", B({0x03, 'D', 0x00, 'A', 'B'}), kLayoutUserUrl, "AB", "AB", 2},
        {"UTF-8 comment, nothing behind the description", B({0x03, 'D', 0x00}), kLayoutComment, "", "", 2},
        {"UTF-8 user URL, nothing behind the description", B({0x03, 'D', 0x00}), kLayoutUserUrl, "", "", 2},
        // A language of zero bytes, as some taggers write it, is still three bytes.
        {"UTF-8 comment, zero language", B({0x03, 0, 0, 0, 'D', 0x00, 'A', 'B'}), kLayoutComment, "AB", "AB", 2},
        {"single-byte comment, zero language", B({0x00, 0, 0, 0, 0x00, 'A', 'B'}), kLayoutComment, "AB", "AB", 0},
        {"UTF-16 comment, zero language", B({0x01, 0, 0, 0, 0, 0, 'A', 0}), kLayoutComment, "A", "A", 1},
        // The URL is ISO-8859-1 whatever the encoding byte says: its bytes as they stand.
        {"UTF-16 user URL", B({0x01, 0xFF, 0xFE, 'D', 0, 0, 0, 'h', 't', 't', 'p'}), kLayoutUserUrl, "http", "http", 1},
        {"UTF-16 user URL, empty description", B({0x01, 0, 0, 'h', '/', 0xE9}), kLayoutUserUrl, "h/\xE9", "h/\xE9", 1},
        {"UTF-8 user URL with a Japanese description",
         B({0x03, 0xE6, 0x97, 0xA5, 0x00, 'h', 't', 't', 'p'}), kLayoutUserUrl, "http", "http", 2},
        {"encoding 2 user URL", B({0x02, 0, 'D', 0, 0, 'h'}), kLayoutUserUrl, "h", "h", 1},
    };
    RunCases(cases, std::size(cases));
}

TEST(ReadFrameText, JapaneseInEveryEncoding) {
    // 日本語 as UTF-16 both byte orders, UTF-16BE and UTF-8, in text and comment frames.
    const std::string cp932 = "\x93\xFA\x96\x7B\x8C\xEA", utf8 = "日本語";
    // The same three units with their bytes swapped: E5 65 in le and 65 E5 in be are both U+65E5,
    // the first character.
    const Bytes le = B({0xE5, 0x65, 0x2C, 0x67, 0x9E, 0x8A}), be = B({0x65, 0xE5, 0x67, 0x2C, 0x8A, 0x9E});
    const Bytes u8 = Text(utf8);
    const Bytes lang = Text("jpn");
    // Where a comment has a description, it is the same Japanese text as the value, so a
    // description that leaked through would show as doubled text. The last case expects the CP932
    // bytes under UTF-8 too: encoding 0 is passed on without conversion.
    const Case cases[] = {
        {"UTF-16LE with mark", B({0x01, 0xFF, 0xFE}) + le, kLayoutText, cp932, utf8, 1},
        {"UTF-16BE with mark", B({0x01, 0xFE, 0xFF}) + be, kLayoutText, cp932, utf8, 1},
        {"UTF-16 without mark", B({0x01}) + le + B({0, 0}), kLayoutText, cp932, utf8, 1},
        {"UTF-16BE, encoding 2", B({0x02}) + be, kLayoutText, cp932, utf8, 1},
        {"UTF-8", B({0x03}) + u8, kLayoutText, cp932, utf8, 2},
        {"UTF-16LE comment with a Japanese description",
         B({0x01}) + lang + B({0xFF, 0xFE}) + le + B({0, 0, 0xFF, 0xFE}) + le, kLayoutComment, cp932, utf8, 1},
        {"UTF-16BE comment", B({0x01}) + lang + B({0xFE, 0xFF}) + be + B({0, 0, 0xFE, 0xFF}) + be, kLayoutComment,
         cp932, utf8, 1},
        {"UTF-16BE comment, encoding 2", B({0x02}) + lang + be + B({0, 0}) + be, kLayoutComment, cp932, utf8, 1},
        {"UTF-8 comment", B({0x03}) + lang + u8 + B({0}) + u8, kLayoutComment, cp932, utf8, 2},
        {"single bytes as they stand", B({0x00}) + Text(cp932), kLayoutText, cp932, cp932, 0},
    };
    RunCases(cases, std::size(cases));
}

// The text is empty, or a lone default character, but the encoding is still reported, unlike for
// bodies of at most one byte. In the "off the unit grid" case the bytes after the language are 44
// 00 00: the two zeros straddle the units 0x0044 and a half one, so they do not end the
// description.
TEST(ReadFrameText, ShortAndMalformedBodiesGiveTheEmptyString) {
    const Case cases[] = {
        {"comment shorter than its language", B({0x00, 'e', 'n'}), kLayoutComment, "", "", 0},
        {"UTF-16 comment shorter than its language", B({0x01, 'e'}), kLayoutComment, "", "", 1},
        {"comment without a description terminator", B({0x00, 'e', 'n', 'g', 'D'}), kLayoutComment, "", "", 0},
        {"user URL without a description terminator", B({0x00, 'D', 'E'}), kLayoutUserUrl, "", "", 0},
        {"UTF-8 comment without a zero", B({0x03, 'e', 'n', 'g', 'D'}), kLayoutComment, "", "", 2},
        {"UTF-8 user URL without a zero", B({0x03, 'D'}), kLayoutUserUrl, "", "", 2},
        {"UTF-16 comment, unterminated description", B({0x01, 'e', 'n', 'g', 0xFF, 0xFE, 'D', 0}), kLayoutComment,
         "", "", 1},
        {"UTF-16 comment, a zero off the unit grid only", B({0x01, 'e', 'n', 'g', 'D', 0, 0}), kLayoutComment, "",
         "", 1},
        {"UTF-16 comment, nothing behind the description", B({0x01, 'e', 'n', 'g', 0, 0}), kLayoutComment, "", "",
         1},
        {"UTF-16 user URL, unterminated description", B({0x01, 0xFF, 0xFE, 'D'}), kLayoutUserUrl, "", "", 1},
        {"UTF-16 text of a mark alone", B({0x01, 0xFF, 0xFE}), kLayoutText, "", "", 1},
        // The byte completed to U+00FF, which CP932 cannot hold: one default byte.
        {"UTF-16 text of one byte", B({0x01, 0xFF}), kLayoutText, "?", "\xC3\xBF", 1},
        {"UTF-16 text of zero units", B({0x01, 0, 0, 'A', 0}), kLayoutText, "", "", 1},
        {"UTF-16 text starting with a zero high byte", B({0x01, 0xFF, 0xFE, 0}), kLayoutText, "", "", 1},
    };
    RunCases(cases, std::size(cases));
}

TEST(ReadFrameText, OneByteBodiesAndSizeZero) {
    // A body of its encoding byte alone, or of nothing: no text, and no
    // encoding for the record.
    for (std::size_t size : {0, 1}) {
        SCOPED_TRACE(size);
        // The vector holds two bytes in both passes; only size shrinks. With size 1 the decoder
        // sees a valid encoding byte and must still report none.
        const Decoded d = Decode(B({0x01, 'X'}), kLayoutText, size);
        EXPECT_EQ(d.text, "");
        EXPECT_EQ(d.encoding, kUntouched);
    }
}

TEST(ReadFrameText, DescriptionIsDroppedCleanlyUnderUtf8) {
    // Under UTF-8 a mark converts to three bytes: none of them may reach the value.
    CodePageScope scope("UTF-8");
    // The description here is a mark and nothing else, followed by its zero unit; the value then
    // starts with a mark of its own.
    const Bytes comment = B({0x01, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67});
    EXPECT_EQ(Decode(comment, kLayoutComment).text, "日本");
    // Mark and 日 take four bytes in the body but six once converted to UTF-8, so an offset counted
    // in one form does not fit the other. The URL behind the zero unit is single bytes.
    const Bytes url = B({0x01, 0xFF, 0xFE, 0xE5, 0x65, 0, 0, 'h', 't', 't', 'p'});
    EXPECT_EQ(Decode(url, kLayoutUserUrl).text, "http");
}

// Each limit is picked to let the body buffer through and refuse a later, larger one. The failure
// comes back as the text "loaderr", with the encoding still set.
TEST(ReadFrameText, BufferThatCannotBeHadGivesLoaderr) {
    CodePageScope scope("UTF-8");
    {
        // The UTF-16 stage of a UTF-8 text (6 bytes, the body buffer 4).
        BufferLimitScope limit(5);
        const Decoded d = Decode(B({0x03, 'A', 'B', 'C'}), kLayoutText);
        EXPECT_EQ(d.text, "loaderr");
        EXPECT_EQ(d.encoding, 2);
    }
    {
        // The multibyte result: 日本語 is 9 UTF-8 bytes and a zero, the body buffer 9.
        BufferLimitScope limit(9);
        // Three units become three bytes each, so the result needs 10 bytes against a limit of 9.
        const Bytes body = B({0x01, 0xFF, 0xFE, 0xE5, 0x65, 0x2C, 0x67, 0x9E, 0x8A});
        const Decoded d = Decode(body, kLayoutText);
        EXPECT_EQ(d.text, "loaderr");
        EXPECT_EQ(d.encoding, 1);
    }
}

// A length kept in 16 bits would turn 70,000 into 4,464, so a cut would show as a much shorter
// text.
TEST(ReadFrameText, LongTextsConvertInFull) {
    // Beyond 65,535 units and bytes: converted whole, not cut at 16 bits.
    CodePageScope scope("UTF-8");
    const std::string many(70000, 'x');
    // The description is long as well, so its closing zero also lies beyond 65,535 bytes and has
    // to be found there.
    Bytes utf8 = B({0x03, 'e', 'n', 'g'}) + Text(std::string(70000, 'd')) + B({0}) + Text(many);
    EXPECT_EQ(Decode(utf8, kLayoutComment).text, many);
    Bytes utf16 = B({0x01, 0xFF, 0xFE});
    // Each pass adds one little-endian unit, U+65E5, which gives 140,000 bytes of text and 210,000
    // bytes of expected UTF-8.
    for (int i = 0; i < 70000; ++i) utf16.insert(utf16.end(), {0xE5, 0x65});
    std::string expected;
    for (int i = 0; i < 70000; ++i) expected += "日";
    EXPECT_EQ(Decode(utf16, kLayoutText).text, expected);
}
