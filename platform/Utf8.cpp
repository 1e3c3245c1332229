/*
 * Both functions take a sequence's length from its lead byte and keep no state between calls.
 */
#include "platform/Utf8.h"

namespace {
std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }
}  // namespace

// at must be less than text.size(), since the lead is read before any length check.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code) {
    const std::uint8_t lead = At(text, at);
    const std::size_t length = Utf8SequenceLength(lead);
    if (length == 0 || text.size() - at < length) return 0;
    // The mask keeps the lead's payload bits: for E2 82 AC, 0x7F >> 3 is 0x0F, leaving 2, and the
    // loop builds U+20AC.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (!IsUtf8Continuation(At(text, at + k))) return 0;
        code = code << 6 | (At(text, at + k) & 0x3F);
    }
    // Two-byte overlong forms need no test, as C0 and C1 already gave length 0.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    return length;
}

std::size_t CompleteUtf8Length(std::string_view bytes) {
    // Back over at most four continuation bytes to the sequence's lead.
    std::size_t start = bytes.size();
    for (std::size_t back = 0; back < 4 && start > 0 && IsUtf8Continuation(At(bytes, start - 1)); ++back) --start;
    if (start == 0) return bytes.size();
    const std::size_t lead = start - 1;
    // For 61 E2 82, lead is 1 and two bytes remain of three, so 1 is returned.
    return bytes.size() - lead < Utf8SequenceLength(At(bytes, lead)) ? lead : bytes.size();
}
