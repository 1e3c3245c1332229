// What both backends of CFile share: the bytes a closed file leaves in its
// CReadBuffer, the view that reads them again without a descriptor, and the
// check of bytes on the disk.
#include "File.h"

#include <cstdint>
#include <cstring>

bool CReadBuffer::HoldsHead(std::uint64_t count) const {
    const std::uint64_t need = count < m_identity.size ? count : m_identity.size;
    return m_valid && m_start == 0 && m_count >= need;
}

bool CFile::OpenHeld(std::uint64_t count) {
    Close();
    if (!m_lender || !m_lender->HoldsHead(count)) return false;
    m_openError = OpenError::None;
    m_view = true;
    m_wrote = false;
    m_path = CString();
    m_pos = 0;
    m_identity = m_lender->m_identity;
    m_length = m_identity.size;
    m_lengthKnown = true;
    Borrow(true);
    return true;
}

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
