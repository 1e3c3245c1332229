// tagfix-cli inspect on crafted files: the JSON form, text conversion and
// escaping, results and exit status, the plain layout, usage errors.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/CodePage.h"
#include "support/InspectJson.h"
#include "support/JsonRead.h"
#include "support/TestSupport.h"

namespace {

// The locale is set for this one command, so results do not depend on the one the tests run in.
// args goes to the shell as it stands: options may be plain words, but paths must come through
// ShellQuote.
std::string Inspect(const std::string& args) {
    return "LC_ALL=C.UTF-8 " + ShellQuote(TAGFIX_CLI) + " inspect " + args;
}

// Blank lines between others are kept as empty strings, which the layout tests count, but a final
// newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Values come back as strings, and members of a nested object get dotted keys such as v1.title.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failure the caller still gets whatever was parsed.
std::map<std::string, std::string> Json(const std::string& line) {
    std::map<std::string, std::string> json;
    EXPECT_TRUE(JsonReader::ParseObject(line, json)) << line;
    EXPECT_TRUE(IsValidIn(line, "UTF-8")) << line;
    return json;
}

// An ID3v1 tag with the given title bytes (30 at most, zero padded).
Bytes V1WithTitle(const Bytes& title) {
    Bytes t = title;
    t.resize(30, 0);
    Bytes comment(30, 0);
    // Byte 28 stays zero, so this is a 1.1 comment, and byte 29 makes the track 3.
    comment[29] = 3;
    return Text("TAG") + t + Bytes(30, 0) + Bytes(30, 0) + Text("2001") + comment + B({12});
}

// 0x93 cannot begin a UTF-8 character, so these bytes are never valid in the locale Inspect sets
// and have to be converted. Read as CP1252 the same six bytes are “ú–{Œê.
const Bytes kSjisNihongo = B({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA});  // 日本語 in Shift_JIS

}  // namespace

TEST(TagfixCliInspect, JsonIsTheWholeRecord) {
    TempDir dir;
    // The spaces and quotes test both the shell quoting of the argument and the JSON escaping of
    // the path.
    const std::string path = dir / "a \"quoted\" name.mp3";
    WriteFile(path, Tag(3, Frame("TIT2", B({0}) + Text("Song")), 30) + AudioFrames(10) + V1WithTitle(Text("V1")));
    const RunResult r = RunCommand(Inspect("--json " + ShellQuote(path)));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    CTrackInfo info;
    info.SetPath(path.c_str());
    // The same file is loaded here at level 2, and the command's output is compared with that
    // record. The command gets no --level, so its default must read as much as level 2 does.
    const std::uint8_t result = CTrackInfo::Load(info, 2);
    ExpectJsonMatchesRecord(Json(lines[0]), info, result);
    // The checks below take their values from the crafted bytes, not from a second load, so they
    // also catch a mistake that both loads would share. A key that is absent reads as an empty
    // string and fails its comparison.
    std::map<std::string, std::string> json = Json(lines[0]);
    EXPECT_EQ(json["path"], path);
    EXPECT_EQ(json["tag_version"], "3");
    EXPECT_EQ(json["bitrate"], "128");
    EXPECT_EQ(json["has_v1"], "true");
    EXPECT_EQ(json["v1.title"], "V1");
    EXPECT_EQ(json["v1.year"], "2001");
    EXPECT_EQ(json["v1.track"], "3");
    EXPECT_EQ(json["v1.genre"], "12");
}

