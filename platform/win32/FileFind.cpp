// CFileFind over FindFirstFileExW and FindNextFileW. Entries are listed as
// the POSIX backend lists them ("." and ".." first, the rest sorted by name,
// hidden and system entries included), so that a run's log reads the same.
// A reparse point (a junction, a symbolic link) is an entry, never a folder
// to descend into: the walk does not leave the tree through one.
#include "platform/FileFind.h"

#include <algorithm>
#include <cerrno>

#include "Wide.h"

namespace {
enum : unsigned char { kFile = 0, kFolder = 1 };

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

unsigned char TypeOf(DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return folder && !reparse ? kFolder : kFile;
}
}  // namespace

// Names are joined with the separator the folder's text already uses (its
// last one), a backslash where it has none: "C:\Music" lists
// "C:\Music\a.mp3", "C:/Music" lists "C:/Music/a.mp3".
CString CFileFind::PatternFor(const CString& folder) {
    const std::string& text = folder.str();
    if (!text.empty() && (IsSeparator(text.back()) || (text.size() == 2 && text[1] == ':'))) return folder + kAllEntries;
    const std::size_t last = text.find_last_of("\\/");
    const char* separator = last != std::string::npos && text[last] == '/' ? "/" : "\\";
    return folder + separator + kAllEntries;
}

bool CFileFind::ListFolder(const std::string& folder) {
    // "*" lists every name, as "*.*" does on Windows.
    const std::wstring pattern = WidePath(CString(folder.empty() ? std::string("*") : folder + "*"));
    WIN32_FIND_DATAW data;
    const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return false;
    do {
        m_entries.push_back({NarrowToUtf8(data.cFileName), TypeOf(data.dwFileAttributes)});
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return true;
}

bool CFileFind::FindEntry(const CString& name) {
    Close();
    const std::string& text = name.str();
    // A single entry as it is named: a file or a folder, a drive's root and a
    // folder written with a separator at its end included. The named entry
    // itself may be a junction; its target counts, as the user chose it. No
    // Windows name holds a wildcard: such a text names nothing.
    if (text.empty() || text.find_first_of("*?") != std::string::npos) return false;
    const DWORD attributes = ::GetFileAttributesW(WidePath(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    m_entries.push_back({text, folder ? kFolder : kFile});
    return true;
}

bool CFileFind::IsDirectory() const { return m_current && m_current->type == kFolder; }


namespace {
// The separator to join names to a folder's text with: its last one, a
// backslash where it has none; none where it ends in one or is "C:".
const char* JoinFor(const std::string& folder) {
    if (folder.empty() || IsSeparator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) return "";
    const std::size_t last = folder.find_last_of("\\/");
    return last != std::string::npos && folder[last] == '/' ? "/" : "\\";
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return id;
}
}  // namespace

CFolder::~CFolder() { Close(); }

void CFolder::Close() {
    if (m_handle) ::CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool CFolder::Adopt(void* handle, CString path) {
    const HANDLE h = static_cast<HANDLE>(handle);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = ErrnoFromWin32(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        m_error = ErrnoFromWin32(::GetLastError());
        ::CloseHandle(h);
        return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::CloseHandle(h);
        m_error = ENOTDIR;
        return false;
    }
    m_handle = h;
    m_path = std::move(path);
    m_identity = IdentityOf(info);
    m_error = 0;
    return true;
}

bool CFolder::NamedNoFolder() const { return m_error == ENOTDIR; }

namespace {
// A handle on a folder: listing access only, every sharing but deleting, so
// that the folder cannot be renamed or removed while it is walked.
HANDLE OpenFolderHandle(const CString& path, bool followLink) {
    const std::wstring wide = WidePath(path.str().empty() ? CString(".") : path);
    return ::CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}
}  // namespace

bool CFolder::Open(const CString& path) {
    Close();
    return Adopt(OpenFolderHandle(path, true), path);
}

bool CFolder::OpenIn(const CFolder& parent, const CString& name, bool followLink) {
    Close();
    const CString path = parent.PathOf(name);
    const HANDLE h = OpenFolderHandle(path, followLink);
    if (h != INVALID_HANDLE_VALUE && !followLink) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(h);
            m_error = ELOOP;  // a junction or link at the entry, not followed
            return false;
        }
    }
    return Adopt(h, path);
}

bool CFolder::List(std::vector<Entry>& entries) {
    entries.clear();
    const std::wstring pattern = WidePath(CString(m_path.str() + JoinFor(m_path.str()) + "*"));
    WIN32_FIND_DATAW data;
    const HANDLE h =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // an empty drive's root has no "." either
        m_error = ErrnoFromWin32(error);
        return false;
    }
    do {
        const std::string name = NarrowToUtf8(data.cFileName);
        if (name == "." || name == "..") continue;
        const DWORD a = data.dwFileAttributes;
        const Kind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Link
                          : (a & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::Folder
                                                             : Kind::File;
        entries.push_back({CString(name), kind});
    } while (::FindNextFileW(h, &data));
    const DWORD end = ::GetLastError();
    ::FindClose(h);
    if (end != ERROR_NO_MORE_FILES) {
        m_error = ErrnoFromWin32(end);
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name.str() < b.name.str(); });
    return true;
}

bool CFolder::Resolve(const CString& name, Kind& kind) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(PathOf(name)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        m_error = ErrnoFromWin32(::GetLastError());
        return false;
    }
    kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
    return true;
}

CString CFolder::PathOf(const CString& name) const {
    if (m_path.str().empty()) return name;
    return m_path + JoinFor(m_path.str()) + name;
}
