#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fs.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/FileException.h"
#include "platform/FileFind.h"

namespace {
FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    id.links = static_cast<std::uint64_t>(st.st_nlink);
    return id;
}
// The system's own answer to whether the file may be opened for writing (an
// access list, a read-only mount, what root may do), asked of the open
// descriptor, not of a name that may by now reach another file: no second
// lookup (on a share, a round trip). Where the system cannot take the
// descriptor alone (no faccessat2), through its entry in /proc.
bool WriteAllowed(int fd, int& number) {
    if (::faccessat(fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (::faccessat(AT_FDCWD, proc, W_OK, AT_EACCESS) == 0) return true;
        // Neither way to ask: the permission bits, already looked at, and
        // the append-only and immutable marks are all a probe can go by.
        if (errno == ENOENT) return true;
    }
    number = errno;
    return false;
}
// A file marked append-only or immutable (chattr +a, +i) refuses to be
// opened for writing with EPERM, but the access check passes it: a dry run
// asks for the marks themselves. False where the file system keeps none.
bool AppendOnlyOrImmutable(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}
}  // namespace

int CFile::s_writeFailure = 0;
CFile::HeadCache CFile::s_headCache = CFile::HeadCache::Read;

CFile::CFile() = default;

CFile::~CFile() {
    // A destructor runs while an exception may be unwinding: release quietly.
    if (m_fd >= 0) ::close(m_fd);
}

bool CFile::IsOpen() const { return m_fd >= 0; }

bool CFile::Open(const CString& path, unsigned flags) {
    return OpenAt(AT_FDCWD, path, path, flags | modeFollowLinks);
}

bool CFile::OpenIn(const CFolder& folder, const CString& name, unsigned flags) {
    return OpenAt(folder.m_fd, name, folder.PathOf(name), flags);
}

bool CFile::OpenAt(int folder, const char* name, const CString& path, unsigned flags) {
    Close();
    const bool write = (flags & modeReadWrite) != 0;
    const bool checkWrite = write || (flags & modeProbeWrite) != 0;
    const int noFollow = (flags & modeFollowLinks) ? 0 : O_NOFOLLOW;
    m_openError = OpenError::System;
    // A path the system could not take as a whole is not opened by its
    // parts either: it could not be named to the user or to an undo.
    if (folder != AT_FDCWD && path.GetLength() >= PATH_MAX) {
        m_openErrno = ENAMETOOLONG;
        return false;
    }
    // O_NONBLOCK so that a FIFO or device named like a track cannot hang the
    // open; only regular files are accepted below.
    const int fd = ::openat(folder, name, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow);
    if (fd < 0) {
        m_openErrno = errno;
        // Where the system refused writing because the permission bits grant
        // none, the file is read-only too, not merely unopenable.
        struct stat st {};
        if (write && errno == EACCES && ::fstatat(folder, name, &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
            S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            m_openError = OpenError::ReadOnly;
        // A link where none is followed is not a regular file.
        if (noFollow && errno == ELOOP) m_openError = OpenError::NotRegular;
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_pos = 0;
    m_wrote = false;
    return Check(checkWrite, !write && checkWrite);
}

bool CFile::ProbeWrite() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    return Check(true, true);
}

// Where the lock is wanted it is taken first (without sharing: another
// process's lock wins), and the one fstat then describes the file as it is
// once the lock is held, so that a change before it is seen; nothing is read
// or written before that fstat has found a regular file that grants writing.
// A lock refused is reported as the open was refused before: a non-regular
// or read-only file says so rather than "in use", and so, in a probe, does
// a file the write open itself would be refused (that open comes before
// any lock).
bool CFile::Check(bool forWriting, bool probe) {
    struct stat st {};
    OpenError error = OpenError::None;
    int number = 0;
    int lockErrno = 0;
    if (forWriting && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) lockErrno = errno;
    if (::fstat(m_fd, &st) != 0) error = OpenError::System, number = errno;
    else if (!S_ISREG(st.st_mode)) error = OpenError::NotRegular;
    else if (forWriting && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        error = OpenError::ReadOnly;  // the read-only attribute, whoever we run as
    else if (probe && !WriteAllowed(m_fd, number))
        error = OpenError::System;  // where opening for writing would be refused
    else if (probe && AppendOnlyOrImmutable(m_fd))
        error = OpenError::System, number = EPERM;  // as opening for writing is refused, even for root
    else if (lockErrno != 0) error = OpenError::Locked, number = lockErrno;
    if (error != OpenError::None) {
        ::close(m_fd);
        m_fd = -1;
        m_openError = error;
        m_openErrno = number;
        return false;
    }
    m_openError = OpenError::None;
    m_openErrno = 0;
    m_length = static_cast<std::uint64_t>(st.st_size);
    m_identity = IdentityOf(st);
    return true;
}

void CFile::Close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) ThrowFileException(m_path, errno);
}

CFile::HeadCache CFile::ReadAtIfCached(std::uint64_t offset, void* into, std::size_t count, std::size_t& got) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    got = 0;
    if (s_headCache != HeadCache::Read) return s_headCache;
#ifdef RWF_NOWAIT
    struct iovec vector = {into, count};
    for (;;) {
        const ssize_t n = ::preadv2(m_fd, &vector, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return HeadCache::Read;
        }
        if (errno == EAGAIN) return HeadCache::NotCached;
        if (errno != EINTR) return HeadCache::CannotTell;
    }
#else
    (void)offset, (void)into, (void)count;
    return HeadCache::CannotTell;
#endif
}

unsigned CFile::Read(void* buffer, unsigned count) {
    const std::size_t got = ReadAt(m_pos, buffer, count);
    m_pos += got;
    return static_cast<unsigned>(got);
}

void CFile::Write(const void* buffer, unsigned count) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    if (s_writeFailure != 0) ThrowFileException(m_path, s_writeFailure);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    unsigned written = 0;
    while (written < count) {
        const ssize_t put = ::pwrite(m_fd, in + written, count - written, static_cast<off_t>(m_pos));
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowFileException(m_path, errno);
        }
        if (put == 0) ThrowFileException(m_path, EIO);
        m_wrote = true;
        written += static_cast<unsigned>(put);
        m_pos += static_cast<std::uint64_t>(put);
        if (m_pos > m_length) m_length = m_pos;
    }
}

std::uint64_t CFile::Seek(std::int64_t offset, unsigned from) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    std::int64_t base = 0;
    if (from == current) base = static_cast<std::int64_t>(m_pos);
    else if (from == end) base = static_cast<std::int64_t>(GetLength());
    const std::int64_t target = base + offset;
    if (target < 0) ThrowFileException(m_path, EINVAL);
    m_pos = static_cast<std::uint64_t>(target);
    return m_pos;
}

std::uint64_t CFile::GetLength() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    return m_length;
}

struct timespec CFile::GetModifiedTime() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    // The open's fstat saw it; only a change of our own makes it stale.
    if (!m_wrote) return m_identity.modified;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowFileException(m_path, errno);
    return st.st_mtim;
}

bool CFile::SetModifiedTime(const struct timespec& modified) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    m_wrote = true;
    return ::futimens(m_fd, times) == 0;
}

FileIdentity CFile::StatNow() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowFileException(m_path, errno);
    return IdentityOf(st);
}

std::size_t CFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    // One read: on a regular file it comes back short only at the end, and
    // a second read to make sure would cost a system call (on a share, a
    // round trip) for every file.
    for (;;) {
        const ssize_t got = ::pread(m_fd, into, count, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) ThrowFileException(m_path, errno);
    }
}
