// Integer decoders for ID3v2 header fields. They look at exactly four bytes.
#pragma once

#include <cstdint>

// A 28-bit "syncsafe" integer (ID3v2.4 section 6.2): seven bits per byte.
// Bit 7 of the first three bytes is dropped; the last byte is taken whole, so
// 00 00 00 80 and 00 00 01 00 both give 128 and FF FF FF FF gives 268435455.
constexpr std::uint32_t DecodeSyncsafe(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0] & 0x7F) << 21) | (static_cast<std::uint32_t>(b[1] & 0x7F) << 14) |
           (static_cast<std::uint32_t>(b[2] & 0x7F) << 7) | static_cast<std::uint32_t>(b[3]);
}

// A plain 32-bit big-endian integer, as ID3v2.3 frame sizes are (section 3.3).
constexpr std::uint32_t DecodeBigEndian32(const std::uint8_t* b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}
