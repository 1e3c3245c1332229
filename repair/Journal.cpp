/*
 * Writes, reads and lists the text journals that record file changes. FormatJournalLine and
 * FormatJournalAfterLine turn an entry into a line, and ParseJournalLine turns a line back into an
 * entry or an error text. JournalWriter expects Open, then Append for each change of a batch,
 * Commit, AppendAfter and at last Close; AttachJournal hooks the middle steps to a repair run. Its
 * lines reach the file through Put, which cuts a partly written one off again. The functions at
 * the end name, prune and list the journals kept one per run.
 */
#include "Journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <ctime>

#include "platform/FileException.h"
#include "platform/FileFind.h"
#include "platform/Messages.h"
#include "platform/StateFile.h"
#include "platform/System.h"
#include "repair/Repair.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kChangeTag[] = "change";
constexpr char kAfterTag[] = "after";

// A space would split a field, a newline would end the line and a '%' starts an escape, so these
// cannot stand as they are. Bytes from 0x80 up pass unchanged, and so does '=', since the parser
// splits a field at its first one.
bool NeedsEscape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
    }
    return out;
}

// Two digits make one byte, high half first: "54445243" gives 0x54 0x44 0x52 0x43, the bytes of
// "TDRC". Empty text and an odd number of digits are refused.
std::optional<std::vector<std::uint8_t>> Unhex(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Decimal digits only, within 64 bits.
std::optional<std::uint64_t> Unsigned(const std::string& text) {
    // 20 digits are enough for the largest 64-bit value; what still overflows at that length is
    // caught in the loop.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap. With v at 1844674407370955161 a last
        // digit of 5 just fits, giving UINT64_MAX, while 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// seconds.nanoseconds, the seconds possibly negative (a time before 1970).
std::optional<struct timespec> Time(const std::string& text) {
    const std::size_t dot = text.find('.');
    // Exactly nine digits must follow the dot, as FormatTime writes them: "1.5" is refused rather
    // than read as five nanoseconds.
    if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
    const bool negative = !text.empty() && text[0] == '-';
    const auto sec = Unsigned(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)));
    const auto nsec = Unsigned(text.substr(dot + 1));
    // With the seconds held to INT64_MAX, the negation below cannot overflow.
    if (!sec || !nsec || *sec > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    struct timespec t {};
    // The sign belongs to the seconds alone and the nanoseconds count forward from there:
    // "-1.500000000" is half a second before 1970. FormatTime prints the two fields in the same
    // way, so a time comes back as it was written.
    t.tv_sec = static_cast<time_t>(negative ? -static_cast<std::int64_t>(*sec) : static_cast<std::int64_t>(*sec));
    t.tv_nsec = static_cast<long>(*nsec);
    return t;
}

std::string FormatTime(const struct timespec& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%09ld", static_cast<std::int64_t>(t.tv_sec), t.tv_nsec);
    return buf;
}

}  // namespace

