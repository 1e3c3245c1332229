#include "platform/System.h"

#include "Wide.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <clocale>

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
    // The narrow argv is in the ANSI code page and loses every character
    // outside it; the UTF-16 command line holds them all.
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(NarrowToUtf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

void PrepareStandardStreams() {
    std::setlocale(LC_ALL, "");
    // Output is UTF-8 to pipes and files; a console is told to show UTF-8.
    ::SetConsoleOutputCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

CString AbsolutePath(const CString& path, bool* failed) {
    if (failed) *failed = false;
    const std::wstring wide = WidenUtf8(path.str());
    const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        if (failed) *failed = true;
        errno = ErrnoFromWin32(::GetLastError());
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(got);
    return CString(NarrowToUtf8(full));
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
        return;
    }
    // "C:\x.mp3": the drive's root, not the drive's working folder "C:".
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    folder = path.substr(0, root ? slash + 1 : slash);
    name = path.substr(slash + 1);
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;  // a drive's path
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);      // \\server\share, \\?\...
}

namespace {
// Opens without following a reparse point at the path; a handle to the
// path's own entry, or INVALID_HANDLE_VALUE with errno set.
HANDLE OpenEntry(const CString& path, DWORD access, DWORD share, DWORD disposition) {
    const HANDLE h = ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWin32(::GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int error = 0;
    if (!::GetFileInformationByHandle(h, &info)) error = ErrnoFromWin32(::GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) error = ELOOP;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(h) != FILE_TYPE_DISK) error = EINVAL;
    if (error == 0) return h;
    ::CloseHandle(h);
    errno = error;
    return INVALID_HANDLE_VALUE;
}
}  // namespace

std::FILE* OpenRegularStream(const CString& path, bool forAppending) {
    const HANDLE h = forAppending
                         ? OpenEntry(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, OPEN_ALWAYS)
                         : OpenEntry(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), forAppending ? _O_APPEND | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, forAppending ? "ab" : "rb");
    if (!file) ::_close(fd);
    return file;
}

