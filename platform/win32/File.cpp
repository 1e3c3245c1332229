// CFile over CreateFileW, ReadFile and WriteFile, at positions of its own
// (OVERLAPPED offsets), so that the logical position lives here as it does in
// the POSIX backend. The write open shares nothing (share mode 0): a file
// another program holds open fails with a sharing violation and counts as
// locked; a file with the read-only attribute counts as read-only.
#include "platform/File.h"

#include "platform/FileFind.h"

#include <cerrno>
#include <cstring>

#include "Wide.h"
#include "platform/FileException.h"

namespace {
// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01 (timespec).
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

HANDLE H(void* handle) { return static_cast<HANDLE>(handle); }

[[noreturn]] void ThrowLastError(const CString& path) { ThrowFileException(path, ErrnoFromWin32(::GetLastError())); }

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// One positioned read; the count delivered, 0 at or past the end.
std::size_t ReadHandleAt(HANDLE h, const CString& path, std::uint64_t offset, void* into, std::size_t count) {
    OVERLAPPED o = At(offset);
    DWORD got = 0;
    if (!::ReadFile(h, into, static_cast<DWORD>(count), &got, &o)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        ThrowLastError(path);
    }
    return got;
}

struct timespec ToTimespec(const FILETIME& ft) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
        kEpochTicks;
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ticks / 10000000);
    t.tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    if (t.tv_nsec < 0) t.tv_nsec += 1000000000L, --t.tv_sec;
    return t;
}

// The identity of an open handle from its information, with the change time,
// which only FILE_BASIC_INFO carries (0 where the system does not say).
FileIdentity IdentityOf(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.modified = ToTimespec(info.ftLastWriteTime);
    id.links = info.nNumberOfLinks;
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        FILETIME changed;
        changed.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart);
        changed.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(basic.ChangeTime.QuadPart) >> 32);
        id.changed = ToTimespec(changed);
    }
    return id;
}

FILETIME ToFiletime(const struct timespec& t) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.tv_sec) * 10000000 +
                                                           t.tv_nsec / 100 + kEpochTicks);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}
}  // namespace

int CFile::s_writeFailure = 0;
CFile::HeadCache CFile::s_headCache = CFile::HeadCache::Read;

CFile::CFile() = default;

CFile::~CFile() {
    // A destructor runs while an exception may be unwinding: release quietly.
    if (m_handle) ::CloseHandle(H(m_handle));
}

bool CFile::IsOpen() const { return m_handle != nullptr; }

bool CFile::Open(const CString& path, unsigned flags) { return OpenPath(path, flags | modeFollowLinks); }

bool CFile::OpenIn(const CFolder& folder, const CString& name, unsigned flags) {
    // Win32 has no open relative to a folder handle; the folder's handle,
    // held open, keeps the folder from being renamed or removed meanwhile.
    return OpenPath(folder.PathOf(name), flags);
}