std::string EscapeJournalPath(const std::string& path) {
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsEscape(c)) {
            out += '%';
            out += kUpperHexDigits[c >> 4];
            out += kUpperHexDigits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> UnescapeJournalPath(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: with "%2" at the very end, i + 2 equals the size
        // and the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

// The result has no newline; Append adds it. Optional parts of the entry are left out rather than
// written empty, since the parser refuses an empty number or hex value. The after values are not
// looked at here.
std::string FormatJournalLine(const JournalEntry& entry) {
    std::string line = std::string(kChangeTag) + " path=" + EscapeJournalPath(entry.path) +
                       " size=" + std::to_string(entry.size) + " mtime=" + FormatTime(entry.modified);
    if (entry.file)
        line += " dev=" + std::to_string(entry.file->device) + " ino=" + std::to_string(entry.file->inode);
    if (entry.tagHeader) line += " tag=" + Hex(*entry.tagHeader);
    for (std::size_t i = 0; i < entry.regions.size(); ++i) {
        const JournalRegion& r = entry.regions[i];
        // The first region has the plain keys and a later one the "crc-" keys. A third region
        // would repeat those keys, and ParseJournalLine refuses a key given twice, so an entry may
        // hold two at most.
        const std::string prefix = i == 0 ? "" : "crc-";
        line += " " + prefix + "offset=" + std::to_string(r.offset) + " " + prefix + "old=" + Hex(r.oldBytes) + " " +
                prefix + "new=" + Hex(r.newBytes);
    }
    return line;
}

std::string FormatJournalAfterLine(const JournalEntry& entry) {
    // An entry without after values is written with size 0 and time 0.000000000, not refused; the
    // caller has to see that they are set.
    const JournalAfter after = entry.after.value_or(JournalAfter{});
    std::string line = std::string(kAfterTag) + " path=" + EscapeJournalPath(entry.path) +
                       " size=" + std::to_string(after.size) + " mtime=" + FormatTime(after.modified);
    if (after.changed) line += " ctime=" + FormatTime(*after.changed);
    return line;
}

// Checks the form of the whole line first, then each value, and hands out an entry once everything
// has passed. An undo can therefore rely on a returned entry having the required fields and
// regions that lie inside the recorded size. Where a check fails, error is set and entry stays
// empty.
ParsedJournalLine ParseJournalLine(const std::string& rawLine) {
    ParsedJournalLine parsed;
    std::string line = rawLine;
    // A journal saved with Windows line ends still reads: the '\r' would otherwise become part of
    // the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return parsed;
    // Returns a copy of parsed with the reason in it, so each check below can end the parse in one
    // statement.
    const auto fail = [&parsed](std::string why) {
        parsed.error = std::move(why);
        return parsed;
    };
    if (line.size() > kMaxJournalLine) return fail(TrFormat("a line longer than %zu bytes", kMaxJournalLine));
    if (line.find('\0') != std::string::npos) return fail(Tr("a NUL byte in the line"));
    std::vector<std::string> fields;
    for (std::size_t start = 0; start <= line.size();) {
        // With no further space, find gives npos and min turns it into the end of the line; start
        // then moves past the end and the loop stops. Runs of spaces yield no empty fields.
        const std::size_t space = std::min(line.find(' ', start), line.size());
        if (space > start) fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    if (fields.empty() || (fields[0] != kChangeTag && fields[0] != kAfterTag)) return fail(Tr("not a journal line"));
    parsed.isAfter = fields[0] == kAfterTag;
    // An after line has its own, shorter list, so a key such as "old" in it is refused as unknown.
    // The values found are kept in a second vector at the same index as their key.
    const std::vector<std::string> known =
        parsed.isAfter ? std::vector<std::string>{"path", "size", "mtime", "ctime"}
                       : std::vector<std::string>{"path", "size", "mtime", "dev", "ino", "tag", "offset", "old",
                                                  "new", "crc-offset", "crc-old", "crc-new"};
    std::vector<std::optional<std::string>> values(known.size());
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::size_t eq = fields[i].find('=');
        // Without a '=', eq is npos and key becomes the whole field, which the message below then
        // shows.
        const std::string key = fields[i].substr(0, eq);
        if (eq == std::string::npos) return fail(TrFormat("a field without '=': '%s'", key.c_str()));
        const auto at = std::find(known.begin(), known.end(), key);
        if (at == known.end()) return fail(TrFormat("unknown key '%s'", key.c_str()));
        auto& value = values[static_cast<std::size_t>(at - known.begin())];
        if (value) return fail(TrFormat("key '%s' given twice", key.c_str()));
        value = fields[i].substr(eq + 1);
    }
    // The key has to be in the known list of this kind of line, since find would otherwise give an
    // index past the end of values. That is why "ctime" is asked for in the after branch alone,
    // and "dev" and the keys after it once that branch has returned.
    const auto value = [&](const char* key) -> const std::optional<std::string>& {
        return values[static_cast<std::size_t>(std::find(known.begin(), known.end(), key) - known.begin())];
    };
    for (const char* key : {"path", "size", "mtime"})
        if (!value(key)) return fail(TrFormat("key '%s' missing", key));
    JournalEntry entry;
    const auto path = UnescapeJournalPath(*value("path"));
    // xgettext:no-c-format
    if (!path) return fail(Tr("a path with a '%' not followed by two hex digits"));
    // The earlier test saw the raw line; a NUL written as %00 appears only once the path is
    // unescaped. It would cut the name short where the path is used as a C string.
    if (path->find('\0') != std::string::npos) return fail(Tr("a NUL byte in the path"));
    if (!IsAbsolutePath(*path)) return fail(Tr("a path that is not absolute"));
    if (!IsTrackName(CString(*path))) return fail(Tr("a path that does not name an .mp3 file"));
    entry.path = *path;
    const auto size = Unsigned(*value("size"));
    const auto modified = Time(*value("mtime"));
    // A file size is a signed 64-bit number to the system, so anything above INT64_MAX cannot be a
    // real one.
    if (!size || *size > static_cast<std::uint64_t>(INT64_MAX)) return fail(Tr("a malformed size"));
    if (!modified) return fail(Tr("a malformed mtime"));
    if (parsed.isAfter) {
        JournalAfter after{*size, *modified, std::nullopt};
        if (value("ctime")) {
            after.changed = Time(*value("ctime"));
            if (!after.changed) return fail(Tr("a malformed ctime"));
        }
        entry.after = after;
        parsed.entry = std::move(entry);
        return parsed;
    }
    entry.size = *size;
    entry.modified = *modified;
    // An inode number identifies a file only together with its device, so one without the other is
    // refused. With neither, entry.file stays empty.
    if (value("dev") || value("ino")) {
        if (!value("dev") || !value("ino")) return fail(Tr("keys 'dev' and 'ino' go together"));
        const auto device = Unsigned(*value("dev")), inode = Unsigned(*value("ino"));
        if (!device || !inode) return fail(Tr("a malformed dev or ino"));
        entry.file = JournalFileId{*device, *inode};
    }
    if (value("tag")) {
        entry.tagHeader = Unhex(*value("tag"));
        if (!entry.tagHeader || entry.tagHeader->size() != kJournalTagHeaderSize)
            return fail(Tr("'tag' must be ten bytes in hex"));
    }
    // The repair writes "TYER" over "TDRC", and where a CRC changes with
    // it, four other bytes: nothing else is ever put back.
    struct Region {
        const char *offset, *oldKey, *newKey;
        std::optional<std::vector<std::uint8_t>> oldWant, newWant;
    };
    // The region with wanted bytes is the one a change line must have; the CRC region may be
    // missing and its bytes are free. The order here is also the order in entry.regions, which
    // FormatJournalLine relies on when it picks the key prefix.
    const Region regions[] = {
        {"offset", "old", "new", std::vector<std::uint8_t>{'T', 'D', 'R', 'C'}, std::vector<std::uint8_t>{'T', 'Y', 'E', 'R'}},
        {"crc-offset", "crc-old", "crc-new", std::nullopt, std::nullopt},
    };
    for (const Region& r : regions) {
        const bool any = value(r.offset) || value(r.oldKey) || value(r.newKey);
        if (!any && r.oldWant) return fail(TrFormat("key '%s' missing", r.offset));
        if (!any) continue;
        if (!value(r.offset) || !value(r.oldKey) || !value(r.newKey))
            return fail(TrFormat("keys '%s', '%s' and '%s' go together", r.offset, r.oldKey, r.newKey));
        const auto off = Unsigned(*value(r.offset));
        const auto oldBytes = Unhex(*value(r.oldKey)), newBytes = Unhex(*value(r.newKey));
        if (!off) return fail(TrFormat("a malformed %s", r.offset));
        if (!oldBytes || !newBytes || oldBytes->size() != 4 || newBytes->size() != 4)
            return fail(TrFormat("'%s' and '%s' must be four bytes in hex", r.oldKey, r.newKey));
        if (*oldBytes == *newBytes) return fail(TrFormat("'%s' and '%s' are the same", r.oldKey, r.newKey));
        if (r.oldWant && (*oldBytes != *r.oldWant || *newBytes != *r.newWant))
            return fail(Tr("a change that is not \"TDRC\" to \"TYER\""));
        // The offset is compared first, so the subtraction cannot wrap below zero. In a file of
        // 4096 bytes offset 4092 is the last that passes; 4093 leaves 3 bytes and is refused.
        if (*off > entry.size || entry.size - *off < 4) return fail(TrFormat("'%s' beyond the file", r.offset));
        entry.regions.push_back({*off, *oldBytes, *newBytes});
    }
    parsed.entry = std::move(entry);
    return parsed;
}

// A line of exactly kMaxJournalLine bytes is kept whole; from the next byte on, bytes are read but
// dropped, so a huge line costs no memory and the following call starts at the next line. A file
// that ends right after a '\n' gives no extra empty line, because any is still false.
bool ReadJournalLine(std::FILE* file, std::string& line, bool& tooLong, bool* torn) {
    line.clear();
    tooLong = false;
    if (torn) *torn = false;
    bool any = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < kMaxJournalLine) line += static_cast<char>(c);
        else tooLong = true;
    }
    if (any && torn) *torn = true;
    return any;
}

