// What both backends of CFile share: the bytes a closed file leaves in its
// CReadBuffer, and the view that reads them again without a descriptor.
#include "File.h"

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
