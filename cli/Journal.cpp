/*
 * Writes and reads a line-based text journal of byte changes made to track files. JournalEntryFor
 * turns a repair result into an entry; FormatJournalLine and FormatJournalAfterLine turn that into
 * a change line (the state before and the bytes replaced) and an after line (size and time
 * afterwards), which JournalWriter appends. In the other direction ReadJournalLine fetches a line
 * and ParseJournalLine checks it strictly and rebuilds the entry. A writer is opened first, and
 * Append comes before AppendAfter, because only Append writes the header. The escape, hex and time
 * helpers come in pairs that must stay inverse.
 */
#include "Journal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/FileException.h"
#include "platform/System.h"
#include "repair/Repair.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kChangeTag[] = "change";
constexpr char kAfterTag[] = "after";

// Space separates fields and a newline ends the line, so neither may stand raw in a path; '%' is
// escaped to keep the escaping reversible. '=' can stay, since the parser splits a field at its
// first '='. Bytes from 0x80 up pass unchanged.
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

// Two digits make one byte, so "54594552" gives "TYER". Empty text, an odd length or a character
// that is no hex digit gives nullopt.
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
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161 a last digit 5
        // gives exactly UINT64_MAX and passes; with 6 the limit drops to 1844674407370955160 and
        // the number is refused.
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// seconds.nanoseconds, the seconds possibly negative (a time before 1970).
std::optional<struct timespec> Time(const std::string& text) {
    const std::size_t dot = text.find('.');
    // Exactly nine digits must follow the dot: a shorter fraction such as ".5" would otherwise be
    // read as 5 ns instead of half a second.
    if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
    // The sign belongs to the seconds alone; the nanoseconds count forward from there.
    // "-1.500000000" becomes tv_sec -1 and tv_nsec 500000000, half a second before 1970.
    const bool negative = !text.empty() && text[0] == '-';
    const auto sec = Unsigned(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)));
    const auto nsec = Unsigned(text.substr(dot + 1));
    if (!sec || !nsec || *sec > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(negative ? -static_cast<std::int64_t>(*sec) : static_cast<std::int64_t>(*sec));
    t.tv_nsec = static_cast<long>(*nsec);
    return t;
}

