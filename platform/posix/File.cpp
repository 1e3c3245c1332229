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
#include <cstring>
#include <new>

#include "platform/FileException.h"
#include "platform/FileFind.h"

namespace {
// Large enough that a typical tag and the first audio frame arrive in one read.
constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

int CFile::s_writeFailure = 0;
CFile::HeadCache CFile::s_headCache = CFile::HeadCache::Read;

namespace {
constexpr std::align_val_t kBufferAlign{4096};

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
// A file marked append-only or immutable (chattr +a, +i) refuses to be
// opened for writing with EPERM, but the access check passes it: a dry run
// asks for the marks themselves. False where the file system keeps none.
bool AppendOnlyOrImmutable(int fd) {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}
}  // namespace

void CReadBuffer::Delete::operator()(std::uint8_t* p) const { ::operator delete[](p, kBufferAlign); }

CReadBuffer::CReadBuffer() = default;
CReadBuffer::~CReadBuffer() = default;

CFile::Buffer CFile::NewBuffer(std::size_t size) {
    return Buffer(static_cast<std::uint8_t*>(::operator new[](size, kBufferAlign)));
}

CFile::CFile() = default;
CFile::CFile(CReadBuffer& buffer) : m_lender(&buffer) {}

CFile::~CFile() {
    // A destructor runs while an exception may be unwinding: release quietly.
    if (m_fd >= 0) ::close(m_fd);
    GiveBack();
}

bool CFile::IsOpen() const { return m_fd >= 0 || m_view; }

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
    // Where the lock is wanted it is taken first (without sharing: another
    // process's lock wins), and the one fstat then describes the file as it
    // is once the lock is held, so that a change before it is seen; nothing
    // is read or written before that fstat has found a regular file that
    // grants writing. A lock refused is reported as the open was refused
    // before: a non-regular or read-only file says so rather than "in use".
    struct stat st {};
    OpenError error = OpenError::None;
    int number = 0;
    int lockErrno = 0;
    if (checkWrite && ::flock(fd, LOCK_EX | LOCK_NB) != 0) lockErrno = errno;
    if (::fstat(fd, &st) != 0) error = OpenError::System, number = errno;
    else if (!S_ISREG(st.st_mode)) error = OpenError::NotRegular;
    else if (checkWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        error = OpenError::ReadOnly;  // the read-only attribute, whoever we run as
    else if (lockErrno != 0) error = OpenError::Locked, number = lockErrno;
    else if (!write && checkWrite && ::faccessat(folder, name, W_OK, AT_EACCESS) != 0)
        error = OpenError::System, number = errno;  // where opening for writing would be refused
    else if (!write && checkWrite && AppendOnlyOrImmutable(fd))
        error = OpenError::System, number = EPERM;  // as opening for writing is refused, even for root
    if (error != OpenError::None) {
        ::close(fd);
        m_openError = error;
        m_openErrno = number;
        return false;
    }
    m_openError = OpenError::None;
    m_openErrno = 0;
    m_fd = fd;
    m_path = path;
    m_pos = 0;
    m_length = static_cast<std::uint64_t>(st.st_size);
    m_lengthKnown = true;
    m_identity = IdentityOf(st);
    m_wrote = false;
    Borrow(false);
    return true;
}

// Takes the lender's memory; a view keeps the bytes it holds, a descriptor
// reads its own.
void CFile::Borrow(bool keepHeld) {
    m_tailStart = 0;
    m_tailCount = 0;
    m_bufStart = 0;
    m_bufCount = 0;
    m_bufAsked = 0;
    if (!m_lender) return;
    CReadBuffer& lender = *m_lender;
    m_buf = std::move(lender.m_buf);
    m_bufCapacity = m_buf ? lender.m_capacity : 0;
    if (keepHeld && m_buf) {
        m_bufStart = lender.m_start;
        m_bufCount = lender.m_count;
        m_bufAsked = lender.m_asked;
    }
    lender.m_valid = false;
}

void CFile::GiveBack() {
    if (!m_lender || !m_buf) return;
    CReadBuffer& lender = *m_lender;
    lender.m_buf = std::move(m_buf);
    lender.m_capacity = m_bufCapacity;
    lender.m_identity = m_identity;
    lender.m_start = m_bufStart;
    lender.m_count = m_bufCount;
    lender.m_asked = m_bufAsked;
    lender.m_valid = !m_wrote && m_bufCount > 0;
    m_bufCount = 0;
    m_bufCapacity = 0;
}

void CFile::Close() {
    if (m_view) {
        m_view = false;
        GiveBack();
        return;
    }
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    GiveBack();
    m_tailCount = 0;
    if (::close(fd) != 0 && errno != EINTR) ThrowFileException(m_path, errno);
}

void CFile::Fill(std::uint64_t at) {
    if (!m_buf) {
        m_buf = NewBuffer(kBufferSize);
        m_bufCapacity = kBufferSize;
    }
    m_bufStart = at - at % kWindowAlign;
    m_bufCount = 0;
    m_bufAsked = kBufferSize;
    m_bufCount = ReadAt(m_bufStart, m_buf.get(), kBufferSize);
}

CFile::HeadCache CFile::ReadHeadIfCached() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    if (s_headCache != HeadCache::Read) return s_headCache;
#ifdef RWF_NOWAIT
    if (!m_buf) {
        m_buf = NewBuffer(kBufferSize);
        m_bufCapacity = kBufferSize;
    }
    // Where only some of the pages are cached the read comes back short;
    // a short window would be taken for the end of the file, so only a
    // whole one counts.
    const std::size_t want = m_length < kBufferSize ? static_cast<std::size_t>(m_length) : kBufferSize;
    struct iovec into = {m_buf.get(), kBufferSize};
    for (;;) {
        const ssize_t got = ::preadv2(m_fd, &into, 1, 0, RWF_NOWAIT);
        if (got >= 0 && static_cast<std::size_t>(got) >= want) {
            m_bufStart = 0;
            m_bufCount = static_cast<std::size_t>(got);
            m_bufAsked = kBufferSize;
            return HeadCache::Read;
        }
        if (got >= 0 || errno == EAGAIN) return HeadCache::NotCached;
        if (errno != EINTR) return HeadCache::CannotTell;
    }
#else
    return HeadCache::CannotTell;
#endif
}

