#include "Journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/FileException.h"
#include "repair/Repair.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
constexpr char kChangeTag[] = "change";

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
        if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// seconds.nanoseconds, the seconds possibly negative (a time before 1970).
std::optional<struct timespec> Time(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9) return std::nullopt;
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
        const std::string prefix = i == 0 ? "" : "crc-";
        line += " " + prefix + "offset=" + std::to_string(r.offset) + " " + prefix + "old=" + Hex(r.oldBytes) + " " +
                prefix + "new=" + Hex(r.newBytes);
    }
    return line;
}

ParsedJournalLine ParseJournalLine(const std::string& rawLine) {
    ParsedJournalLine parsed;
    std::string line = rawLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return parsed;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t stop = space == std::string::npos ? line.size() : space;
        if (stop > start) fields.push_back(line.substr(start, stop - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (fields.empty() || fields[0] != kChangeTag) {
        parsed.error = "not a journal line";
        return parsed;
    }
    std::optional<std::string> path, offset, oldHex, newHex, crcOffset, crcOld, crcNew;
    std::optional<std::uint64_t> size;
    std::optional<struct timespec> modified;
    bool bad = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::size_t eq = fields[i].find('=');
        if (eq == std::string::npos) {
            bad = true;
            continue;
        }
        const std::string key = fields[i].substr(0, eq), value = fields[i].substr(eq + 1);
        if (key == "path") {
            path = UnescapeJournalPath(value);
            bad |= !path;
        } else if (key == "size") {
            size = Unsigned(value);
            bad |= !size;
        } else if (key == "mtime") {
            modified = Time(value);
            bad |= !modified;
        } else if (key == "offset") offset = value;
        else if (key == "old") oldHex = value;
        else if (key == "new") newHex = value;
        else if (key == "crc-offset") crcOffset = value;
        else if (key == "crc-old") crcOld = value;
        else if (key == "crc-new") crcNew = value;
    }
    const auto region = [&bad](const std::optional<std::string>& at, const std::optional<std::string>& o,
                               const std::optional<std::string>& n) {
        JournalRegion r;
        const auto off = at ? Unsigned(*at) : std::nullopt;
        const auto ob = o ? Unhex(*o) : std::nullopt;
        const auto nb = n ? Unhex(*n) : std::nullopt;
        if (!off || !ob || !nb || ob->size() != nb->size()) {
            bad = true;
            return r;
        }
        r.offset = *off;
        r.oldBytes = *ob;
        r.newBytes = *nb;
        return r;
    };
    JournalEntry entry;
    entry.regions.push_back(region(offset, oldHex, newHex));
    if (crcOffset || crcOld || crcNew) entry.regions.push_back(region(crcOffset, crcOld, crcNew));
    if (bad || !path || path->empty() || !size || !modified) {
        parsed.error = "a change line with missing or malformed fields";
        return parsed;
    }
    entry.path = *path;
    entry.size = *size;
    entry.modified = *modified;
    parsed.entry = std::move(entry);
    return parsed;
}

JournalEntry JournalEntryFor(const FileRepairResult& change) {
    JournalEntry entry;
    entry.path = change.path.GetString();
    entry.size = change.fileSize;
    entry.modified = change.modifiedBefore;
    entry.regions.push_back({change.idOffset, {'T', 'D', 'R', 'C'}, {'T', 'Y', 'E', 'R'}});
    if (change.crcUpdated)
        entry.regions.push_back({change.crcOffset, std::vector<std::uint8_t>(change.oldCrc, change.oldCrc + 4),
                                 std::vector<std::uint8_t>(change.newCrc, change.newCrc + 4)});
    return entry;
}

JournalWriter::~JournalWriter() {
    if (m_file) std::fclose(m_file);
}

bool JournalWriter::Open(const std::string& path, std::string header) {
    m_file = std::fopen(path.c_str(), "ae");
    if (!m_file) return false;
    m_path = path;
    m_header = std::move(header);
    return true;
}

void JournalWriter::Put(const std::string& line) {
    if (std::fputs(line.c_str(), m_file) < 0 || std::fputc('\n', m_file) == EOF || std::fflush(m_file) != 0)
        ThrowFileException(CString(m_path), errno ? errno : EIO);
}

void JournalWriter::Append(const JournalEntry& entry) {
    if (!m_file) ThrowFileException(CString(m_path), EBADF);
    errno = 0;
    if (!m_headerWritten) {
        Put(m_header);
        m_headerWritten = true;
    }
    Put(FormatJournalLine(entry));
}

void JournalWriter::Close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0) ThrowFileException(CString(m_path), errno);
}
