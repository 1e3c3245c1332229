// The repair journal: two text lines per changed file, enough to put the
// file back and to know that it is still the one the repair wrote. It is a
// write-ahead log: a change line is on the disk before the bytes it
// describes are written, so that a run cut short at any point (a crash, a
// full disk) leaves no change the journal does not know of; the after line
// follows once they are.
//
//   # tagfix-cli 1.0.0.0 repair 2026-12-22T12:34:56Z /music
//   change path=/music/a%20b.mp3 size=4096 mtime=1700000000.123456789 dev=2049 ino=131 tag=49443303000000000f76 offset=10 old=54445243 new=54594552
//   after path=/music/a%20b.mp3 size=4096 mtime=1700000100.000000001 ctime=1700000100.000000001
//
// A change line holds space-separated key=value fields: the path, escaped
// (%XX for every byte up to the space, for DEL and for '%'; the rest as it
// is, so any path of bytes fits on one line), the file's size and
// modification time (seconds.nanoseconds) before the change, its device and
// inode, its ten tag header bytes in hex, and the offset with the old and
// new bytes in hex; where an extended header's CRC-32 was updated too,
// crc-offset, crc-old and crc-new. The after line that follows it names the
// same path with the size, modification time and change time the file had
// right after the write. Lines starting with '#' and empty lines are
// comments.
//
// Reading is strict, since an undo writes what a line says: known keys
// only, each once, the identifier "TYER" back to "TDRC", four CRC bytes
// that differ, an absolute path of an .mp3 file without NUL, and at most
// kMaxJournalLine bytes a line. Journals of earlier releases (without dev,
// ino, tag and ctime) read the same; what they do not record is missing
// from the entry.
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
    std::optional<struct timespec> changed;  // st_ctime; not in journals of earlier releases
};

// Which file a change was made to: the device and inode the repair wrote.
struct JournalFileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

constexpr std::size_t kJournalTagHeaderSize = 10;

struct JournalEntry {
    std::string path;
    std::uint64_t size = 0;
    struct timespec modified = {};
    std::optional<JournalFileId> file;  // not in journals of earlier releases
    std::optional<std::vector<std::uint8_t>> tagHeader;  // the ten bytes; likewise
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
// tooLong is set. torn is set for a last line without its '\n': every line
// is written whole with it, so such a line is one a crash or a full disk
// cut short. False at the end of the file.
bool ReadJournalLine(std::FILE* file, std::string& line, bool& tooLong, bool* torn = nullptr);

// Opens a journal without following a link at its path; only a regular file
// of the user's own is taken (owned by the user, not writable by group or
// others), since an undo writes what it says and a run adds to it. For
// appending, a missing journal is created with mode 0600. Nothing, with the
// reason in error, where it cannot be opened or is not to be trusted.
std::FILE* OpenJournal(const std::string& path, bool forAppending, std::string& error);

// The comment a run appends behind a last line that an earlier run left
// without its newline (a crash mid-line): the line before it is torn.
constexpr char kTornMark[] = "# the line above was cut short";
bool IsTornMark(const std::string& line);

JournalEntry JournalEntryFor(const FileRepairResult& change);

// The comment line each run's lines begin with: the program and its
// version, the time (UTC) and the folder of the run.
//   # tagfix-cli 1.0.0.0 repair 2026-12-22T12:34:56Z /music
std::string FormatJournalHeader(const std::string& program, const std::string& folder);
// What a journal holds, for a list of them: its first run's time and
// folder (empty where it has no header) and its change lines.
struct JournalSummary {
    std::string time;
    std::string folder;
    std::size_t changes = 0;
};
JournalSummary SummariseJournal(std::FILE* file);

// Appends to a journal file, a write-ahead log: a change line is on the
// disk before its file is written. A line that cannot be written whole is
// taken back and raises CFileException naming the journal, so that its file
// is not written.
class JournalWriter {
public:
    // Test seam: where set, the journal takes only this many more bytes and
    // then fails with errorNumber, as a full disk does. 0 clears it.
    static void InjectWriteFailure(std::uint64_t bytesTaken, int errorNumber);

    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Opens the journal at path for a run over folder (the folder as the
    // walk is given it; the journal names files by absolute path, so that
    // an undo from another folder finds them), by program ("tagfix-cli
    // 1.0.0.0"). False, with the reason in Error(), where it cannot be
    // opened or is not the user's own. With removeIfUnused, a journal this
    // open created is removed again by Close when no change reached it.
    bool Open(const std::string& path, const std::string& program, const std::string& folder,
              bool removeIfUnused = false);
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }
    // The changes journalled so far.
    std::size_t Changes() const { return m_changes; }

    // The entry of a change, its path made absolute.
    JournalEntry EntryFor(const FileRepairResult& change) const;
    // The change line of an entry; the first of a run writes the run's
    // header comment before it. Flushed, not yet on the disk.
    void Append(const JournalEntry& entry);
    // Puts every line appended so far on the disk (one sync for a batch).
    void Commit();
    // The after line of an entry appended before.
    void AppendAfter(const JournalEntry& entry);
    // Closes the file; raises CFileException when the last bytes cannot be written.
    void Close();

private:
    void Put(const std::string& lines);

    std::FILE* m_file = nullptr;
    std::string m_path;
    std::string m_error;
    std::string m_header;
    std::string m_walkFolder;      // the folder as the walk names its paths
    std::string m_absoluteFolder;  // and as the journal does
    bool m_headerWritten = false;
    bool m_removeIfUnused = false;
    bool m_startsEmpty = true;     // nothing was in the file when it was opened
    bool m_folderSynced = false;   // the folder entry of a journal begun here is on the disk
    std::size_t m_changes = 0;
};

struct RepairOptions;
// Sets options.beforeWrite, commitBeforeWrites and afterWrite so that every
// change of the run is journalled in writer: change lines on the disk before
// their files are written, after lines behind them.
void AttachJournal(RepairOptions& options, JournalWriter& writer);

// The folder of the dialog's run journals: $XDG_STATE_HOME/tagfix (default
// ~/.local/state/tagfix) on Linux, %LOCALAPPDATA%\tagfix on Windows.
// Created (0700) when asked. Empty where there is none.
std::string RunJournalFolder(bool create);
// A new journal path in RunJournalFolder for one run, named by its time so
// that names sort as runs do; removes the oldest run journals there so that
// with the new one kKeptRunJournals are kept. Empty where the folder cannot
// be had.
constexpr std::size_t kKeptRunJournals = 20;
std::string NewRunJournalPath();
// The run journals in RunJournalFolder, newest first (full paths).
std::vector<std::string> ListRunJournals();
