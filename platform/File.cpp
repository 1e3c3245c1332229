#include "File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileException.h"

namespace {
// Large enough that a typical tag and the first audio frame arrive in one read.
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

int CFile::s_writeFailure = 0;

CFile::CFile() = default;

CFile::~CFile() {
    // A destructor runs while an exception may be unwinding: release quietly.
    if (m_fd >= 0) ::close(m_fd);
}

bool CFile::Open(const CString& path, unsigned flags) {
    Close();
    const bool write = (flags & modeReadWrite) != 0;
    const bool checkWrite = write || (flags & modeProbeWrite) != 0;
    // O_NONBLOCK so that a FIFO or device named like a track cannot hang the
    // open; only regular files are accepted below.
    m_openError = OpenError::System;
    const int fd = ::open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Where the system refused writing because the permission bits grant
        // none, the file is read-only too, not merely unopenable.
        struct stat st {};
        if (write && errno == EACCES && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            m_openError = OpenError::ReadOnly;
        return false;
    }
    struct stat st {};
    OpenError error = OpenError::None;
    if (::fstat(fd, &st) != 0) error = OpenError::System;
    else if (!S_ISREG(st.st_mode)) error = OpenError::NotRegular;
    else if (checkWrite && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        error = OpenError::ReadOnly;  // the read-only attribute, whoever we run as
    else if (checkWrite && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = OpenError::Locked;  // without sharing: another process's lock wins
    else if (!write && checkWrite && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
        error = OpenError::System;  // where opening for writing would be refused
    if (error != OpenError::None) {
        ::close(fd);
        m_openError = error;
        return false;
    }
    m_openError = OpenError::None;
    m_fd = fd;
    m_path = path;
    m_pos = 0;
    m_length = static_cast<std::uint64_t>(st.st_size);
    m_lengthKnown = true;
    m_bufCount = 0;
    m_bufStart = 0;
    return true;
}

void CFile::Close() {
    if (m_fd < 0) return;
    const int fd = m_fd;
    m_fd = -1;
    m_bufCount = 0;
    if (::close(fd) != 0 && errno != EINTR) ThrowFileException(m_path, errno);
}

void CFile::Fill(std::uint64_t at) {
    if (!m_buf) m_buf.reset(new std::uint8_t[kBufferSize]);
    m_bufStart = at;
    m_bufCount = 0;
    for (;;) {
        const ssize_t got = ::pread(m_fd, m_buf.get(), kBufferSize, static_cast<off_t>(at));
        if (got >= 0) {
            m_bufCount = static_cast<std::size_t>(got);
            return;
        }
        if (errno != EINTR) ThrowFileException(m_path, errno);
    }
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    auto* out = static_cast<std::uint8_t*>(buffer);
    unsigned delivered = 0;
    while (delivered < count) {
        const std::uint64_t at = m_pos;
        if (at < m_bufStart || at >= m_bufStart + m_bufCount) {
            const unsigned left = count - delivered;
            if (left >= kBufferSize) {
                // A large body: straight into the caller's memory.
                const ssize_t got = ::pread(m_fd, out + delivered, left, static_cast<off_t>(at));
                if (got < 0) {
                    if (errno == EINTR) continue;
                    ThrowFileException(m_path, errno);
                }
                if (got == 0) break;
                delivered += static_cast<unsigned>(got);
                m_pos += static_cast<std::uint64_t>(got);
                continue;
            }
            Fill(at);
            if (m_bufCount == 0) break;  // at or past the end
        }
        const std::size_t offset = static_cast<std::size_t>(at - m_bufStart);
        std::size_t n = m_bufCount - offset;
        if (n > count - delivered) n = count - delivered;
        std::memcpy(out + delivered, m_buf.get() + offset, n);
        delivered += static_cast<unsigned>(n);
        m_pos += n;
        // A short window means the end of the file was reached.
        if (m_bufCount < kBufferSize && m_pos >= m_bufStart + m_bufCount) break;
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
        // Keep the read-ahead window coherent with what is now on disk.
        const std::uint64_t from = m_pos, to = m_pos + static_cast<std::uint64_t>(put);
        const std::uint64_t lo = from > m_bufStart ? from : m_bufStart;
        const std::uint64_t hi = to < m_bufStart + m_bufCount ? to : m_bufStart + m_bufCount;
        if (lo < hi) std::memcpy(m_buf.get() + (lo - m_bufStart), in + written + (lo - from), hi - lo);
        written += static_cast<unsigned>(put);
        m_pos = to;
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
    if (!m_lengthKnown) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) ThrowFileException(m_path, errno);
        m_length = static_cast<std::uint64_t>(st.st_size);
        m_lengthKnown = true;
    }
    return m_length;
}

struct timespec CFile::GetModifiedTime() {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) ThrowFileException(m_path, errno);
    return st.st_mtim;
}

bool CFile::SetModifiedTime(const struct timespec& modified) {
    if (m_fd < 0) ThrowFileException(m_path, EBADF);
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    return ::futimens(m_fd, times) == 0;
}
