#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

namespace {

std::string& CodePageSetting() {
    static std::string name;
    return name;
}

// The width of the input unit skipped after an undecodable sequence.
std::size_t UnitOf(const char* from) {
    if (std::strncmp(from, "UTF-16", 6) == 0 || std::strncmp(from, "UCS-2", 5) == 0) return 2;
    if (std::strncmp(from, "UTF-32", 6) == 0) return 4;
    return 1;
}

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Conversion descriptors, opened once per pair of charsets and kept: opening
// one looks the pair up in glibc's module tables, which costs far more than
// converting a tag's few words. A load converts between two or three pairs,
// so a handful of entries serves every file of a run; the least recently
// used one makes way for a new pair. Closed when the thread ends.
class DescriptorCache {
public:
    DescriptorCache() = default;
    DescriptorCache(const DescriptorCache&) = delete;
    DescriptorCache& operator=(const DescriptorCache&) = delete;
    ~DescriptorCache() {
        for (Entry& e : m_entries)
            if (e.cd != kNoDescriptor) ::iconv_close(e.cd);
    }

    // A descriptor in its initial shift state, or kNoDescriptor for a pair
    // iconv does not know (not kept: such a name is a caller's mistake).
    iconv_t Get(const char* from, const char* to) {
        ++m_clock;
        Entry* victim = &m_entries[0];
        for (Entry& e : m_entries) {
            if (e.cd != kNoDescriptor && e.from == from && e.to == to) {
                e.used = m_clock;
                ::iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
            if (e.used < victim->used) victim = &e;
        }
        const iconv_t cd = ::iconv_open(to, from);
        if (cd == kNoDescriptor) return cd;
        if (victim->cd != kNoDescriptor) ::iconv_close(victim->cd);
        *victim = Entry{from, to, cd, m_clock};
        return cd;
    }

private:
    struct Entry {
        std::string from, to;
        iconv_t cd = kNoDescriptor;
        unsigned long used = 0;
    };
    Entry m_entries[6];
    unsigned long m_clock = 0;
};

// A high surrogate followed by a low one at p, in UTF-16 of from's byte order.
bool IsSurrogatePair(const char* p, const char* from) {
    const bool big = std::strstr(from, "BE") != nullptr;
    const auto unitAt = [&](std::size_t at) {
        const unsigned a = static_cast<unsigned char>(p[at]), b = static_cast<unsigned char>(p[at + 1]);
        return big ? (a << 8 | b) : (b << 8 | a);
    };
    return unitAt(0) >= 0xD800 && unitAt(0) <= 0xDBFF && unitAt(2) >= 0xDC00 && unitAt(2) <= 0xDFFF;
}
}  // namespace

// One iconv conversion; fallback '?' where a character cannot be converted
// (returns false then, so callers can tell valid input from mended).
bool ConvertText(std::string_view in, const char* from, const char* to, std::string& out) {
    out.clear();
    thread_local DescriptorCache cache;
    iconv_t cd = cache.Get(from, to);
    if (cd == kNoDescriptor) {
        out.assign(in);  // an unknown charset: the bytes as they stand
        return false;
    }
    bool clean = true;
    const std::size_t unit = UnitOf(from);
    // The default character, in the target's own encoding.
    std::string fallback = "?";
    if (UnitOf(to) == 2) fallback = std::strstr(to, "BE") ? std::string("\0?", 2) : std::string("?\0", 2);
    else if (UnitOf(to) == 4) fallback = std::strstr(to, "BE") ? std::string("\0\0\0?", 4) : std::string("?\0\0\0", 4);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char chunk[1024];
    while (srcLeft > 0) {
        char* dst = chunk;
        std::size_t dstLeft = sizeof chunk;
        const std::size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, static_cast<std::size_t>(dst - chunk));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (unmappable or invalid) or EINVAL (cut off at the end).
        clean = false;
        out += fallback;
        std::size_t skip = srcLeft < unit ? srcLeft : unit;
        // A character beyond the Basic Multilingual Plane is two UTF-16
        // units: one character, one default byte.
        if (unit == 2 && srcLeft >= 4 && IsSurrogatePair(src, from)) skip = 4;
        src += skip;
        srcLeft -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    return clean;
}


const std::string& GetSystemCodePage() {
    std::string& name = CodePageSetting();
    if (name.empty()) {
        const char* codeset = ::nl_langinfo(CODESET);
        // The C locale says ANSI_X3.4-1968; its bytes are taken as UTF-8,
        // which is what file names and texts on such a system are in practice.
        name = (codeset && *codeset && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) ? codeset : "UTF-8";
    }
    return name;
}

void SetSystemCodePage(const std::string& charset) { CodePageSetting() = charset; }

bool SystemCodePageIsUtf8() {
    const std::string& cp = GetSystemCodePage();
    return cp == "UTF-8" || cp == "utf-8" || cp == "UTF8" || cp == "utf8";
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::string bytes;
    ConvertText(utf8, "UTF-8", "UTF-16LE", bytes);
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return units;
}

std::string Utf16ToMultiByte(std::u16string_view units) {
    std::string bytes(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    std::string out;
    ConvertText(bytes, "UTF-16LE", GetSystemCodePage().c_str(), out);
    return out;
}
