// Names as a terminal shows them: one line, in their order, saying what
// they hold.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ShownText.h"

TEST(ShownText, EscapesWhatATerminalWouldActOnAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;  // empty: shown as it is
    } cases[] = {
        {"plain", "/music/a b.mp3", ""},
        {"quotes and backslashes alone", "it's a \\ name.mp3", ""},
        {"Japanese", "/音楽/曲.mp3", ""},
        {"emoji", "\xF0\x9F\x8E\xB5.mp3", ""},
        {"newline forging a line", "a\ntagfix-cli: b.mp3", "$'a\\ntagfix-cli: b.mp3'"},
        {"tab, CR, BEL, BS, VT, FF", "\t\r\a\b\v\f", "$'\\t\\r\\a\\b\\v\\f'"},
        {"OSC title sequence", "\x1B]0;owned\x07.mp3", "$'\\033]0;owned\\a.mp3'"},
        {"clear screen", "\x1B[2J.mp3", "$'\\033[2J.mp3'"},
        {"DEL", "a\x7F", "$'a\\177'"},
        {"C1 CSI (U+009B)", "a\xC2\x9B" "31m", "$'a\\302\\23331m'"},
        {"right-to-left override", "evil\xE2\x80\xAEpm3.exe", "$'evil\\342\\200\\256pm3.exe'"},
        {"isolate and marks", "\xE2\x81\xA6x\xE2\x80\x8F", "$'\\342\\201\\246x\\342\\200\\217'"},
        {"line separator", "a\xE2\x80\xA8" "b", "$'a\\342\\200\\250b'"},
        {"quote beside a control", "it's\n", "$'it\\'s\\n'"},
        {"backslash beside a control", "a\\b\x1B", "$'a\\\\b\\033'"},
        {"invalid byte (Latin-1 name)", "caf\xE9.mp3", "$'caf\\351.mp3'"},
        {"lone continuation", "\x80", "$'\\200'"},
        {"overlong slash", "\xC0\xAF", "$'\\300\\257'"},
        {"surrogate", "\xED\xA0\x80", "$'\\355\\240\\200'"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "$'\\364\\220\\200\\200'"},
        {"cut sequence at the end", "a\xE6\x9B", "$'a\\346\\233'"},
        {"NUL in the middle", std::string("a\0b", 3), "$'a\\000b'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = c.shown.empty() ? c.text : c.shown;
        EXPECT_EQ(QuoteForDisplay(c.text), want);
        EXPECT_EQ(NeedsQuoting(c.text), !c.shown.empty());
        // One line whatever the name holds, and only printable ASCII or
        // UTF-8 text beside the escapes.
        const std::string shown = QuoteForDisplay(c.text);
        for (unsigned char ch : shown) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << static_cast<int>(ch);
    }
}

TEST(ShownText, ReadsBackAsTheSameBytesInAShell) {
    // What a user copies from the terminal into bash gives the name back.
    const std::string names[] = {"a\nb", "x\x1B[31m'y'\\z", "\xE2\x80\xAE\xFF"};
    for (const std::string& name : names) {
        SCOPED_TRACE(QuoteForDisplay(name));
        // Quoted once more for the shell popen starts: bash gets it as typed.
        const std::string typed = "printf %s " + QuoteForDisplay(name);
        std::string quoted = "'";
        for (char ch : typed) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        quoted += "'";
        FILE* pipe = ::popen(("bash -c " + quoted).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string got;
        char buf[256];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) got.append(buf, n);
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(got, name);
    }
}