std::FILE* OpenJournal(const std::string& path, bool forAppending, std::string& error) {
    std::FILE* file = OpenRegularStream(CString(path), forAppending);
    if (!file) {
        // Taken at once, before another call can change errno.
        const int why = errno;
        error = why == ELOOP ? Tr("a symbolic link, not followed") : why == EINVAL ? Tr("not a regular file") : SystemErrorText(why);
        return nullptr;
    }
    // A journal another user could have written says what an undo is to
    // write, and a run's lines added to one of theirs would be theirs to edit.
    const std::string notOwn = NotOwnFileReason(file);
    if (!notOwn.empty()) {
        std::fclose(file);
        error = TrFormat("not the user's own journal: %s", notOwn.c_str());
        return nullptr;
    }
    return file;
}

// Keeps the path as the walk gave it; JournalWriter::EntryFor makes it absolute. The after values
// are copied even when the file is not written yet, which does no harm, as the change line leaves
// them out.
JournalEntry JournalEntryFor(const FileRepairResult& change) {
    JournalEntry entry;
    entry.path = change.path.GetString();
    entry.size = change.fileSize;
    entry.modified = change.modifiedBefore;
    entry.file = JournalFileId{change.device, change.inode};
    entry.tagHeader = std::vector<std::uint8_t>(change.tagHeader, change.tagHeader + sizeof change.tagHeader);
    entry.after = JournalAfter{change.sizeAfter, change.modifiedAfter, change.changedAfter};
    entry.regions.push_back({change.idOffset, {'T', 'D', 'R', 'C'}, {'T', 'Y', 'E', 'R'}});
    if (change.crcUpdated)
        entry.regions.push_back({change.crcOffset, std::vector<std::uint8_t>(change.oldCrc, change.oldCrc + 4),
                                 std::vector<std::uint8_t>(change.newCrc, change.newCrc + 4)});
    return entry;
}

