#include "Wide.h"

#include "platform/FileException.h"
#include "platform/Messages.h"
#include "platform/Utf8.h"

#include <cerrno>
#include <cstring>
#include <vector>

std::wstring WidenUtf8(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    const int size = static_cast<int>(utf8.size());
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
    return wide;
}

std::wstring WidenUtf8Piece(std::string& pending, std::string_view piece) {
    // Held bytes the piece does not go on with are broken, and shown so on
    // their own rather than run into the piece's first character.
    std::wstring broken;
    if (!pending.empty() && !piece.empty() && !IsUtf8Continuation(static_cast<std::uint8_t>(piece[0]))) {
        broken = WidenUtf8(pending);
        pending.clear();
    }
    std::string text = pending + std::string(piece);
    pending.clear();
    // A sequence the piece's end cuts short waits for the rest.
    const std::size_t whole = CompleteUtf8Length(text);
    pending = text.substr(whole);
    text.resize(whole);
    return broken + WidenUtf8(text);
}

std::string NarrowToUtf8(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

namespace {

// What the system makes of a short piece (".", "C:", "\\"): the working
// folder, a drive's working folder, the working folder's root. Empty where
// it has none (errno set).
std::wstring SystemFullPath(const wchar_t* piece) {
    const DWORD size = ::GetFullPathNameW(piece, 0, nullptr, nullptr);
    if (size == 0) {
        errno = ErrnoFromWin32(::GetLastError());
        return std::wstring();
    }
    std::wstring full(size, L'\0');
    full.resize(::GetFullPathNameW(piece, size, full.data(), nullptr));
    return full;
}

// The length of an absolute path's root: "C:" or "\\server\share" (the
// separators already backslashes).
std::size_t RootLength(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return 2;
    const std::size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path.size();
    const std::size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share;
}
}  // namespace

std::wstring WithoutLongPrefix(std::wstring_view path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + std::wstring(path.substr(8));
    if (path.size() >= 6 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':') return std::wstring(path.substr(4));
    return std::wstring(path);
}

std::wstring FullPathText(std::wstring_view path) {
    std::wstring text = WithoutLongPrefix(path);
    // A volume or device path ("\\?\Volume{...}", "\\.\pipe\x") says exactly what it means.
    if (text.compare(0, 4, L"\\\\?\\") == 0 || text.compare(0, 4, L"\\\\.\\") == 0) return text;
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    // Only the part that depends on the working folder goes through the
    // system: GetFullPathNameW on a whole path would drop a name's trailing
    // dots and spaces and turn "CON" into the console.
    std::wstring full;
    const bool unc = text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
    const bool drive = text.size() >= 2 && text[1] == L':';
    if (unc || (drive && text.size() >= 3 && text[2] == L'\\')) full = text;
    else if (drive) full = SystemFullPath(text.substr(0, 2).c_str()) + L"\\" + text.substr(2);  // "C:x": that drive's folder
    else if (!text.empty() && text[0] == L'\\') full = SystemFullPath(L"\\") + text;             // "\x": the working drive
    else full = SystemFullPath(L".") + L"\\" + text;
    if (full.size() < 2 || (full[1] != L':' && full[0] != L'\\')) return std::wstring();  // no working folder
    // "." and ".." as text, as the system reads them in a path without the
    // prefix; every other name as it stands ("...", "a.", "a ").
    const std::size_t rootLength = RootLength(full);
    std::wstring result = full.substr(0, rootLength);
    std::vector<std::size_t> ends;  // where each kept name of result begins
    for (std::size_t at = rootLength; at < full.size();) {
        std::size_t next = full.find(L'\\', at);
        if (next == std::wstring::npos) next = full.size();
        const std::wstring_view name(full.data() + at, next - at);
        at = next + 1;
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            if (!ends.empty()) {
                result.resize(ends.back());
                ends.pop_back();
            }
            continue;
        }
        ends.push_back(result.size());
        result += L'\\';
        result += name;
    }
    if (ends.empty()) result += L'\\';
    return result;
}

std::wstring WidePath(const CString& path) {
    const std::wstring full = FullPathText(WidenUtf8(path.str()));
    if (full.empty()) return WidenUtf8(path.str());  // no working folder: the system says why
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full[0] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {
// The last Win32 error this thread turned into an errno value, so that the
// reason shown is the system's own, not the errno value's.
thread_local int t_lastErrno = 0;
thread_local DWORD t_lastError = 0;

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EBUSY;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL: return ENOSPC;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        default: return EIO;
    }
}

// A Win32 error standing for an errno value that did not come from one.
DWORD Win32ErrorOf(int errorNumber) {
    if (errorNumber != 0 && errorNumber == t_lastErrno) return t_lastError;
    switch (errorNumber) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES: return ERROR_ACCESS_DENIED;
        case EBUSY: return ERROR_SHARING_VIOLATION;
        case ENOSPC: return ERROR_DISK_FULL;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        default: return 0;
    }
}
}  // namespace

int ErrnoFromWin32(DWORD error) {
    const int number = ErrnoOf(error);
    t_lastErrno = number;
    t_lastError = error;
    return number;
}

std::string SystemErrorText(int errorNumber) {
    const DWORD error = Win32ErrorOf(errorNumber);
    const unsigned long code = error;
    if (error == 0) return std::strerror(errorNumber);
    // Another program holds the file: a sharing violation or a locked range
    // is the same thing to the user.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return TrFormat("used by another program (error %lu)", code);
    // Language 0: the user's, else the system's, as Windows picks it.
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.' || message.back() == L'\u3002'))
        message.pop_back();
    const std::string reason = message.empty() ? std::string(std::strerror(errorNumber)) : NarrowToUtf8(message);
    return TrFormat("%s (error %lu)", reason.c_str(), code);
}