// ID3v1 fields are single bytes; one that is not valid in the locale's
// charset is shown as the load read it (Shift_JIS or ISO-8859-1 by the
// file's bytes), or in the code page asked for.
TEST(TagfixCliInspect, TextsInvalidInTheLocaleComeFromTheLegacyCodePage) {
    // In the CP932 case E4 and the letter n together form one kanji, which is why the n is gone
    // from "H舅del". The bytes B1 B2 B3 are complete Shift_JIS characters on their own, so they
    // become katakana without an option.
    struct Case {
        const char* name;
        Bytes title;
        std::string options;
        std::string want;
    } cases[] = {
        {"Shift_JIS by default", kSjisNihongo, "", "日本語"},
        {"chosen code page", kSjisNihongo, "--legacy-codepage CP1252", "“ú–{Œê"},
        {"chosen code page, = form", kSjisNihongo, "--legacy-codepage=CP1252", "“ú–{Œê"},
        {"valid UTF-8 stays", Text("café"), "", "café"},
        // Not Shift_JIS: a user-defined character, a lead byte without its
        // trail, a kanji from bytes with no 80-9F among them.
        {"Latin-1 Motörhead", B({'M', 'o', 't', 0xF6, 'r', 'h', 'e', 'a', 'd'}), "", "Motörhead"},
        {"Latin-1 Café", B({'C', 'a', 'f', 0xE9}), "", "Café"},
        {"Latin-1 Händel", B({'H', 0xE4, 'n', 'd', 'e', 'l'}), "", "Händel"},
        {"half-width katakana", B({0xB1, 0xB2, 0xB3}), "", "ｱｲｳ"},
        {"Händel as Shift_JIS when asked", B({'H', 0xE4, 'n', 'd', 'e', 'l'}), "--legacy-codepage CP932", "H舅del"},
        // 0x80 then 0xA0 is no Shift_JIS character either: '?' stands in.
        {"invalid in both", B({'x', 0x80, 0xA0, 'y'}), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "t.mp3", AudioFrames(3) + V1WithTitle(c.title));
        // Empty options leave only an extra space, which the shell drops.
        const RunResult r = RunCommand(Inspect("--json " + c.options + " " + ShellQuote(dir / "t.mp3")));
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        std::map<std::string, std::string> json = Json(lines[0]);
        // An empty want marks a text whose exact replacement is left open: only the letters on
        // both sides of the bad bytes must survive.
        if (c.want.empty()) {
            EXPECT_EQ(json["v1.title"].front(), 'x');
            EXPECT_EQ(json["v1.title"].back(), 'y');
        } else {
            EXPECT_EQ(json["v1.title"], c.want);
        }
        // The plain form converts the same way.
        const RunResult plain = RunCommand(Inspect(c.options + " " + ShellQuote(dir / "t.mp3")));
        // This holds for every case, also the one whose bytes fit neither charset: raw bytes must
        // not reach the output.
        EXPECT_TRUE(IsValidIn(plain.out, "UTF-8"));
        if (!c.want.empty()) {
            EXPECT_NE(plain.out.find(c.want), std::string::npos) << plain.out;
        }
    }
}

// One code page for all of a file's single-byte texts, as inspect shows
// them: the same "©" byte is Western in one file and katakana in a file a
// Japanese tagger wrote.
TEST(TagfixCliInspect, OneCodePagePerFile) {
    TempDir dir;
    // Both files get this same frame. A9 is a character in ISO-8859-1 and in Shift_JIS, so it
    // cannot settle the question itself; the ID3v1 title does. "Caf" and E9 is not Shift_JIS and
    // makes the whole file Western, while the six kanji bytes make the other Japanese.
    const Bytes copyright = Frame("TCOP", B({0, 0xA9}) + Text(" 2001 Sony"));
    WriteFile(dir / "western.mp3", Tag(3, copyright, 10) + AudioFrames(3) + V1WithTitle(B({'C', 'a', 'f', 0xE9})));
    WriteFile(dir / "japanese.mp3", Tag(3, copyright, 10) + AudioFrames(3) + V1WithTitle(kSjisNihongo));
    const RunResult r =
        RunCommand(Inspect("--json " + ShellQuote(dir / "western.mp3") + " " + ShellQuote(dir / "japanese.mp3")));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    // Records come out in the order of the arguments, so the first line belongs to western.mp3.
    std::map<std::string, std::string> western = Json(lines[0]), japanese = Json(lines[1]);
    EXPECT_EQ(western["copyright"], "© 2001 Sony");
    EXPECT_EQ(western["v1.title"], "Café");
    EXPECT_EQ(japanese["copyright"], "ｩ 2001 Sony");
    EXPECT_EQ(japanese["v1.title"], "日本語");
    // The plain form shows the same texts.
    const RunResult plain = RunCommand(Inspect(ShellQuote(dir / "japanese.mp3")));
    EXPECT_NE(plain.out.find("ｩ 2001 Sony"), std::string::npos) << plain.out;
}

