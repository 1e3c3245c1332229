// How UTF-8 bytes make up characters: how many bytes a lead byte announces,
// and what a sequence decodes to. The one place for that rule, for the code
// that steps through UTF-8 text a character at a time (shown text, the
// progress line, a text cut inside a character, the Windows console).
// Changing encoding is not done here: platform/CodePage.h does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// True for a byte that continues a sequence (10xxxxxx).
constexpr bool IsUtf8Continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the sequence that lead starts: 1 for ASCII, 2 for C2-DF, 3
// for E0-EF, 4 for F0-F4; 0 for a byte that starts none (a continuation
// byte, and C0, C1, F5-FF, which UTF-8 never holds).
constexpr std::size_t Utf8SequenceLength(std::uint8_t lead) {
    return lead < 0x80                   ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

// The length of the character at text[at], its code point in code; 0 where
// the bytes there are no UTF-8 character: a byte that starts no sequence, a
// sequence cut short or broken, an overlong form, a UTF-16 surrogate, a code
// point past U+10FFFF.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code);

// The length of bytes up to the end of its last whole sequence: a text cut
// inside a character loses that character's first bytes only. Where the last
// lead byte announces more bytes than follow it, the bytes from it on are
// left out; a byte that starts no sequence was cut from nothing and stays.
std::size_t CompleteUtf8Length(std::string_view bytes);
