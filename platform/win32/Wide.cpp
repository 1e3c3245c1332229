#include "Wide.h"

#include <cerrno>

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
    if (!pending.empty() && !piece.empty() && (static_cast<unsigned char>(piece[0]) & 0xC0) != 0x80) {
        broken = WidenUtf8(pending);
        pending.clear();
    }
    std::string text = pending + std::string(piece);
    pending.clear();
    // The last lead byte within a sequence's length of the end: if the bytes
    // after it are fewer than it announces, they wait for the rest.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
        if (back < length) {
            pending = text.substr(size - back);
            text.resize(size - back);
        }
        break;
    }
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

std::wstring WidePath(const CString& path) {
    std::wstring wide = WidenUtf8(path.str());
    constexpr std::size_t kClassicLimit = 259;  // MAX_PATH without its terminator
    if (wide.size() <= kClassicLimit || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    const bool drive = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
    const bool unc = wide.compare(0, 2, L"\\\\") == 0;
    if (drive) return L"\\\\?\\" + wide;
    if (unc) return L"\\\\?\\UNC\\" + wide.substr(2);
    return wide;  // relative: the system resolves it against the working folder
}

int ErrnoFromWin32(DWORD error) {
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
