// The conversions over MultiByteToWideChar and WideCharToMultiByte. The
// system's multibyte code page is CP_ACP (the ANSI code page: 932 on a
// Japanese system) until a test sets another. Charset names are the ones
// the rest of the code uses on every system ("UTF-8", "CP932",
// "ISO-8859-1"...); a character the target cannot hold becomes '?'.
#include "platform/CodePage.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kUtf16Le = 1200;  // not a code page the two calls take: handled here
constexpr UINT kUtf16Be = 1201;
constexpr UINT kUnknown = 0xFFFFFFFF;

std::string& CodePageSetting() {
    static std::string name;
    return name;
}

std::string Upper(const char* name) {
    std::string s(name ? name : "");
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

UINT NumberAfter(const std::string& s, std::size_t prefix) {
    if (s.size() <= prefix) return kUnknown;
    char* end = nullptr;
    const unsigned long n = std::strtoul(s.c_str() + prefix, &end, 10);
    return (end && *end == '\0' && n > 0 && n < 65536) ? static_cast<UINT>(n) : kUnknown;
}

// The Windows code page a charset name stands for.
UINT CodePageOf(const char* charset) {
    const std::string s = Upper(charset);
    if (s == "UTF-8" || s == "UTF8") return CP_UTF8;
    if (s == "UTF-16LE" || s == "UCS-2LE") return kUtf16Le;
    if (s == "UTF-16BE" || s == "UCS-2BE") return kUtf16Be;
    if (s == "SHIFT_JIS" || s == "SHIFT-JIS" || s == "SJIS" || s == "MS932" || s == "WINDOWS-31J") return 932;
    if (s == "EUC-JP") return 20932;
    if (s == "ASCII" || s == "US-ASCII" || s == "ANSI_X3.4-1968") return 20127;
    if (s == "LATIN1" || s == "L1") return 28591;
    UINT cp = kUnknown;
    if (s.compare(0, 2, "CP") == 0) cp = NumberAfter(s, 2);
    else if (s.compare(0, 8, "WINDOWS-") == 0) cp = NumberAfter(s, 8);
    else if (s.compare(0, 9, "ISO-8859-") == 0) cp = NumberAfter(s, 9), cp = cp == kUnknown ? cp : 28590 + cp;
    else if (s.compare(0, 8, "ISO8859-") == 0) cp = NumberAfter(s, 8), cp = cp == kUnknown ? cp : 28590 + cp;
    if (cp == kUnknown || !::IsValidCodePage(cp)) return kUnknown;
    return cp;
}

// The code page the system's texts are in: CP_ACP unless a test set one.
UINT SystemCodePageId() {
    const std::string& set = CodePageSetting();
    if (set.empty()) return CP_ACP;
    const UINT cp = CodePageOf(set.c_str());
    return cp == kUnknown ? CP_ACP : cp;
}

// Bytes to UTF-16; false when some bytes were not valid text.
bool ToWide(std::string_view in, UINT cp, std::wstring& out) {
    out.clear();
    if (in.empty()) return true;
    if (cp == kUtf16Le || cp == kUtf16Be) {
        out.resize(in.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const unsigned a = static_cast<unsigned char>(in[2 * i]), b = static_cast<unsigned char>(in[2 * i + 1]);
            out[i] = static_cast<wchar_t>(cp == kUtf16Le ? (a | b << 8) : (a << 8 | b));
        }
        if (in.size() % 2 != 0) {
            out += L'?';
            return false;
        }
        return true;
    }
    const int size = static_cast<int>(in.size());
    // Once strictly, to tell valid input; where that fails, once more with
    // flags 0, which never stops at an invalid sequence.
    int units = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
    const bool clean = units > 0;
    const DWORD flags = clean ? MB_ERR_INVALID_CHARS : 0;
    if (!clean) units = ::MultiByteToWideChar(cp, 0, in.data(), size, nullptr, 0);
    out.resize(static_cast<std::size_t>(units));
    if (units > 0) ::MultiByteToWideChar(cp, flags, in.data(), size, out.data(), units);
    return clean;
}

// UTF-16 to bytes; false when some characters had no mapping.
bool FromWide(std::wstring_view in, UINT cp, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    if (cp == kUtf16Le || cp == kUtf16Be) {
        out.resize(in.size() * 2);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const unsigned u = static_cast<unsigned>(in[i]);
            out[2 * i] = static_cast<char>(cp == kUtf16Le ? u & 0xFF : u >> 8);
            out[2 * i + 1] = static_cast<char>(cp == kUtf16Le ? u >> 8 : u & 0xFF);
        }
        return true;
    }
    if (cp == CP_UTF8) {
        const int size = static_cast<int>(in.size());
        // UTF-8 takes no default character: a lone surrogate becomes U+FFFD.
        int bytes = ::WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, in.data(), size, nullptr, 0, nullptr, nullptr);
        const bool clean = bytes > 0;
        const DWORD flags = clean ? WC_ERR_INVALID_CHARS : 0;
        if (!clean) bytes = ::WideCharToMultiByte(cp, 0, in.data(), size, nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(bytes));
        if (bytes > 0) ::WideCharToMultiByte(cp, flags, in.data(), size, out.data(), bytes, nullptr, nullptr);
        return clean;
    }
    // Once for the length, once to convert; the system's default character
    // ('?') stands in for what the code page cannot hold. No "best fit":
    // flags 0 would turn U+00FF into 'y' and U+FF0F into '/', changing a
    // text rather than marking what it lost.
    // A character beyond the Basic Multilingual Plane (an emoji) is two
    // units, and would become two '?': it stands as one unit that no code
    // page holds, so that one character is one default byte, as with iconv.
    // GB18030 (54936) is the one code page that holds such characters.
    constexpr UINT kGb18030 = 54936;
    std::wstring single;
    if (cp != kGb18030) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            const bool pair = IS_HIGH_SURROGATE(in[i]) && i + 1 < in.size() && IS_LOW_SURROGATE(in[i + 1]);
            if (pair) ++i;
            if (pair && single.empty()) single.assign(in.substr(0, i - 1));
            if (pair) single += L'\uFFFF';
            else if (!single.empty()) single += in[i];
        }
        if (!single.empty()) in = single;
    }
    const int size = static_cast<int>(in.size());
    BOOL usedDefault = FALSE;
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int bytes = ::WideCharToMultiByte(cp, flags, in.data(), size, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0) ::WideCharToMultiByte(cp, flags, in.data(), size, out.data(), bytes, nullptr, &usedDefault);
    return !usedDefault;
}

}  // namespace

