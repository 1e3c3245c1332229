#include "platform/System.h"

#include "Wide.h"
#include "platform/CodePage.h"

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

PipeEncoding g_pipeEncoding = PipeEncoding::ConsoleCodePage;
// The console took virtual-terminal mode (PrepareStandardStreams).
bool g_sequencesOut = false;
bool g_sequencesErr = false;

// The code page of text to a pipe or file: the console's output code page
// where the program has a console (the one "type" and "more" read it in),
// UTF-8 where it has none or where UTF-8 was asked for.
UINT PipeCodePage() {
    if (g_pipeEncoding == PipeEncoding::Utf8) return CP_UTF8;
    const UINT codePage = ::GetConsoleOutputCP();
    return codePage == 0 ? CP_UTF8 : codePage;
}

// UTF-16 text in a code page, by the one conversion of the platform layer: a
// character the code page lacks becomes "?".
std::string InCodePage(const std::wstring& wide, UINT codePage) {
    const std::string utf8 = NarrowToUtf8(wide);
    if (codePage == CP_UTF8) return utf8;
    return ConvertCharset(utf8, "UTF-8", ("CP" + std::to_string(codePage)).c_str());
}

// A sequence still cut at the program's end is shown as what it is: broken.
void FinishConsoleText() {
    const std::lock_guard<std::mutex> lock(g_consoleLock);
    for (std::FILE* stream : {stdout, stderr}) {
        std::string& pending = stream == stdout ? g_pendingOut : g_pendingErr;
        if (pending.empty()) continue;
        const HANDLE h = StreamHandle(stream);
        if (IsConsole(h)) WriteConsoleText(h, WidenUtf8(pending));
        else if (PipeCodePage() != CP_UTF8) {
            const std::string bytes = InCodePage(WidenUtf8(pending), PipeCodePage());
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::fflush(stream);
        }
        pending.clear();
    }
}
}  // namespace

void PrepareStandardStreams() {
    std::setlocale(LC_ALL, "");
    // Bytes as they are ("\n" stays "\n"): PrintText has converted them. A
    // console gets UTF-16, so its code page is left as the user had it; it is
    // asked to take the progress line's escape sequences, which only Windows
    // 10 and later consoles do: where it refuses, the line goes without them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    for (std::FILE* stream : {stdout, stderr}) {
        const HANDLE h = StreamHandle(stream);
        DWORD mode = 0;
        const bool on = h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) &&
                        ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                         ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
        (stream == stdout ? g_sequencesOut : g_sequencesErr) = on;
    }
    std::atexit(FinishConsoleText);
}

unsigned TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info)) return 0;
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool TakesTerminalSequences(std::FILE* stream) {
    return stream == stdout ? g_sequencesOut : stream == stderr ? g_sequencesErr : false;
}

void SetPipeEncoding(PipeEncoding encoding) { g_pipeEncoding = encoding; }

void TextsInProgramCharset() { SetSystemCodePage("UTF-8"); }

void PrintText(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const HANDLE h = StreamHandle(stream);
    const bool standard = stream == stdout || stream == stderr;
    const bool console = standard && IsConsole(h);
    const UINT codePage = standard && !console ? PipeCodePage() : CP_UTF8;
    if (!console && codePage == CP_UTF8) {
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
        const std::wstring wide = WidenUtf8Piece(stream == stdout ? g_pendingOut : g_pendingErr, text);
        if (console) {
            WriteConsoleText(h, wide);
        } else {
            const std::string bytes = InCodePage(wide, codePage);
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
        }
    }
    va_end(again);
}

bool IsTerminal(std::FILE* stream) { return IsConsole(StreamHandle(stream)); }

bool IsPipe(std::FILE* stream) { return ::GetFileType(StreamHandle(stream)) == FILE_TYPE_PIPE; }

// A write tells; nothing asks a pipe's reader without one.
bool StreamReaderGone(std::FILE*) { return false; }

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

