// What both backends of CFileFind share: the order of the entries and the
// walk through them. Each backend lists a folder into m_entries.
#include "FileFind.h"

#include <algorithm>

void CFileFind::SortEntries() {
    const auto rest = std::partition(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return e.name == "." || e.name == "..";
    });
    std::sort(m_entries.begin(), rest, [](const Entry& a, const Entry& b) { return a.name < b.name; });
    std::sort(rest, m_entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

void CFileFind::Close() {
    m_entries.clear();
    m_next = 0;
    m_current = nullptr;
    m_root = CString();
    m_isDir = -1;
}

bool CFileFind::FindNext() {
    if (m_next >= m_entries.size()) return false;
    m_current = &m_entries[m_next++];
    m_isDir = -1;
    return m_next < m_entries.size();
}

bool CFileFind::IsDots() const { return m_current && (m_current->name == "." || m_current->name == ".."); }

CString CFileFind::GetFileName() const { return m_current ? CString(m_current->name) : CString(); }

CString CFileFind::GetFilePath() const {
    if (!m_current) return CString();
    return m_root + m_current->name.c_str();
}