// A text frame longer than what a load reads shows its beginning, marked.
TEST(TagfixCliInspect, ALongTextIsShownCutAndSaysSo) {
    TempDir dir;
    // The artist frame stands behind the long one to show that reading goes on at the next frame,
    // not at the point where the text was cut.
    WriteFile(dir / "long.mp3", Tag(3, Frame("TIT2", B({0}) + Bytes(70 * 1024, 'a')) + Frame("TPE1", B({0}) + Text("A")),
                                    10) +
                                    AudioFrames(3));
    const RunResult r = RunCommand(Inspect("--json " + ShellQuote(dir / "long.mp3")));
    EXPECT_EQ(r.status, 0) << r.err;
    // With no output at(0) throws, which fails the test instead of reading past the end of the
    // vector.
    std::map<std::string, std::string> json = Json(Lines(r.out).at(0));
    // The limit counts the encoding byte in front of the text: of the first 65,536 bytes of the
    // frame, 65,535 are letters.
    EXPECT_EQ(json["title"], std::string(64 * 1024 - 1, 'a'));
    EXPECT_EQ(json["artist"], "A");
    EXPECT_EQ(json["texts_cut"], "title");
    CTrackInfo info;
    info.SetPath((dir / "long.mp3").c_str());
    ExpectJsonMatchesRecord(json, info, CTrackInfo::Load(info, 2));
    const RunResult plain = RunCommand(Inspect(ShellQuote(dir / "long.mp3")));
    // Without this flag the loop would pass when no title line was printed at all.
    bool seen = false;
    for (const std::string& line : Lines(plain.out)) {
        // rfind with position 0 can match only at the start of the line, so "v1_title:" is passed
        // over.
        if (line.rfind("title:", 0) != 0) continue;
        seen = true;
        EXPECT_NE(line.find("(cut: the frame holds more than its first 64 KiB)"), std::string::npos);
    }
    EXPECT_TRUE(seen);
}

TEST(TagfixCliInspect, ControlCharactersAndQuotesAreEscaped) {
    // One byte of each kind: a quote, a backslash, control characters with and without a short
    // JSON escape, and 0x7F, which JSON lets stand unescaped.
    const Bytes title = Text("a\"b\\c") + B({0x01, '\t', 'd', 0x1F, '\n', 0x7F, 'e'});
    TempDir dir;
    WriteFile(dir / "t.mp3", AudioFrames(3) + V1WithTitle(title));
    const RunResult r = RunCommand(Inspect("--json " + ShellQuote(dir / "t.mp3")));
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u);  // the newline in the title did not break the line
    // The expected piece stops before 0x7F, so this check does not say how that byte is written.
    // The round trip on the next line covers it and the final e.
    EXPECT_NE(lines[0].find(R"("title":"a\"b\\c\u0001\td\u001f\n)"), std::string::npos) << lines[0];
    EXPECT_EQ(Json(lines[0])["v1.title"], std::string(title.begin(), title.end()));

    // Plain lines stay one per field.
    const RunResult plain = RunCommand(Inspect(ShellQuote(dir / "t.mp3")));
    bool seen = false;
    for (const std::string& line : Lines(plain.out)) {
        if (line.rfind("v1_title:", 0) != 0) continue;
        seen = true;
        // The plain form has its own rule: every control byte, tab, newline and 0x7F included,
        // becomes \x and two hex digits, while the quote and the backslash stay as they are.
        EXPECT_NE(line.find("a\"b\\c\\x01\\x09d\\x1F\\x0A\\x7Fe"), std::string::npos) << line;
    }
    EXPECT_TRUE(seen) << plain.out;
}

