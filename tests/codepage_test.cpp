#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace {
// What an undecodable unit becomes: iconv's default '?' on POSIX systems,
// U+FFFD from MultiByteToWideChar and WideCharToMultiByte on Windows.
#ifdef _WIN32
const std::u16string kUndecodableUnit = u"\uFFFD";
const std::string kUndecodableUtf8 = "\xEF\xBF\xBD";
#else
const std::u16string kUndecodableUnit = u"?";
const std::string kUndecodableUtf8 = "?";
#endif
}  // namespace

TEST(CodePage, ConvertsToTheSystemCodePageWithOneDefaultByte) {
    const std::u16string nihon = u"\u65E5\u672C";  // 日本
    {
        CodePageScope cp("CP932");
        EXPECT_EQ(Utf16ToMultiByte(nihon), "\x93\xFA\x96\x7B");
        // U+FEFF has no CP932 mapping: exactly one default byte.
        EXPECT_EQ(Utf16ToMultiByte(u"\uFEFFA"), "?A");
        // An emoji is one character in two UTF-16 units: one default byte too.
        EXPECT_EQ(Utf16ToMultiByte(u"a\U0001F3B5b\U0001F3B5"), "a?b?");
    }
    {
        CodePageScope cp("UTF-8");
        EXPECT_EQ(Utf16ToMultiByte(nihon), "日本");
        EXPECT_TRUE(SystemCodePageIsUtf8());
    }
    EXPECT_EQ(Utf8ToUtf16("日本"), nihon);
    // Invalid UTF-8 never stops a conversion.
    EXPECT_EQ(Utf8ToUtf16("A\xFF" "B"), u"A" + kUndecodableUnit + u"B");
    // A lone surrogate is invalid UTF-16: one default byte, and on.
    CodePageScope cp("UTF-8");
    EXPECT_EQ(Utf16ToMultiByte(std::u16string(1, char16_t(0xD800)) + u"B"), kUndecodableUtf8 + "B");
}

TEST(CodePage, ConvertsAndValidatesBetweenCharsets) {
    EXPECT_EQ(ConvertCharset("\x93\xFA\x96\x7B", "CP932", "UTF-8"), "日本");
    EXPECT_TRUE(IsValidIn("日本", "UTF-8"));
    EXPECT_FALSE(IsValidIn("\x93\xFA", "UTF-8"));
}