bool ConvertText(std::string_view in, const char* from, const char* to, std::string& out) {
    const UINT source = CodePageOf(from), target = CodePageOf(to);
    if (source == kUnknown || target == kUnknown) {
        out.assign(in);  // an unknown charset: the bytes as they stand
        return false;
    }
    std::wstring wide;
    const bool read = ToWide(in, source, wide);
    const bool written = FromWide(wide, target, out);
    return read && written;
}


const std::string& GetSystemCodePage() {
    static thread_local std::string name;
    const std::string& set = CodePageSetting();
    if (!set.empty()) return set;
    const UINT acp = ::GetACP();
    name = acp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(acp);
    return name;
}

void SetSystemCodePage(const std::string& charset) { CodePageSetting() = charset; }

bool SystemCodePageIsUtf8() {
    const UINT cp = SystemCodePageId();
    return cp == CP_UTF8 || (cp == CP_ACP && ::GetACP() == CP_UTF8);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    // MultiByteToWideChar from CP_UTF8, flags 0: once for the length, once to
    // convert. An invalid sequence becomes U+FFFD and never stops it.
    std::u16string units;
    if (utf8.empty()) return units;
    const int size = static_cast<int>(utf8.size());
    const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (count <= 0) return units;
    units.resize(static_cast<std::size_t>(count));
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, reinterpret_cast<wchar_t*>(units.data()), count);
    return units;
}

std::string Utf16ToMultiByte(std::u16string_view units) {
    std::string out;
    FromWide(std::wstring_view(reinterpret_cast<const wchar_t*>(units.data()), units.size()), SystemCodePageId(), out);
    return out;
}