TEST(TagfixCliInspect, EveryFileIsReportedAndFailuresSetTheExitStatus) {
    TempDir dir;
    WriteFile(dir / "good.mp3", AudioFrames(5));
    WriteFile(dir / "noaudio.mp3", Tag(3, Frame("TIT2", B({0}) + Text("x"))) + Bytes(5000, 0));
    MakeDirs(dir / "folder.mp3");
    // Result 1 is a file that could not be opened, and 2 one without audio. The exit status is 1
    // as soon as one file fails, even when the last one is good.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> results;
        int status;
    } cases[] = {
        {{"good.mp3"}, {"0"}, 0},
        {{"good.mp3", "missing.mp3", "good.mp3"}, {"0", "1", "0"}, 1},
        {{"noaudio.mp3", "good.mp3"}, {"2", "0"}, 1},
        {{"folder.mp3"}, {"1"}, 1},
    };
    for (const Case& c : cases) {
        std::string args = "--json";
        for (const std::string& f : c.files) args += " " + ShellQuote(dir / f);
        SCOPED_TRACE(args);
        const RunResult r = RunCommand(Inspect(args));
        EXPECT_EQ(r.status, c.status);
        const std::vector<std::string> lines = Lines(r.out);
        // The count must match before the loop, which uses one index for the lines, the files and
        // the results.
        ASSERT_EQ(lines.size(), c.files.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::map<std::string, std::string> json = Json(lines[i]);
            EXPECT_EQ(json["path"], dir / c.files[i]);
            EXPECT_EQ(json["result"], c.results[i]);
        }
    }
    // The tag header was read even though no audio was found.
    std::map<std::string, std::string> json = Json(Lines(RunCommand(Inspect("--json " + ShellQuote(dir / "noaudio.mp3"))).out).at(0));
    EXPECT_EQ(json["tag_version"], "3");
    // The version stays 0 when no audio frame was found, although the tag in front of it was read.
    EXPECT_EQ(json["mpeg_version"], "0");
}

// A file that cannot be opened has no record to show, only a reason: one
// line on standard error, and with --json an object of the path, the result
// and the reason, nothing else; the files around it are shown as ever.
TEST(TagfixCliInspect, UnopenableFileGivesItsReason) {
    TempDir dir;
    WriteFile(dir / "good.mp3", AudioFrames(5));
    MakeDirs(dir / "folder.mp3");
    WriteFile(dir / "locked.mp3", AudioFrames(5));
    ::chmod((dir / "locked.mp3").c_str(), 0);
    const bool root = ::geteuid() == 0;  // root opens it all the same
    // The directory gets the program's own wording, the others the system's error text, which is
    // in English because Inspect sets the locale. "good.mp3/x.mp3" uses a regular file as a folder
    // and so gives a different error from a missing one.
    struct Case {
        std::string name;
        std::string reason;
    } cases[] = {
        {"missing.mp3", "No such file or directory"},
        {"folder.mp3", "not a regular file"},
        {"no/such/folder.mp3", "No such file or directory"},
        {"good.mp3/x.mp3", "Not a directory"},
        {"locked.mp3", root ? "" : "Permission denied"},
    };
    for (const Case& c : cases) {
        // An empty reason is the locked file under root: it opens, so there is no failure to
        // compare.
        if (c.reason.empty()) continue;
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        const std::string good = dir / "good.mp3";
        // The bad file stands between two good ones, so a separator printed for it would show up
        // as a second blank line.
        const RunResult plain = RunCommand(Inspect(ShellQuote(good) + " " + ShellQuote(path) + " " + ShellQuote(good)));
        EXPECT_EQ(plain.status, 1);
        // The whole of standard error is compared, so a second message or a missing newline fails
        // too.
        EXPECT_EQ(plain.err, "tagfix-cli: " + path + ": " + c.reason + "\n");
        EXPECT_EQ(plain.out.find(path), std::string::npos) << plain.out;
        // The two good records, one blank line between them.
        const std::vector<std::string> shown = Lines(plain.out);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), ""), 1) << plain.out;
        EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& l) { return l.rfind("path:", 0) == 0; }), 2);
        const RunResult json = RunCommand(Inspect("--json " + ShellQuote(path) + " " + ShellQuote(good)));
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.err, plain.err);
        const std::vector<std::string> lines = Lines(json.out);
        ASSERT_EQ(lines.size(), 2u);
        const std::map<std::string, std::string> want = {{"path", path}, {"result", "1"}, {"reason", c.reason}};
        // Comparing whole maps also rejects extra keys, such as empty fields of a record that was
        // never read.
        EXPECT_EQ(Json(lines[0]), want);
        EXPECT_EQ(Json(lines[1])["result"], "0");
    }
}