namespace {

// True where the file at path ends with a newline, or cannot be read to tell.
bool EndsWithNewline(const std::string& path) {
    std::string error;
    std::FILE* in = OpenJournal(path, false, error);
    if (!in) return true;
    // In an empty file the seek to one byte before the end fails, which counts as ending properly:
    // there is no torn line to mark.
    const bool ends = std::fseek(in, -1, SEEK_END) != 0 || std::fgetc(in) == '\n';
    std::fclose(in);
    return ends;
}

constexpr char kHeaderStart[] = "# ";
constexpr char kHeaderRun[] = " repair ";

// Gives an empty string when the time cannot be converted. The 32 bytes hold both formats used
// here, the longer being 20 characters, as in "2026-12-22T12:34:56Z".
std::string UtcStamp(std::time_t when, const char* format) {
    char stamp[32] = "";
    struct tm utc {};
#ifdef _WIN32
    if (gmtime_s(&utc, &when) == 0) std::strftime(stamp, sizeof stamp, format, &utc);
#else
    if (gmtime_r(&when, &utc)) std::strftime(stamp, sizeof stamp, format, &utc);
#endif
    return stamp;
}

}  // namespace

std::string FormatJournalHeader(const std::string& program, const std::string& folder) {
    return kHeaderStart + program + kHeaderRun + UtcStamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ") + " " +
           EscapeJournalPath(folder);
}

