/*
 * Answers questions about streams, terminals and paths through POSIX calls, and opens regular
 * files as stdio streams. The stream queries ask the descriptor and answer false or 0 when the
 * call fails, so a caller cannot tell a failure from a plain no. SplitPath and IsAbsolutePath look
 * at the text alone and never touch the file system.
 */
#include "platform/System.h"

#include "platform/FileException.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdarg>
#include <cstdint>
#include <clocale>
#include <string>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // Skips the program's name; with argc 0 the range is empty instead of starting past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() { std::setlocale(LC_ALL, ""); }

void PrintText(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}

// Pipes carry bytes untranslated here, so there is nothing to set.
void SetPipeEncoding(PipeEncoding) {}

std::string SystemErrorText(int errorNumber) { return std::strerror(errorNumber); }

void TextsInProgramCharset() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool TakesTerminalSequences(std::FILE* stream) { return IsTerminal(stream); }

unsigned TerminalColumns(std::FILE* stream) {
    struct winsize size {};
    return ::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool IsPipe(std::FILE* stream) {
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool StreamReaderGone(std::FILE* stream) {
    // The write end of a pipe without a reader polls as an error.
    struct pollfd watch {};
    watch.fd = ::fileno(stream);
    // POLLERR is reported without being asked for, and the zero timeout below makes poll return at
    // once.
    watch.events = 0;
    return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLERR) != 0;
}

CString AbsolutePath(const CString& path, bool* failed) {
    if (failed) *failed = false;
    // An empty path is not absolute either: it becomes the working directory with a slash at its
    // end.
    if (path.str().compare(0, 1, "/") == 0) return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
        if (failed) *failed = true;
        return path;
    }
    return CString(std::string(cwd) + "/" + path.str());
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    // "/a" splits into "/" and "a", "a" into "." and "a", "x/" into "x" and an empty name.
    folder = slash == 0 ? std::string("/") : slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

// A symbolic link as the path's last part fails the open. Appending creates a missing file, for
// its owner only; reading needs an existing one. The caller closes the stream returned.
std::FILE* OpenRegularStream(const CString& path, bool forAppending) {
    const int flags = forAppending ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
    // Non-blocking, so that a FIFO at the path cannot hold the open; the
    // flag is cleared once the file is known to be regular.
    const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, forAppending ? "a" : "r");
    if (!file) {
        // Without a stream to own it, the descriptor must be closed here, keeping fdopen's errno.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}