TEST(TagfixCliInspect, LevelDecidesWhatIsRead) {
    TempDir dir;
    WriteFile(dir / "t.mp3", AudioFrames(5) + V1WithTitle(Text("Title")));
    // The file has its ID3v1 tag in every case, so has_v1 tells what was read, not what is there.
    // Both ways of giving the value, after a space and after =, must work.
    struct Case {
        std::string option;
        const char* hasV1;
    } cases[] = {{"", "true"}, {"--level 2", "true"}, {"--level 1", "true"}, {"--level=0", "false"}, {"--level 0", "false"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const RunResult r = RunCommand(Inspect("--json " + c.option + " " + ShellQuote(dir / "t.mp3")));
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        std::map<std::string, std::string> json = Json(lines[0]);
        EXPECT_EQ(json["has_v1"], c.hasV1);
        EXPECT_EQ(json["bitrate"], "128");  // the audio is read at every level
    }
}

TEST(TagfixCliInspect, PlainLinesAreAligned) {
    TempDir dir;
    WriteFile(dir / "a.mp3", AudioFrames(5) + V1WithTitle(kSjisNihongo));
    WriteFile(dir / "b.mp3", AudioFrames(5));
    const RunResult r = RunCommand(Inspect(ShellQuote(dir / "a.mp3") + " " + ShellQuote(dir / "b.mp3")));
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = Lines(r.out);
    // npos means that no value has been seen yet. The first line with a value sets the column, and
    // every later one in both records must match it.
    std::size_t column = std::string::npos, blank = 0, records = 0;
    for (const std::string& line : lines) {
        if (line.empty()) {
            ++blank;
            continue;
        }
        // Field names hold only lowercase letters, digits and underscores, so the first colon ends
        // the name and colons inside a value do no harm.
        const std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        for (std::size_t i = 0; i < colon; ++i) ASSERT_TRUE(std::islower(line[i]) || std::isdigit(line[i]) || line[i] == '_') << line;
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        if (value == std::string::npos) continue;  // an empty text
        if (column == std::string::npos) column = value;
        EXPECT_EQ(value, column) << line;
        if (line.rfind("path:", 0) == 0) ++records;
    }
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(blank, 1u);  // one blank line between the two records
    EXPECT_NE(r.out.find("v1_title:"), std::string::npos);
    EXPECT_NE(r.out.find("日本語"), std::string::npos);
    EXPECT_NE(r.out.find("(MPEG-1)"), std::string::npos);
}

TEST(TagfixCliInspect, Usage) {
    struct Case {
        std::string args;
        std::string errHas;
    } cases[] = {
        {"", "FILE is missing"},
        {"--json", "FILE is missing"},
        {"--level 3 x.mp3", "--level takes 0, 1 or 2"},
        {"--level", "--level needs a value"},
        {"--legacy-codepage NO-SUCH-CODEPAGE x.mp3", "unknown code page"},
        {"--bogus x.mp3", "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Inspect(c.args));
        // Status 2 sets a usage error apart from status 1 for a file that failed. x.mp3 is never
        // created, so a 2 also shows that the options were refused before the file counted.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // Nothing may reach standard output, where a script would take it for a record.
        EXPECT_EQ(r.out, "");
    }
    const RunResult help = RunCommand(Inspect("--help"));
    // Help that was asked for is no error: it goes to standard output with status 0.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    // After "--" a name that starts with a dash is a file.
    TempDir dir;
    WriteFile(dir / "-x.mp3", AudioFrames(2));
    // Only a relative name can start with a dash, hence the change of directory. The path in
    // TAGFIX_CLI must therefore work from any directory.
    const RunResult dashed = RunCommand("cd " + ShellQuote(dir.path()) + " && " + Inspect("--json -- -x.mp3"));
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(Json(Lines(dashed.out).at(0))["path"], "-x.mp3");
}