// Reads from the stream's current position to its end and leaves closing to the caller. Change
// lines are counted by their first word without being parsed, and only the first header that can
// be read sets time and folder.
JournalSummary SummariseJournal(std::FILE* file) {
    JournalSummary summary;
    std::string line;
    bool tooLong = false;
    bool headed = false;
    while (ReadJournalLine(file, line, tooLong)) {
        if (tooLong) continue;
        if (!headed && line.compare(0, 2, kHeaderStart) == 0) {
            // "# PROGRAM VERSION repair TIME FOLDER": the last two fields.
            const std::size_t run = line.rfind(kHeaderRun);
            if (run == std::string::npos) continue;
            const std::string rest = line.substr(run + std::strlen(kHeaderRun));
            const std::size_t space = rest.find(' ');
            if (space == std::string::npos) continue;
            summary.time = rest.substr(0, space);
            // A folder text with a broken escape is shown as it stands instead of being dropped.
            summary.folder = UnescapeJournalPath(rest.substr(space + 1)).value_or(rest.substr(space + 1));
            headed = true;
        } else if (line.compare(0, std::strlen(kChangeTag) + 1, std::string(kChangeTag) + " ") == 0) {
            ++summary.changes;
        }
    }
    return summary;
}

// Closes quietly: an error in closing is lost here and an unused journal is not removed. Close
// does both, so a run that ends normally has to call it.
JournalWriter::~JournalWriter() {
    if (m_file) std::fclose(m_file);
}

