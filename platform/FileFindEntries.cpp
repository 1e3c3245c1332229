// What both backends of CFileFind share: the pattern, the order of the
// entries and the walk through them. Each backend lists a folder into
// m_entries (ListFolder) and finds a single entry (FindEntry).
#include "FileFind.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The length of an absolute path's root: "/", or on Windows a drive's root
// (C:\ ) or a share (\\server\share\ ). 0 for a path that is not absolute.
std::size_t RootLength(const std::string& path) {
#ifdef _WIN32
    if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 3;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // A share is the root that a path below it starts from.
        std::size_t at = 2;
        // Steps over the server and the share name, each with its separator: \\srv\pub\a gives 10.
        // With no separator at the end, as in \\srv\pub, at stops one past the size, hence the min
        // below.
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at])) ++at;
            ++at;
        }
        return std::min(at, path.size());
    }
    return 0;
#else
    return !path.empty() && path[0] == '/' ? 1 : 0;
#endif
}

}  // namespace

// A name that is kAllEntries, or ends in it right after a separator, lists a folder; any other
// goes to FindEntry as a single entry. An empty listing returns false, just as a failed one does.
bool CFileFind::FindFile(const CString& name) {
    Close();
    const std::string& text = name.str();
    const std::size_t n = sizeof(kAllEntries) - 1;
    const bool pattern = text == kAllEntries || (text.size() > n && text.compare(text.size() - n, n, kAllEntries) == 0 &&
                                                 IsSeparator(text[text.size() - n - 1]));
    if (!pattern) return FindEntry(name);
    // Keeps the separator at its end, since GetFilePath joins m_root and the entry's name with
    // nothing between them.
    const std::string folder = text.substr(0, text.size() - n);
    m_root = CString(folder);
    if (!ListFolder(folder)) return false;
    SortEntries();
    return !m_entries.empty();
}

// Puts "." and ".." ahead of all other names, then sorts each part by itself.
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
    // It points into m_entries, so it must not outlive the clear above.
    m_current = nullptr;
    m_root = CString();
    m_isDir = -1;
}

// Moves to the next entry and tells whether another follows, so the last entry arrives with false:
// two entries give true, then false. A caller must handle the current entry before it stops on
// false. Further calls leave the last entry current.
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

// Opens the path name by name, each folder through its open parent. For /a/./b//c, temporary
// folders hold the root, a and b in turn, and this object opens c. reached is set before each
// attempt, so after a failure it names the step that failed; a path that is not absolute leaves it
// untouched.
bool CFolder::OpenWithoutLinks(const CString& path, CString* reached) {
    Close();
    const std::string& text = path.str();
    const std::size_t rootLength = RootLength(text);
    if (rootLength == 0) {
        m_error = EINVAL;
        return false;
    }
    std::vector<std::string> names;
    for (std::size_t at = rootLength; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        const std::string name = text.substr(at, end - at);
        // Refused while the names are gathered, before any folder is opened.
        if (name == "..") {
            if (reached) *reached = CString(text.substr(0, end));
            m_error = EINVAL;
            return false;
        }
        if (!name.empty() && name != ".") names.push_back(name);
        at = end + 1;
    }
    auto folder = std::make_unique<CFolder>();
    const CString root(text.substr(0, rootLength));
    if (reached) *reached = root;
    if (names.empty()) return Open(root);
    if (!folder->Open(root)) {
        m_error = folder->GetError();
        return false;
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        auto next = std::make_unique<CFolder>();
        if (reached) *reached = folder->PathOf(CString(names[i]));
        if (!next->OpenIn(*folder, CString(names[i]), false)) {
            // next is destroyed on return, so its error is copied out first.
            m_error = next->GetError();
            return false;
        }
        folder = std::move(next);
    }
    if (reached) *reached = folder->PathOf(CString(names.back()));
    return OpenIn(*folder, CString(names.back()), false);
}