bool CFile::OpenPath(const CString& path, unsigned flags) {
    Close();
    const bool write = (flags & modeReadWrite) != 0;
    const bool probe = !write && (flags & modeProbeWrite) != 0;
    const bool follow = (flags & modeFollowLinks) != 0;
    const std::wstring wide = WidePath(path);
    // A dry run opens as the write would, so that it fails where the write
    // would fail; it never writes through that handle.
    const bool writeAccess = write || probe;
    const DWORD access = writeAccess ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD share = writeAccess ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD how = FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    m_openError = OpenError::System;
    m_openErrno = 0;
    const HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, how, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        m_openErrno = ErrnoFromWin32(error);
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            m_openError = OpenError::NotRegular;
        else if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            m_openError = OpenError::Locked;
        else if (writeAccess && error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                 (attributes & FILE_ATTRIBUTE_READONLY))
            m_openError = OpenError::ReadOnly;
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    OpenError refused = OpenError::None;
    if (!::GetFileInformationByHandle(h, &info)) {
        refused = OpenError::System;
        m_openErrno = ErrnoFromWin32(::GetLastError());
    } else if (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        refused = OpenError::NotRegular;  // a link at the entry, not followed
        m_openErrno = ELOOP;
    } else if (::GetFileType(h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        refused = OpenError::NotRegular;  // not a console, pipe or device named like a track
        m_openErrno = EINVAL;
    } else if (writeAccess && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        // The read-only attribute passes a file over whoever we run as: the
        // system does not always refuse the open itself (Wine, for root, does not).
        refused = OpenError::ReadOnly;
        m_openErrno = EACCES;
    }
    if (refused != OpenError::None) {
        ::CloseHandle(h);
        m_openError = refused;
        return false;
    }
    m_openError = OpenError::None;
    m_handle = h;
    m_probe = probe;
    m_followed = follow;
    m_wrote = false;
    m_path = path;
    m_pos = 0;
    m_identity = IdentityOf(h, info);
    m_length = m_identity.size;
    return true;
}

// Windows has no lock apart from the open: a write open shares nothing, and
// an open of our own for reading would be taken for another program's. So
// the file is opened again, as a dry run's write open, by the same path.
bool CFile::ProbeWrite() {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    const CString path = m_path;
    const unsigned follow = m_followed ? static_cast<unsigned>(modeFollowLinks) : 0u;
    // Nothing was written through the read handle: its close cannot lose
    // anything, and a refusal of it is no answer to the question asked.
    ::CloseHandle(H(m_handle));
    m_handle = nullptr;
    return OpenPath(path, modeRead | modeProbeWrite | follow);
}

void CFile::Close() {
    if (!m_handle) return;
    const HANDLE h = H(m_handle);
    m_handle = nullptr;
    if (!::CloseHandle(h)) ThrowLastError(m_path);
}

unsigned CFile::Read(void* buffer, unsigned count) {
    const std::size_t got = ReadAt(m_pos, buffer, count);
    m_pos += got;
    return static_cast<unsigned>(got);
}

void CFile::Write(const void* buffer, unsigned count) {
    if (!m_handle || m_probe) ThrowFileException(m_path, EBADF);
    if (s_writeFailure != 0) ThrowFileException(m_path, s_writeFailure);
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    OVERLAPPED o = At(m_pos);
    DWORD put = 0;
    if (!::WriteFile(H(m_handle), in, count, &put, &o)) ThrowLastError(m_path);
    if (put != count) ThrowFileException(m_path, EIO);
    m_wrote = true;
    m_pos += count;
    if (m_pos > m_length) m_length = m_pos;
}

std::uint64_t CFile::Seek(std::int64_t offset, unsigned from) {
    if (!IsOpen()) ThrowFileException(m_path, EBADF);
    std::int64_t base = 0;
    if (from == current) base = static_cast<std::int64_t>(m_pos);
    else if (from == end) base = static_cast<std::int64_t>(m_length);
    const std::int64_t target = base + offset;
    if (target < 0) ThrowFileException(m_path, EINVAL);
    m_pos = static_cast<std::uint64_t>(target);
    return m_pos;
}

std::uint64_t CFile::GetLength() {
    if (!IsOpen()) ThrowFileException(m_path, EBADF);
    return m_length;
}

struct timespec CFile::GetModifiedTime() {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    if (!m_wrote) return m_identity.modified;  // as the open found it
    FILETIME written{};
    if (!::GetFileTime(H(m_handle), nullptr, nullptr, &written)) ThrowLastError(m_path);
    return ToTimespec(written);
}

bool CFile::SetModifiedTime(const struct timespec& modified) {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    const FILETIME written = ToFiletime(modified);
    m_wrote = true;
    if (::SetFileTime(H(m_handle), nullptr, nullptr, &written)) return true;
    errno = ErrnoFromWin32(::GetLastError());
    return false;
}

// Windows has no read that declines to wait: the caller treats every file
// as one that might.
CFile::HeadCache CFile::ReadAtIfCached(std::uint64_t, void*, std::size_t, std::size_t& got) {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    got = 0;
    if (s_headCache != HeadCache::Read) return s_headCache;
    return HeadCache::CannotTell;
}

FileIdentity CFile::StatNow() {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(H(m_handle), &info)) ThrowLastError(m_path);
    return IdentityOf(H(m_handle), info);
}

std::size_t CFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
    if (!m_handle) ThrowFileException(m_path, EBADF);
    return ReadHandleAt(H(m_handle), m_path, offset, into, count);
}