bool JournalWriter::Open(const std::string& path, const std::string& program, const std::string& folder,
                         bool removeIfUnused) {
    bool failed = false;
    // Resolved before the journal is opened, so a failure here leaves no new file behind.
    const CString absolute = AbsolutePath(CString(folder), &failed);
    if (failed) {
        m_error = TrFormat("the current folder: %s", SystemErrorText(errno).c_str());
        return false;
    }
    m_file = OpenJournal(path, true, m_error);
    if (!m_file) return false;
    std::uint64_t size = 0;
    if (!StreamSize(m_file, size)) {
        m_error = std::strerror(errno);
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    m_path = path;
    m_startsEmpty = size == 0;
    // A file that already held something is kept whatever the caller asked, so the lines of
    // earlier runs survive a run without changes.
    m_removeIfUnused = removeIfUnused && m_startsEmpty;
    m_walkFolder = folder;
    m_absoluteFolder = absolute.str();
    // Only prepared here and written with the first change, so a run that changes nothing adds
    // nothing to an existing journal.
    m_header = FormatJournalHeader(program, m_absoluteFolder);
    // A line an earlier run left torn (a crash mid-line) is ended here and
    // marked, so that this run's header starts a line of its own and an undo
    // knows the line above for a torn one.
    if (!m_startsEmpty && !EndsWithNewline(path)) m_header = "\n" + std::string(kTornMark) + "\n" + m_header;
    return true;
}

bool IsTornMark(const std::string& line) { return line == kTornMark; }

// Swaps the walk's folder text for the absolute one: with "music" standing for "/home/u/music",
// the path "music/a.mp3" becomes "/home/u/music/a.mp3". Both lines of a change pass through here,
// so they name the same path.
JournalEntry JournalWriter::EntryFor(const FileRepairResult& change) const {
    JournalEntry entry = JournalEntryFor(change);
    // Every path of the walk begins with the folder's text.
    if (entry.path.compare(0, m_walkFolder.size(), m_walkFolder) == 0)
        entry.path = m_absoluteFolder + entry.path.substr(m_walkFolder.size());
    else
        entry.path = AbsolutePath(CString(entry.path)).str();
    return entry;
}

namespace {
// Shared by every writer in the process and not guarded by a lock.
bool g_failWrites = false;
std::uint64_t g_bytesTaken = 0;
int g_writeError = 0;
}  // namespace

void JournalWriter::InjectWriteFailure(std::uint64_t bytesTaken, int errorNumber) {
    g_failWrites = errorNumber != 0;
    g_bytesTaken = bytesTaken;
    g_writeError = errorNumber;
}

// Writes the text whole or throws. The size is taken beforehand because it is the length to cut
// back to; where it cannot be had, nothing is cut.
void JournalWriter::Put(const std::string& lines) {
    if (!m_file) ThrowFileException(CString(m_path), EBADF);
    std::uint64_t before = 0;
    const bool sized = StreamSize(m_file, before);
    // Cleared so that an error left by some earlier call is not reported as the reason; if the
    // write sets none, EIO stands in.
    errno = 0;
    std::size_t count = lines.size();
    if (g_failWrites && g_bytesTaken < count) count = static_cast<std::size_t>(g_bytesTaken);
    const bool whole = WriteThrough(m_file, lines.data(), count);
    if (g_failWrites) {
        // count was capped at g_bytesTaken, so this cannot wrap. With 10 bytes allowed and a line
        // of 100, the first 10 are written, none remain and the next Put fails at its first byte.
        g_bytesTaken -= count;
        if (count < lines.size()) errno = g_writeError;
    }
    if (whole && count == lines.size()) return;
    // Kept before the truncation, which may change errno.
    const int error = errno ? errno : EIO;
    // Part of a line may have reached the file (a full disk): taken back,
    // so that the journal ends with its last whole line. Nothing of it is
    // left in a buffer to follow later.
    if (sized) TruncateStream(m_file, before);
    ThrowFileException(CString(m_path), error);
}

void JournalWriter::Append(const JournalEntry& entry) {
    std::string lines;
    // The header goes out in the same Put as the first change line. If that fails both are taken
    // back, and since m_headerWritten is set only after Put returns, the next Append tries the
    // header again.
    if (!m_headerWritten) lines = m_header + "\n";
    lines += FormatJournalLine(entry) + "\n";
    Put(lines);
    m_headerWritten = true;
    ++m_changes;
}

// Has to return before any file of the batch is written; where the sync fails it throws, and the
// caller must then leave those files alone.
void JournalWriter::Commit() {
    if (!m_file) ThrowFileException(CString(m_path), EBADF);
    if (!SyncStream(m_file)) ThrowFileException(CString(m_path), errno ? errno : EIO);
    // A journal this run began holds nothing after a crash unless its folder
    // entry is on the disk too: once, with the first lines.
    if (m_startsEmpty && !m_folderSynced) {
        if (!SyncFolderOf(CString(m_path))) ThrowFileException(CString(m_path), errno ? errno : EIO);
        m_folderSynced = true;
    }
}

// Neither counted in m_changes nor synced by itself: the line gets to the disk with a later Commit
// or when the system writes it out.
void JournalWriter::AppendAfter(const JournalEntry& entry) { Put(FormatJournalAfterLine(entry) + "\n"); }

void JournalWriter::Close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    // Cleared before anything can throw, so the destructor does not close the stream a second time
    // and another Close does nothing.
    m_file = nullptr;
    const bool closed = std::fclose(file) == 0;
    // Saved before RemoveFile, which may change errno. The removal comes after fclose because
    // Windows does not normally delete a file that is still open.
    const int error = errno;
    if (m_removeIfUnused && m_changes == 0) RemoveFile(CString(m_path));
    if (!closed) ThrowFileException(CString(m_path), error);
}

