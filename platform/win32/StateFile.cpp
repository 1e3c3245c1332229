#include "platform/StateFile.h"

#include <io.h>
#include <shlobj.h>

#include <cerrno>

#include "Wide.h"

namespace {
HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }
}  // namespace

// The folders a journal is kept in (%LOCALAPPDATA%, or one named with
// --journal) carry the user's own access rules; NTFS owners and ACLs are not
// examined here.
std::string NotOwnFileReason(std::FILE*) { return {}; }

bool SyncStream(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    if (::FlushFileBuffers(StreamHandle(stream))) return true;
    errno = ErrnoFromWin32(::GetLastError());
    return false;
}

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
    base.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), needed));
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    const std::string folder = NarrowToUtf8(base) + "\\" + name;
    if (create) {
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
