#include "CodePage.h"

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

// One iconv conversion; fallback '?' where a character cannot be converted
// (returns false then, so callers can tell valid input from mended).
bool Convert(std::string_view in, const char* from, const char* to, std::string& out) {
    out.clear();
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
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
        const std::size_t skip = srcLeft < unit ? srcLeft : unit;
        src += skip;
        srcLeft -= skip;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(chunk, static_cast<std::size_t>(dst - chunk));
    ::iconv_close(cd);
    return clean;
}

}  // namespace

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
    Convert(utf8, "UTF-8", "UTF-16LE", bytes);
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
    Convert(bytes, "UTF-16LE", GetSystemCodePage().c_str(), out);
    return out;
}

std::string ConvertCharset(std::string_view bytes, const char* from, const char* to) {
    std::string out;
    Convert(bytes, from, to, out);
    return out;
}

bool IsValidIn(std::string_view bytes, const char* charset) {
    std::string out;
    return Convert(bytes, charset, "UTF-8", out);
}