void AttachJournal(RepairOptions& options, JournalWriter& writer) {
    // The three functions hold a reference to writer, so it must outlive every use of options. An
    // exception from the writer passes through them to the repair.
    options.beforeWrite = [&writer](const FileRepairResult& change) { writer.Append(writer.EntryFor(change)); };
    // One sync for the change lines of a batch, before any of its files is written.
    options.commitBeforeWrites = [&writer] { writer.Commit(); };
    // The size and time right after the write, which an undo asks of the file.
    options.afterWrite = [&writer](const FileRepairResult& change) { writer.AppendAfter(writer.EntryFor(change)); };
}

namespace {

constexpr char kRunJournalEnd[] = ".journal";

// "20261225T134500.123456789Z-4242.journal": the run's time first, so that
// names sort as runs do.
bool IsRunJournalName(const std::string& name) {
    const std::size_t end = std::strlen(kRunJournalEnd);
    // The 15 characters of date and time, at least one more and the ending make up the shortest
    // name allowed. What stands between is not checked. Files with other names are neither listed
    // nor removed.
    if (name.size() < 16 + end || name.compare(name.size() - end, end, kRunJournalEnd) != 0) return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i == 8 ? name[i] != 'T' : (name[i] < '0' || name[i] > '9')) return false;
    return true;
}

// The run journals of the folder, oldest first.
std::vector<CString> RunJournalNames(CFolder& folder) {
    std::vector<CFolder::Entry> entries;
    std::vector<CString> names;
    if (!folder.List(entries)) return names;
    for (const CFolder::Entry& e : entries)
        if (e.kind == CFolder::Kind::File && IsRunJournalName(e.name.str())) names.push_back(e.name);
    // The date and time have a fixed width with leading zeros, so comparing the names as text puts
    // them in order of time.
    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return a.str() < b.str(); });
    return names;
}

}  // namespace

std::string RunJournalFolder(bool create) { return StateFolder("tagfix", create); }

// Gives a path and does not create the file; that happens when the journal is opened for
// appending.
std::string NewRunJournalPath() {
    const std::string path = RunJournalFolder(true);
    CFolder folder;
    if (path.empty() || !folder.Open(CString(path))) return {};
    std::vector<CString> names = RunJournalNames(folder);
    // Stops at kKeptRunJournals - 1 files to leave room for the new one: of 25 names the first 6
    // go and 19 stay, and of 19 none goes. Adding to i avoids subtracting from a size that may be
    // smaller than 20.
    for (std::size_t i = 0; i + kKeptRunJournals <= names.size(); ++i) RemoveFile(folder.PathOf(names[i]));
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    char name[64];
    // The nanoseconds are padded to nine digits so that names within one second still sort by
    // time, and the process id keeps two programs started at the same instant apart.
    std::snprintf(name, sizeof name, "%s.%09lldZ-%ld%s",
                  UtcStamp(static_cast<std::time_t>(seconds.count()), "%Y%m%dT%H%M%S").c_str(),
                  static_cast<long long>(nanoseconds.count()), static_cast<long>(CurrentProcessId()), kRunJournalEnd);
    return folder.PathOf(CString(name)).str();
}

std::vector<std::string> ListRunJournals() {
    std::vector<std::string> paths;
    // Asked without creating, so that merely looking for journals leaves no folder behind; a
    // missing folder gives an empty list.
    const std::string path = RunJournalFolder(false);
    CFolder folder;
    if (path.empty() || !folder.Open(CString(path))) return paths;
    const std::vector<CString> names = RunJournalNames(folder);
    for (auto it = names.rbegin(); it != names.rend(); ++it) paths.push_back(folder.PathOf(*it).str());
    return paths;
}
