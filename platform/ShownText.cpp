#include "platform/ShownText.h"

#include <cstddef>
#include <cstdint>

#include "platform/System.h"

namespace {

// The length of the UTF-8 sequence at text[i] that a terminal may show as
// it is, or 0 where its bytes are to be escaped: controls, the invisible
// characters that reorder or break a line, and bytes that are no UTF-8.
std::size_t ShownLength(const std::string& text, std::size_t i) {
    const auto at = [&text](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = at(i);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i + k) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are
    // no characters.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls (CSI, OSC, ...)
    if (code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069) || code == 0x2028 || code == 0x2029)
        return 0;
    return length;
}

}  // namespace

bool NeedsQuoting(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = ShownLength(text, i);
        if (length == 0) return true;
        i += length;
    }
    return false;
}

std::string QuoteForDisplay(const std::string& text) {
    if (!NeedsQuoting(text)) return text;
    std::string out = "$'";
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = ShownLength(text, i)) {
            for (std::size_t k = 0; k < length; ++k) {
                const char c = text[i + k];
                if (c == '\'' || c == '\\') out += '\\';
                out += c;
            }
            i += length;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // A sequence to escape goes out byte by byte, octal as ls writes it.
        std::size_t bytes = 1;
        if (byte >= 0xC2 && byte <= 0xF4) {
            const std::size_t want = byte <= 0xDF ? 2 : byte <= 0xEF ? 3 : 4;
            bytes = want;
            for (std::size_t k = 1; k < want; ++k)
                if (i + k >= text.size() || (static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) bytes = 1;
        }
        for (std::size_t k = 0; k < bytes; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            switch (b) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\v': out += "\\v"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default:
                    out += '\\';
                    out += static_cast<char>('0' + (b >> 6));
                    out += static_cast<char>('0' + ((b >> 3) & 7));
                    out += static_cast<char>('0' + (b & 7));
            }
        }
        i += bytes;
    }
    out += '\'';
    return out;
}

std::string ShownOn(std::FILE* stream, const std::string& text) {
    // Asked once a stream: a run prints thousands of names.
    static const bool outIsTerminal = IsTerminal(stdout);
    static const bool errIsTerminal = IsTerminal(stderr);
    const bool terminal = stream == stdout ? outIsTerminal : stream == stderr ? errIsTerminal : IsTerminal(stream);
    return terminal ? QuoteForDisplay(text) : text;
}
