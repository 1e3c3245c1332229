// The repair journal: two text lines per changed file, enough to put the
// file back and to know that it is still as the repair left it. Lines are
// appended and flushed one at a time: the change line before the bytes it
// describes are written, so a run that is cut short leaves no change the
// journal does not know of; the after line right behind it once they are.
//
//   # tagfix-cli 1.0.0.0 repair 2026-12-22T12:34:56Z /music
//   change path=/music/a%20b.mp3 size=4096 mtime=1700000000.123456789 offset=10 old=54445243 new=54594552
//   after path=/music/a%20b.mp3 size=4096 mtime=1700000100.000000001
//
// A change line holds space-separated key=value fields: the path, escaped
// (%XX for every byte up to the space, for DEL and for '%'; the rest as it
// is, so any path of bytes fits on one line), the file's size and
// modification time (seconds.nanoseconds) before the change, and the offset
// with the old and new bytes in hex; where an extended header's CRC-32 was
// updated too, crc-offset, crc-old and crc-new. The after line that follows
// it names the same path with the size and modification time the file had
// right after the write. Lines starting with '#' and empty lines are
// comments.
//
// Reading is strict, since an undo writes what a line says: known keys
// only, each once, the identifier "TYER" back to "TDRC", four CRC bytes
// that differ, an absolute path of an .mp3 file without NUL, and at most
// kMaxJournalLine bytes a line. Journals of earlier releases (change lines
// alone) read the same; their changes lack an after line.
#pragma once

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct FileRepairResult;

struct JournalRegion {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> oldBytes;
    std::vector<std::uint8_t> newBytes;
};

// Longer lines are no journal's: a path of PATH_MAX bytes, each escaped,
// and the fields fit with room to spare.
constexpr std::size_t kMaxJournalLine = 16 * 1024;

// The file right after the write, as the after line records it.
struct JournalAfter {
    std::uint64_t size = 0;
    struct timespec modified = {};
};

struct JournalEntry {
    std::string path;
    std::uint64_t size = 0;
    struct timespec modified = {};
    std::vector<JournalRegion> regions;  // the identifier, then the CRC where there is one
    std::optional<JournalAfter> after;   // from the line behind the change line
};

std::string EscapeJournalPath(const std::string& path);
// Empty when the text holds a '%' not followed by two hex digits.
std::optional<std::string> UnescapeJournalPath(const std::string& text);

// The change line of an entry, and its after line (the entry's after values).
std::string FormatJournalLine(const JournalEntry& entry);
std::string FormatJournalAfterLine(const JournalEntry& entry);
// The entry of a change line, or the path and after values of an after
// line (entry.after set, no regions); nothing for a comment, and an error
// text for a line that is neither or breaks a rule.
struct ParsedJournalLine {
    std::optional<JournalEntry> entry;
    bool isAfter = false;
    std::string error;  // empty for a change line, an after line or a comment
};
ParsedJournalLine ParseJournalLine(const std::string& line);

// Reads the next line (without its '\n') into line, never holding more than
// kMaxJournalLine bytes of it: the rest of a longer line is read past and
// tooLong is set. False at the end of the file.
bool ReadJournalLine(std::FILE* file, std::string& line, bool& tooLong);

// Opens a journal without following a link at its path; only a regular file
// is taken. For appending, a missing journal is created with mode 0600.
// Nothing, with errno, where it cannot be opened (EINVAL: not a regular file).
std::FILE* OpenJournal(const std::string& path, bool forAppending);
// Why OpenJournal failed, from its errno, as the user is told.
const char* JournalOpenError(int error);

JournalEntry JournalEntryFor(const FileRepairResult& change);

// Appends to a journal file. Each line is flushed as it is written; a write
// that fails raises CFileException naming the journal.
class JournalWriter {
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // False, with errno, when the file cannot be opened for appending.
    bool Open(const std::string& path, std::string header);
    // The first change of a run writes the run's header comment before it.
    void Append(const JournalEntry& entry);
    // The after line of the entry just appended.
    void AppendAfter(const JournalEntry& entry);
    // Closes the file; raises CFileException when the last bytes cannot be written.
    void Close();

private:
    void Put(const std::string& line);

    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_header;
    bool m_headerWritten = false;
};
