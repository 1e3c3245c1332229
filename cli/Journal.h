// The repair journal: one text line per changed file, enough to put the file
// back. Lines are appended and flushed one at a time, before the bytes they
// describe are written, so a run that is cut short leaves no change the
// journal does not know of.
//
//   # tagfix-cli 1.0.0.0 repair 2026-12-22T12:34:56Z /music
//   change path=/music/a%20b.mp3 size=4096 mtime=1700000000.123456789 offset=10 old=54445243 new=54594552
//
// A change line holds space-separated key=value fields: the path, escaped
// (%XX for every byte up to the space, for DEL and for '%'; the rest as it
// is, so any path of bytes fits on one line), the file's size and
// modification time (seconds.nanoseconds) before the change, and the offset
// with the old and new bytes in hex; where an extended header's CRC-32 was
// updated too, crc-offset, crc-old and crc-new. Lines starting with '#' and
// empty lines are comments; unknown keys are ignored.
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

struct JournalEntry {
    std::string path;
    std::uint64_t size = 0;
    struct timespec modified = {};
    std::vector<JournalRegion> regions;  // the identifier, then the CRC where there is one
};

std::string EscapeJournalPath(const std::string& path);
// Empty when the text holds a '%' not followed by two hex digits.
std::optional<std::string> UnescapeJournalPath(const std::string& text);

std::string FormatJournalLine(const JournalEntry& entry);
// The entry of a change line; nothing for a comment, and an error text for a
// line that is neither.
struct ParsedJournalLine {
    std::optional<JournalEntry> entry;
    std::string error;  // empty for a change line or a comment
};
ParsedJournalLine ParseJournalLine(const std::string& line);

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
    // Closes the file; raises CFileException when the last bytes cannot be written.
    void Close();

private:
    void Put(const std::string& line);

    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_header;
    bool m_headerWritten = false;
};
