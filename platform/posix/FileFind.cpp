#include "platform/FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>

namespace {
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

CString CFileFind::PatternFor(const CString& folder) {
    if (EndsWith(folder.str(), "/")) return folder + kAllEntries;
    return folder + "/" + kAllEntries;
}

bool CFileFind::ListFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (const dirent* d = ::readdir(dir)) m_entries.push_back({d->d_name, d->d_type});
    ::closedir(dir);
    return true;
}

bool CFileFind::FindEntry(const CString& name) {
    Close();
    const std::string& text = name.str();
    // Found as it is named: stat follows links, so a link to a folder is a
    // folder and a dangling link finds nothing.
    struct stat st {};
    if (text.empty() || ::stat(text.c_str(), &st) != 0) return false;
    m_entries.push_back({text, static_cast<unsigned char>(S_ISDIR(st.st_mode) ? DT_DIR : DT_REG)});
    return true;
}

bool CFileFind::IsDirectory() const {
    if (!m_current) return false;
    if (m_isDir < 0) {
        if (m_current->type == DT_DIR) m_isDir = 1;
        else if (m_current->type != DT_LNK && m_current->type != DT_UNKNOWN) m_isDir = 0;
        else {
            struct stat st {};
            m_isDir = ::stat(GetFilePath(), &st) == 0 && S_ISDIR(st.st_mode);
        }
    }
    return m_isDir == 1;
}

CFolder::~CFolder() { Close(); }

void CFolder::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CFolder::Adopt(int fd, CString path) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        m_error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = std::move(path);
    m_identity.device = static_cast<std::uint64_t>(st.st_dev);
    m_identity.inode = static_cast<std::uint64_t>(st.st_ino);
    m_identity.size = static_cast<std::uint64_t>(st.st_size);
    m_identity.modified = st.st_mtim;
    m_error = 0;
    return true;
}

bool CFolder::NamedNoFolder() const { return m_error == ENOTDIR; }

bool CFolder::Open(const CString& path) {
    Close();
    return Adopt(::open(path.str().empty() ? "." : path.GetString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

bool CFolder::OpenIn(const CFolder& parent, const CString& name, bool followLink) {
    Close();
    const CString path = parent.PathOf(name);
    if (path.GetLength() >= PATH_MAX) {
        m_error = ENAMETOOLONG;
        return false;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    if (Adopt(::openat(parent.m_fd, name, flags), path)) return true;
    // Linux says ENOTDIR for a link not followed where a folder was asked
    // for; the caller is told it met a link, as elsewhere.
    struct stat st {};
    if (!followLink && m_error == ENOTDIR && ::fstatat(parent.m_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        m_error = ELOOP;
    return false;
}

bool CFolder::List(std::vector<Entry>& entries) {
    entries.clear();
    const auto add = [&](const char* name, unsigned char type) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        const Kind kind = type == DT_DIR ? Kind::Folder : type == DT_REG ? Kind::File : type == DT_LNK ? Kind::Link : Kind::Other;
        entries.push_back({CString(name), kind});
    };
    int readError = 0;
#ifdef __linux__
    // The entries straight from the folder's own descriptor, which stays
    // open for the opens relative to it: a DIR stream would want a copy of
    // it and spend five more calls per folder setting that copy up. The
    // descriptor's position is the listing's: a fresh descriptor starts at
    // the first entry, and one listed before (at its end, or left mid-way
    // by an error) is rewound, found by a first read that delivers nothing,
    // since any folder still linked holds "." and "..".
    if (m_fd < 0) {
        m_error = EBADF;
        return false;
    }
    alignas(struct dirent64) char buffer[32 * 1024];
    bool first = true;
    for (;;) {
        const ssize_t got = ::getdents64(m_fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            readError = errno;
            break;
        }
        if (got == 0) {
            if (!first) break;
            first = false;
            if (::lseek(m_fd, 0, SEEK_SET) != 0) {
                readError = errno;
                break;
            }
            continue;
        }
        first = false;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            add(d->d_name, d->d_type);
            at += d->d_reclen;
        }
    }
    if (readError != 0) {
        entries.clear();
        ::lseek(m_fd, 0, SEEK_SET);  // so that a later listing starts over
    }
#else
    // fdopendir takes the descriptor it is given: a copy, so that the folder
    // stays open for the opens relative to it.
    const int copy = m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1;
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        m_error = errno;
        if (copy >= 0) ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        add(d->d_name, d->d_type);
        errno = 0;
    }
    readError = errno;
    ::closedir(dir);
#endif
    if (readError != 0) {
        m_error = readError;
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name.str() < b.name.str(); });
    return true;
}

bool CFolder::Resolve(const CString& name, Kind& kind) {
    struct stat st {};
    if (::fstatat(m_fd, name, &st, 0) != 0) {
        m_error = errno;
        return false;
    }
    kind = S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
    return true;
}

CString CFolder::PathOf(const CString& name) const {
    const std::string& folder = m_path.str();
    if (folder.empty()) return name;
    // One string, made once: a path for every entry of every folder.
    std::string path;
    path.reserve(folder.size() + 1 + name.str().size());
    path += folder;
    if (!EndsWith(folder, "/")) path += '/';
    path += name.str();
    return CString(std::move(path));
}