std::string FormatTime(const struct timespec& t) {
    char buf[48];
    // Zero padding to nine digits is what Time() insists on when it reads the value back.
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
        // Two characters must remain after the '%': "a%4" has size 3 with '%' at 1, so 1 + 2 >= 3
        // refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

std::string FormatJournalLine(const JournalEntry& entry) {
    std::string line = std::string(kChangeTag) + " path=" + EscapeJournalPath(entry.path) +
                       " size=" + std::to_string(entry.size) + " mtime=" + FormatTime(entry.modified);
    for (std::size_t i = 0; i < entry.regions.size(); ++i) {
        const JournalRegion& r = entry.regions[i];
        // A region's position decides its keys: the first is the frame ID, the second the CRC. A
        // third would repeat the crc- keys, which the parser refuses as given twice.
        const std::string prefix = i == 0 ? "" : "crc-";
        line += " " + prefix + "offset=" + std::to_string(r.offset) + " " + prefix + "old=" + Hex(r.oldBytes) + " " +
                prefix + "new=" + Hex(r.newBytes);
    }
    return line;
}

std::string FormatJournalAfterLine(const JournalEntry& entry) {
    const JournalAfter after = entry.after.value_or(JournalAfter{});
    return std::string(kAfterTag) + " path=" + EscapeJournalPath(entry.path) + " size=" + std::to_string(after.size) +
           " mtime=" + FormatTime(after.modified);
}

ParsedJournalLine ParseJournalLine(const std::string& rawLine) {
    ParsedJournalLine parsed;
    std::string line = rawLine;
    // Lets a journal saved with CRLF line ends still parse. Blank lines and '#' lines then return
    // with neither an entry nor an error set.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return parsed;
    // The entry is moved into the result only once all checks have passed, so a failed parse
    // carries an error and no entry, though isAfter may already be set.
    const auto fail = [&parsed](std::string why) {
        parsed.error = std::move(why);
        return parsed;
    };
    if (line.size() > kMaxJournalLine) return fail("a line longer than " + std::to_string(kMaxJournalLine) + " bytes");
    if (line.find('\0') != std::string::npos) return fail("a NUL byte in the line");
    std::vector<std::string> fields;
    for (std::size_t start = 0; start <= line.size();) {
        // At the last field find gives npos, which min turns into the line's size; start then
        // moves past it and ends the loop. Runs of spaces yield no empty fields.
        const std::size_t space = std::min(line.find(' ', start), line.size());
        if (space > start) fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    if (fields.empty() || (fields[0] != kChangeTag && fields[0] != kAfterTag)) return fail("not a journal line");
    parsed.isAfter = fields[0] == kAfterTag;
    // The line's tag selects the keys it may hold, so an after line with an offset fails as an
    // unknown key. The values below are stored at the same index as their key here.
    const std::vector<std::string> known =
        parsed.isAfter ? std::vector<std::string>{"path", "size", "mtime"}
                       : std::vector<std::string>{"path", "size", "mtime", "offset", "old", "new", "crc-offset",
                                                  "crc-old", "crc-new"};
    std::vector<std::optional<std::string>> values(known.size());
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::size_t eq = fields[i].find('=');
        const std::string key = fields[i].substr(0, eq);
        if (eq == std::string::npos) return fail("a field without '=': '" + key + "'");
        const auto at = std::find(known.begin(), known.end(), key);
        if (at == known.end()) return fail("unknown key '" + key + "'");
        auto& value = values[static_cast<std::size_t>(at - known.begin())];
        if (value) return fail("key '" + key + "' given twice");
        value = fields[i].substr(eq + 1);
    }
    // The key must be one of those in known, or the index runs past the values. The region keys
    // are therefore looked up only after the after line has returned.
    const auto value = [&](const char* key) -> const std::optional<std::string>& {
        return values[static_cast<std::size_t>(std::find(known.begin(), known.end(), key) - known.begin())];
    };
    for (const char* key : {"path", "size", "mtime"})
        if (!value(key)) return fail(std::string("key '") + key + "' missing");
    JournalEntry entry;
    const auto path = UnescapeJournalPath(*value("path"));
    if (!path) return fail("a path with a '%' not followed by two hex digits");
    // The check on the raw line cannot see a NUL written as %00; it appears only once the path is
    // unescaped.
    if (path->find('\0') != std::string::npos) return fail("a NUL byte in the path");
    if (!IsAbsolutePath(*path)) return fail("a path that is not absolute");
    if (!IsTrackName(CString(*path))) return fail("a path that does not name an .mp3 file");
    entry.path = *path;
    const auto size = Unsigned(*value("size"));
    const auto modified = Time(*value("mtime"));
    if (!size || *size > static_cast<std::uint64_t>(INT64_MAX)) return fail("a malformed size");
    if (!modified) return fail("a malformed mtime");
    if (parsed.isAfter) {
        entry.after = JournalAfter{*size, *modified};
        parsed.entry = std::move(entry);
        return parsed;
    }
    entry.size = *size;
    entry.modified = *modified;
    // The repair writes "TYER" over "TDRC", and where a CRC changes with
    // it, four other bytes: nothing else is ever put back.
    struct Region {
        const char *offset, *oldKey, *newKey;
        // Where these are set, the region is mandatory and its bytes must match them exactly.
        // Where they are empty, the region may be absent and its four bytes may have any value.
        std::optional<std::vector<std::uint8_t>> oldWant, newWant;
    };
    const Region regions[] = {
        {"offset", "old", "new", std::vector<std::uint8_t>{'T', 'D', 'R', 'C'}, std::vector<std::uint8_t>{'T', 'Y', 'E', 'R'}},
        {"crc-offset", "crc-old", "crc-new", std::nullopt, std::nullopt},
    };
    for (const Region& r : regions) {
        const bool any = value(r.offset) || value(r.oldKey) || value(r.newKey);
        if (!any && r.oldWant) return fail("key 'offset' missing");
        if (!any) continue;
        if (!value(r.offset) || !value(r.oldKey) || !value(r.newKey))
            return fail(std::string("keys '") + r.offset + "', '" + r.oldKey + "' and '" + r.newKey +
                        "' go together");
        const auto off = Unsigned(*value(r.offset));
        const auto oldBytes = Unhex(*value(r.oldKey)), newBytes = Unhex(*value(r.newKey));
        if (!off) return fail(std::string("a malformed ") + r.offset);
        if (!oldBytes || !newBytes || oldBytes->size() != 4 || newBytes->size() != 4)
            return fail(std::string("'") + r.oldKey + "' and '" + r.newKey + "' must be four bytes in hex");
        if (*oldBytes == *newBytes) return fail(std::string("'") + r.oldKey + "' and '" + r.newKey + "' are the same");
        if (r.oldWant && (*oldBytes != *r.oldWant || *newBytes != *r.newWant))
            return fail("a change that is not \"TDRC\" to \"TYER\"");
        // Comparing the offset first keeps the unsigned subtraction from wrapping. With a size of
        // 100, offset 96 leaves four bytes and passes, while 97 leaves three and is refused.
        if (*off > entry.size || entry.size - *off < 4) return fail(std::string("'") + r.offset + "' beyond the file");
        entry.regions.push_back({*off, *oldBytes, *newBytes});
    }
    parsed.entry = std::move(entry);
    return parsed;
}

// Returns false only when nothing at all could be read, so a last line without a newline still
// counts. An overlong line is consumed to its end but stored cut to kMaxJournalLine bytes, a
// length ParseJournalLine accepts: callers must look at tooLong before parsing.
bool ReadJournalLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (int c; (c = std::getc(file)) != EOF;) {
        any = true;
        if (c == '\n') return true;
        if (line.size() < kMaxJournalLine) line += static_cast<char>(c);
        else tooLong = true;
    }
    return any;
}

