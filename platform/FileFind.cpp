/*
 * Reads a folder whole, or stats a single name, into a list and then steps through it. FindFile
 * fills the list but selects nothing, so FindNextFile must run before the queries have an entry to
 * describe. The current entry is a pointer into that list, which stays unchanged until the next
 * FindFile or Close.
 */
#include "FileFind.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace {
constexpr char kAllEntries[] = "*.*";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

CString CFileFind::PatternFor(const CString& folder) {
    if (EndsWith(folder.str(), "/")) return folder + kAllEntries;
    return folder + "/" + kAllEntries;
}

void CFileFind::Close() {
    m_entries.clear();
    m_next = 0;
    m_current = nullptr;
    m_root = CString();
    m_isDir = -1;
}

bool CFileFind::FindFile(const CString& name) {
    Close();
    const std::string& text = name.str();
    if (text == kAllEntries || EndsWith(text, std::string("/") + kAllEntries)) {
        std::string folder = text.substr(0, text.size() - (sizeof(kAllEntries) - 1));
        m_root = CString(folder);
        // A bare "*.*" leaves an empty folder text: the working folder is read, while m_root stays
        // empty and paths are plain names.
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) return false;
        while (const dirent* d = ::readdir(dir)) m_entries.push_back({d->d_name, d->d_type});
        ::closedir(dir);
        // "." and ".." first, then the rest by name.
        const auto rest = std::partition(m_entries.begin(), m_entries.end(), [](const Entry& e) {
            return e.name == "." || e.name == "..";
        });
        std::sort(m_entries.begin(), rest, [](const Entry& a, const Entry& b) { return a.name < b.name; });
        std::sort(rest, m_entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return !m_entries.empty();
    }
    // A single entry, found as it is named: stat follows links, so a link to
    // a folder is a folder and a dangling link finds nothing.
    struct stat st {};
    if (text.empty() || ::stat(text.c_str(), &st) != 0) return false;
    // m_root is empty here, so GetFilePath gives back the name exactly as it was passed.
    m_entries.push_back({text, static_cast<unsigned char>(S_ISDIR(st.st_mode) ? DT_DIR : DT_REG)});
    return true;
}

bool CFileFind::FindNextFile() {
    if (m_next >= m_entries.size()) return false;
    m_current = &m_entries[m_next++];
    m_isDir = -1;
    // With three entries the calls return true, true, false, and the third is current after that
    // false.
    return m_next < m_entries.size();
}

bool CFileFind::IsDots() const { return m_current && (m_current->name == "." || m_current->name == ".."); }

bool CFileFind::IsDirectory() const {
    if (!m_current) return false;
    if (m_isDir < 0) {
        if (m_current->type == DT_DIR) m_isDir = 1;
        else if (m_current->type != DT_LNK && m_current->type != DT_UNKNOWN) m_isDir = 0;
        else {
            struct stat st {};
            // A failed stat, as on a dangling link, is remembered as 0: not a folder.
            m_isDir = ::stat(GetFilePath(), &st) == 0 && S_ISDIR(st.st_mode);
        }
    }
    return m_isDir == 1;
}

CString CFileFind::GetFileName() const { return m_current ? CString(m_current->name) : CString(); }

CString CFileFind::GetFilePath() const {
    if (!m_current) return CString();
    return m_root + m_current->name.c_str();
}
