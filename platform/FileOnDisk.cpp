// What both backends of CFile share: the check of bytes on the disk, made of
// their stateless reads.
#include "File.h"

#include <cstdint>
#include <cstring>

bool CFile::HoldsOnDisk(std::initializer_list<DiskBytes> pieces) {
    // A page: one read where the tag header, the identifier and the CRC lie
    // close together, as they mostly do (on a share every read is a round
    // trip); else one read each.
    constexpr std::size_t kOneRead = 4096;
    std::uint8_t found[kOneRead];
    std::uint64_t lo = UINT64_MAX, hi = 0;
    for (const DiskBytes& piece : pieces) {
        if (piece.offset < lo) lo = piece.offset;
        if (piece.offset + piece.count > hi) hi = piece.offset + piece.count;
    }
    if (pieces.size() != 0 && hi - lo <= kOneRead) {
        const std::size_t got = ReadAt(lo, found, static_cast<std::size_t>(hi - lo));
        for (const DiskBytes& piece : pieces)
            if (piece.offset + piece.count - lo > got || std::memcmp(found + (piece.offset - lo), piece.bytes, piece.count) != 0)
                return false;
        return true;
    }
    for (const DiskBytes& piece : pieces) {
        if (piece.count > kOneRead || ReadAt(piece.offset, found, piece.count) != piece.count ||
            std::memcmp(found, piece.bytes, piece.count) != 0)
            return false;
    }
    return true;
}
