#include "platform/System.h"

#include "Wide.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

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

namespace {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// What a console has yet to get of a UTF-8 sequence cut by the end of the
// last call, one for standard output and one for standard error; the
// command's threads print through the same streams.
std::mutex g_consoleLock;
std::string g_pendingOut;
std::string g_pendingErr;

void WriteConsoleText(HANDLE h, const std::wstring& wide) {
    // Older consoles refuse very long writes; pieces that never part a
    // surrogate pair.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        std::size_t n = std::min(kPiece, wide.size() - at);
        if (at + n < wide.size() && IS_HIGH_SURROGATE(wide[at + n - 1])) --n;
        DWORD written = 0;
        if (!::WriteConsoleW(h, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) return;
        at += written;
    }
}

// A sequence still cut at the program's end is shown as what it is: broken.
void FinishConsoleText() {
    const std::lock_guard<std::mutex> lock(g_consoleLock);
    if (!g_pendingOut.empty()) WriteConsoleText(StreamHandle(stdout), WidenUtf8(g_pendingOut));
    if (!g_pendingErr.empty()) WriteConsoleText(StreamHandle(stderr), WidenUtf8(g_pendingErr));
}
}  // namespace

void PrepareStandardStreams() {
    std::setlocale(LC_ALL, "");
    // Output is UTF-8 to pipes and files, written as bytes ("\n" stays
    // "\n"). A console gets UTF-16 from PrintText, so its code page does not
    // matter and is left as the user had it; it is asked to take the progress
    // line's escape sequences (Windows 10 and later do).
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    for (std::FILE* stream : {stdout, stderr}) {
        const HANDLE h = StreamHandle(stream);
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
            ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    std::atexit(FinishConsoleText);
}

void PrintText(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const HANDLE h = StreamHandle(stream);
    const bool console = (stream == stdout || stream == stderr) && IsConsole(h);
    if (!console) {
        std::vfprintf(stream, format, args);
        va_end(args);
        return;
    }
    std::va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
        const std::lock_guard<std::mutex> lock(g_consoleLock);
        std::fflush(stream);  // whatever went through the C library before comes first
        WriteConsoleText(h, WidenUtf8Piece(stream == stdout ? g_pendingOut : g_pendingErr, text));
    }
    va_end(again);
}

bool IsTerminal(std::FILE* stream) { return IsConsole(StreamHandle(stream)); }

CString AbsolutePath(const CString& path, bool* failed) {
    if (failed) *failed = false;
    const std::wstring wide = WidenUtf8(path.str());
    // An absolute path stays as the user wrote it (forward slashes too),
    // only without the long-path prefix, which the platform adds itself.
    if (IsAbsolutePath(path.str())) return CString(NarrowToUtf8(WithoutLongPrefix(wide)));
    const std::wstring full = FullPathText(wide);
    if (full.empty()) {
        if (failed) *failed = true;
        return path;
    }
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