void CFile::ReadAhead(std::uint64_t end) {
    if (m_fd < 0) return;  // a view holds what it holds
    if (end > m_length) end = m_length;
    if (end > kMaxWindow) end = kMaxWindow;
    const bool fromStart = m_bufStart == 0 && m_bufCount > 0;
    if (fromStart && (m_bufCount >= end || m_bufCount < m_bufAsked)) return;  // held, or the file ends sooner
    if (!fromStart && end <= kBufferSize) return;  // the next fill reads that much anyway
    const std::size_t want = static_cast<std::size_t>(end);
    const std::size_t kept = fromStart ? m_bufCount : 0;
    if (m_bufCapacity < want) {
        Buffer grown = NewBuffer(want);
        if (kept) std::memcpy(grown.get(), m_buf.get(), kept);
        m_buf = std::move(grown);
        m_bufCapacity = want;
    }
    m_bufStart = 0;
    m_bufCount = kept;
    m_bufAsked = want;
    while (m_bufCount < want) {
        const std::size_t got = ReadAt(m_bufCount, m_buf.get() + m_bufCount, want - m_bufCount);
        if (got == 0) break;
        m_bufCount += got;
    }
}

void CFile::FillTail() {
    m_tailStart = m_length > kTailSize ? m_length - kTailSize : 0;
    m_tailStart -= m_tailStart % kWindowAlign;
    m_tailCount = 0;
    m_tailCount = ReadAt(m_tailStart, m_tail, sizeof m_tail);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (m_fd < 0 && !m_view) ThrowFileException(m_path, EBADF);
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The common case, a header or a short body inside one window.
    if (m_pos >= m_bufStart && m_pos - m_bufStart < m_bufCount && count <= m_bufCount - (m_pos - m_bufStart)) {
        std::memcpy(out, m_buf.get() + (m_pos - m_bufStart), count);
        m_pos += count;
        return count;
    }
    if (m_pos >= m_tailStart && m_pos - m_tailStart < m_tailCount && count <= m_tailCount - (m_pos - m_tailStart)) {
        std::memcpy(out, m_tail + (m_pos - m_tailStart), count);
        m_pos += count;
        return count;
    }
    unsigned delivered = 0;
    while (delivered < count) {
        const std::uint64_t at = m_pos;
        const std::uint8_t* window = nullptr;
        std::uint64_t start = 0;
        std::size_t held = 0, capacity = 0;
        for (int attempt = 0; attempt < 2 && !window; ++attempt) {
            if (at >= m_bufStart && at < m_bufStart + m_bufCount) {
                window = m_buf.get(), start = m_bufStart, held = m_bufCount, capacity = m_bufAsked;
            } else if (at >= m_tailStart && at < m_tailStart + m_tailCount) {
                window = m_tail, start = m_tailStart, held = m_tailCount, capacity = sizeof m_tail;
            } else if (attempt == 0 && !m_view) {
                // A large body, or bytes past the length the open found
                // (there are none unless the file grew): straight into the
                // caller's memory, leaving the windows as they are.
                if (count - delivered >= kBufferSize || at >= m_length) break;
                // In a file larger than the main window, the last kTailSize
                // bytes go to the end window, anything else to the main one.
                if (m_length > kBufferSize && at < m_length && m_length - at <= kTailSize) FillTail();
                else Fill(at);
            }
        }
        if (!window) {
            if (m_view || (count - delivered < kBufferSize && at < m_length)) break;  // at or past the end
            const std::size_t got = ReadAt(at, out + delivered, count - delivered);
            if (got == 0) break;
            delivered += static_cast<unsigned>(got);
            m_pos += got;
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(at - start);
        std::size_t n = held - offset;
        if (n > count - delivered) n = count - delivered;
        std::memcpy(out + delivered, window + offset, n);
        delivered += static_cast<unsigned>(n);
        m_pos += n;
        // A window shorter than it was asked for ends at the end of the file.
        if (held < capacity && m_pos >= start + held) break;
    }
    return delivered;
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
        // Keep both windows coherent with what is now on disk.
        const std::uint64_t from = m_pos, to = m_pos + static_cast<std::uint64_t>(put);
        const auto update = [&](std::uint8_t* window, std::uint64_t start, std::size_t held) {
            const std::uint64_t lo = from > start ? from : start;
            const std::uint64_t hi = to < start + held ? to : start + held;
            if (lo < hi) std::memcpy(window + (lo - start), in + written + (lo - from), hi - lo);
        };
        update(m_buf.get(), m_bufStart, m_bufCount);
        update(m_tail, m_tailStart, m_tailCount);
        written += static_cast<unsigned>(put);
        m_pos = to;
        if (m_pos > m_length) m_length = m_pos;
    }
}

std::uint64_t CFile::Seek(std::int64_t offset, unsigned from) {
    if (m_fd < 0 && !m_view) ThrowFileException(m_path, EBADF);
    std::int64_t base = 0;
    if (from == current) base = static_cast<std::int64_t>(m_pos);
    else if (from == end) base = static_cast<std::int64_t>(GetLength());
    const std::int64_t target = base + offset;
    if (target < 0) ThrowFileException(m_path, EINVAL);
    m_pos = static_cast<std::uint64_t>(target);
    return m_pos;
}

std::uint64_t CFile::GetLength() {
    if (m_fd < 0 && !m_view) ThrowFileException(m_path, EBADF);
    if (!m_lengthKnown) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) ThrowFileException(m_path, errno);
        m_length = static_cast<std::uint64_t>(st.st_size);
        m_lengthKnown = true;
    }
    return m_length;
}

struct timespec CFile::GetModifiedTime() {
    if (m_fd < 0 && !m_view) ThrowFileException(m_path, EBADF);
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
    for (;;) {
        const ssize_t got = ::pread(m_fd, into, count, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) ThrowFileException(m_path, errno);
    }
}
