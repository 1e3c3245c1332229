// The progress line as a terminal receives it: with escape sequences where
// the terminal takes them, with a carriage return alone where it does not
// (a Windows console that refused virtual-terminal mode), never wider than
// the terminal, never a character cut in two.
#include <gtest/gtest.h>

#include <string>

#include "cli/Progress.h"

namespace {
struct Drawn {
    std::string all;
    ProgressTerminal Terminal(bool sequences, unsigned columns) {
        ProgressTerminal t;
        t.on = true;
        t.takesSequences = sequences;
        t.columns = columns;
        t.write = [this](const std::string& text) { all += text; };
        return t;
    }
};
}  // namespace

TEST(ProgressLine, RedrawsWithACarriageReturnAloneWhereSequencesAreRefused) {
    const std::string on = "\r\x1b[K\x1b[?7l", off = "\x1b[?7h";
    struct Case {
        const char* what;
        bool sequences;
        unsigned columns;
        std::string expected;
    } cases[] = {
        {"sequences refused: spaces cover what the longer line left, and the clearing", false, 80,
         "\r0 files seen  C:\\Music\\long folder"
         "\r1 files seen  C:\\Music\\long folder"
         "\r1 files seen  C:\\Music\\x" + std::string(10, ' ') +
         "\r" + std::string(34, ' ') + "\r"},
        {"sequences refused, a narrow console: cut short of its last column", false, 20,
         "\r0 files seen  C:\\Mu"
         "\r1 files seen  C:\\Mu"
         "\r1 files seen  C:\\Mu"
         "\r" + std::string(19, ' ') + "\r"},
        {"sequences taken: erased and drawn with line wrap off", true, 20,
         on + "0 files seen  C:\\Music\\long folder" + off +
         on + "1 files seen  C:\\Music\\long folder" + off +
         on + "1 files seen  C:\\Music\\x" + off + "\r\x1b[K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drawn drawn;
        ProgressLine line(drawn.Terminal(c.sequences, c.columns));
        line.Folder("C:\\Music\\long folder");
        line.FileSeen();
        line.Folder("C:\\Music\\x");
        line.Clear();
        line.Clear();  // nothing stands there any more
        EXPECT_EQ(drawn.all, c.expected);
    }
}

TEST(ProgressLine, FitsWideCharactersToTheColumns) {
    struct Case {
        std::string text;
        std::size_t columns;
        std::string fits;
        std::size_t taken;
    } cases[] = {
        {"abc", 10, "abc", 3},
        {"日本語の歌", 5, "日本", 4},   // the third would take columns 5 and 6
        {"한국 노래", 6, "한국 ", 5},
        {"a\xF0\x9F\x8E\xB5" "b", 2, "a", 1},  // the emoji takes two
        {"a\xF0\x9F\x8E\xB5" "b", 4, "a\xF0\x9F\x8E\xB5" "b", 4},
        {"Motörhead", 4, "Motö", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t taken = 0;
        EXPECT_EQ(FitToColumns(c.text, c.columns, &taken), c.fits);
        EXPECT_EQ(taken, c.taken);
    }
}
