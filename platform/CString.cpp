/*
 * Compares byte strings, taking a null argument as empty, and cuts off their tails.
 */
#include "CString.h"

#include <cstring>

namespace {
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

int CString::Compare(const char* other) const { return std::strcmp(m_str.c_str(), other ? other : ""); }

int CString::CompareNoCase(const char* other) const {
    const auto* a = reinterpret_cast<const unsigned char*>(m_str.c_str());
    const auto* b = reinterpret_cast<const unsigned char*>(other ? other : "");
    for (;; ++a, ++b) {
        // Unsigned bytes put 0x80 and up after ASCII; a string that ends first sorts lower, as its
        // terminator is 0.
        const unsigned char ca = FoldAscii(*a), cb = FoldAscii(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

CString CString::Right(int n) const {
    if (n <= 0) return CString();
    // Counts bytes, not characters: Right(2) of "abcde" is "de".
    const std::size_t count = static_cast<std::size_t>(n);
    if (count >= m_str.size()) return *this;
    return CString(m_str.substr(m_str.size() - count));
}
