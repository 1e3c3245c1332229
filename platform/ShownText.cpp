#include "platform/ShownText.h"

#include <cstddef>
#include <cstdint>

#include "platform/System.h"
#include "platform/Utf8.h"

namespace {

// The length of the UTF-8 sequence at text[i] that a terminal may show as
// it is, or 0 where its bytes are to be escaped: controls, the invisible
// characters that reorder or break a line, and bytes that are no UTF-8.
std::size_t ShownLength(const std::string& text, std::size_t i) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(text, i, code);
    if (length == 0) return 0;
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
        const std::size_t want = Utf8SequenceLength(byte);
        if (want > 1) {
            bytes = want;
            for (std::size_t k = 1; k < want; ++k)
                if (i + k >= text.size() || !IsUtf8Continuation(static_cast<std::uint8_t>(text[i + k]))) bytes = 1;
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
