// Fixtures built from bytes: tags, frames, temporary trees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);
Bytes B(std::initializer_list<int> values);
Bytes Text(const std::string& s);

enum class SizeForm { Plain, Syncsafe };

// One frame: identifier, body, size written in the given form, flags.
Bytes Frame(const std::string& id, const Bytes& body, SizeForm form = SizeForm::Plain, std::uint8_t status = 0,
            std::uint8_t format = 0);
// A frame with explicit size bytes (for crafted sizes).
Bytes RawFrame(const std::string& id, const Bytes& sizeBytes, const Bytes& body);
// A tag header of the given major version, flags, and the frames (plus
// padding zero bytes), its size syncsafe as every version has it.
Bytes Tag(std::uint8_t major, const Bytes& frames, std::size_t padding = 0, std::uint8_t flags = 0,
          std::uint8_t revision = 0);
// Applies ID3v2 unsynchronisation to bytes.
Bytes Unsynchronise(const Bytes& plain);
// Text frame bodies (encoding byte 0, then the text) that many tests use.
inline const Bytes kYear = B({0}) + Text("2004");
inline const Bytes kTitle = B({0}) + Text("Title");

// A small MPEG-1 Layer III stream: n frames of 128 kbit/s at 44.1 kHz.
Bytes AudioFrames(int n);

class CTrackInfo;
// Writes the bytes to a file of its own, loads it into info at the level and
// returns the load's result; the file is gone afterwards.
std::uint8_t LoadBytes(const Bytes& file, CTrackInfo& info, std::uint8_t level);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Paths in the core's narrow text (UTF-8 on Windows).
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
void MakeDirs(const std::string& path);
std::string Slurp(const std::string& path);
// Copies what the folder from holds into the folder to.
void CopyTree(const std::string& from, const std::string& to);
// The read-only permission bits, or the read-only attribute on Windows.
void MakeReadOnly(const std::string& path);
// A link to a folder (a symbolic link, a junction on Windows), relative
// targets resolved from the link's folder; false where it cannot be made.
bool MakeFolderLink(const std::string& target, const std::string& link);

struct RunResult {
    int status;
    std::string out;
    std::string err;
};
// Runs a command line through the shell (on Windows: the program directly,
// its arguments quoted for it), with stdout and stderr captured.
RunResult RunCommand(const std::string& commandLine);
std::string ShellQuote(const std::string& s);
// The last line of a text, its line end included.
std::string LastLine(const std::string& text);
#ifdef TAGFIX_CLI
#ifdef _WIN32
// A tagfix-cli command line (the program under test) with the arguments.
inline std::string Cli(const std::string& args) { return ShellQuote(TAGFIX_CLI) + " " + args; }
#else
// A tagfix-cli command line (the program under test) with the arguments, in
// the C locale: its messages are English whatever locale the tests run in.
// A command of its own (env), so that it may follow setpriv or flock.
inline std::string Cli(const std::string& args) { return "env LC_ALL=C " + ShellQuote(TAGFIX_CLI) + " " + args; }
// The same as a user of a Japanese system runs it (HaveJapaneseLocale first).
inline std::string JapaneseCli(const std::string& args) {
    return "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=ja_JP.UTF-8 " + ShellQuote(TAGFIX_CLI) + " " + args;
}
#endif
#endif
#ifndef _WIN32
// True where the ja_JP.UTF-8 locale is there, generated now where it was
// missing and the tests may (as root, with the locales package).
bool HaveJapaneseLocale();
#endif

// Sets the system code page for one scope, then back to the locale's.
struct CodePageScope {
    explicit CodePageScope(const char* codePage);
    ~CodePageScope();
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;
};