std::FILE* OpenJournal(const std::string& path, bool forAppending) {
    return OpenRegularStream(CString(path), forAppending);
}

const char* JournalOpenError(int error) {
    if (error == ELOOP) return "a symbolic link, not followed";
    if (error == EINVAL) return "not a regular file";
    return std::strerror(error);
}

// The entry's size and time are those before the change, and after holds the later ones. The ID
// region must be pushed first, as the formatter names regions by position.
JournalEntry JournalEntryFor(const FileRepairResult& change) {
    JournalEntry entry;
    entry.path = change.path.GetString();
    entry.size = change.fileSize;
    entry.modified = change.modifiedBefore;
    entry.after = JournalAfter{change.sizeAfter, change.modifiedAfter};
    entry.regions.push_back({change.idOffset, {'T', 'D', 'R', 'C'}, {'T', 'Y', 'E', 'R'}});
    if (change.crcUpdated)
        entry.regions.push_back({change.crcOffset, std::vector<std::uint8_t>(change.oldCrc, change.oldCrc + 4),
                                 std::vector<std::uint8_t>(change.newCrc, change.newCrc + 4)});
    return entry;
}

// Closes without reporting a failure, since a destructor must not throw; call Close() to learn of
// one.
JournalWriter::~JournalWriter() {
    if (m_file) std::fclose(m_file);
}

bool JournalWriter::Open(const std::string& path, std::string header) {
    m_file = OpenJournal(path, true);
    if (!m_file) return false;
    m_path = path;
    m_header = std::move(header);
    return true;
}

void JournalWriter::Put(const std::string& line) {
    // Flushing per line means the line has left the process's buffer when Put returns, so it
    // survives the program ending abruptly. The callers zero errno first, so a failure that sets
    // none is reported as EIO rather than with a stale code.
    if (std::fputs(line.c_str(), m_file) < 0 || std::fputc('\n', m_file) == EOF || std::fflush(m_file) != 0)
        ThrowFileException(CString(m_path), errno ? errno : EIO);
}

void JournalWriter::Append(const JournalEntry& entry) {
    if (!m_file) ThrowFileException(CString(m_path), EBADF);
    errno = 0;
    // The header waits for the first change, so a run that changes nothing adds nothing to the
    // journal. The flag is set only after Put succeeds; if Put throws, the next Append tries the
    // header again.
    if (!m_headerWritten) {
        Put(m_header);
        m_headerWritten = true;
    }
    Put(FormatJournalLine(entry));
}

void JournalWriter::AppendAfter(const JournalEntry& entry) {
    if (!m_file) ThrowFileException(CString(m_path), EBADF);
    errno = 0;
    Put(FormatJournalAfterLine(entry));
}

void JournalWriter::Close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    // Cleared before fclose, which ends the stream even when it fails: the destructor, or a second
    // Close(), must not close it again after the throw.
    m_file = nullptr;
    if (std::fclose(file) != 0) ThrowFileException(CString(m_path), errno);
}
