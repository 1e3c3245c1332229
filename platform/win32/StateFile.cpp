/*
 * Works on state files through open C streams and through paths, going past the C library to Win32
 * where that library has no call for the job. Stream functions take the system handle from the
 * stream, and those that write, sync or truncate flush the C buffer first, so that both layers
 * agree on the file's contents. Failures of Win32 calls that are reported to the caller go through
 * ErrnoFromWin32, which sets the errno value and also remembers the system's own error for the
 * message shown later.
 */
#include "platform/StateFile.h"

#include <aclapi.h>
#include <io.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "Wide.h"
#include "platform/Messages.h"

namespace {
// The handle still belongs to the stream: fclose closes it, so callers must not.
HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }
}  // namespace

namespace {

// The SID of the user this process runs as; empty where it cannot be had.
std::vector<std::uint8_t> ProcessUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first call only asks for the size; it fails by design and leaves size at 0 if even that
    // cannot be told.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    const bool got = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!got) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    // The SID lies inside buffer, which ends with this function, so its bytes are copied out.
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

// The owner of the file must be the user, or the Administrators group for
// a user in it (what an elevated program creates is owned by the group). A
// file system without owners (FAT) has nothing to tell; the ACL's write
// rights for others are not examined.
std::string NotOwnFileReason(std::FILE* stream) {
    // owner will point into descriptor, so descriptor is freed only after the last use of owner.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(StreamHandle(stream), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    std::string reason;
    std::vector<std::uint8_t> user = ProcessUserSid();
    if (owner && !user.empty() && !::EqualSid(owner, user.data())) {
        BOOL member = FALSE;
        // Membership counts only where the group is enabled in the token: an administrator running
        // without elevation does not pass for the group.
        const bool administrators = ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
                                    ::CheckTokenMembership(nullptr, owner, &member) && member;
        if (!administrators) reason = Tr("owned by another user");
    }
    ::LocalFree(descriptor);
    return reason;
}

// Earlier buffered output goes first, to keep the order of the bytes. WriteFile may take fewer
// bytes than asked, so the loop advances by what was written.
bool WriteThrough(std::FILE* stream, const void* bytes, std::size_t count) {
    if (std::fflush(stream) != 0) return false;
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        // WriteFile counts in 32 bits: 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!::WriteFile(StreamHandle(stream), at, chunk, &written, nullptr) || written == 0) {
            errno = written == 0 && ::GetLastError() == ERROR_SUCCESS ? EIO : ErrnoFromWin32(::GetLastError());
            return false;
        }
        at += written;
        count -= written;
    }
    return true;
}

bool SyncStream(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    if (::FlushFileBuffers(StreamHandle(stream))) return true;
    errno = ErrnoFromWin32(::GetLastError());
    return false;
}

// NTFS journals its folders: a file created stays created.
bool SyncFolderOf(const CString&) { return true; }

// Bytes still in the stream's buffer are not counted.
bool StreamSize(std::FILE* stream, std::uint64_t& size) {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(StreamHandle(stream), &length)) {
        errno = ErrnoFromWin32(::GetLastError());
        return false;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

bool TruncateStream(std::FILE* stream, std::uint64_t size) {
    // Bytes left in the buffer would otherwise be written after the cut and could lengthen the
    // file again.
    std::fflush(stream);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(StreamHandle(stream), FileEndOfFileInfo, &end, sizeof end)) return true;
    errno = ErrnoFromWin32(::GetLastError());
    return false;
}

std::string StateFolder(const std::string& name, bool create) {
    const DWORD needed = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (needed == 0) {
        errno = ENOENT;
        return {};
    }
    std::wstring base(needed, L'\0');
    // The size asked for includes the terminating null, the length returned here does not: 11,
    // then 10 for a value of ten characters.
    base.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), needed));
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    const std::string folder = NarrowToUtf8(base) + "\\" + name;
    if (create) {
        // Creates missing parent folders too, and returns the error code itself; a folder already
        // there counts as success.
        const int made = ::SHCreateDirectoryExW(nullptr, WidePath(CString(folder)).c_str(), nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
            errno = ErrnoFromWin32(static_cast<DWORD>(made));
            return {};
        }
    }
    return folder;
}

bool RemoveFile(const CString& path) {
    if (::DeleteFileW(WidePath(path).c_str())) return true;
    errno = ErrnoFromWin32(::GetLastError());
    return false;
}

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }
