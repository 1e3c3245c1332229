/*
 * Finds or makes the folder for a program's state files, and judges, writes, sizes, cuts and syncs
 * the files in it. The stream functions work on the descriptor beneath a stdio stream, so those
 * that write, cut or sync flush the stdio buffer first. Failures return false or an empty path
 * with the cause in errno; NotOwnFileReason returns a text instead, empty when it has no
 * objection.
 */
#include "platform/StateFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Messages.h"

// Examines the open descriptor, not a path, so the answer holds for this very file even if its
// name is replaced meanwhile.
std::string NotOwnFileReason(std::FILE* stream) {
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return Tr("cannot be examined");
    if (st.st_uid != ::geteuid()) return TrFormat("owned by another user (uid %lu)", static_cast<unsigned long>(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Tr("writable by group or others");
    return {};
}

bool WriteThrough(std::FILE* stream, const void* bytes, std::size_t count) {
    if (std::fflush(stream) != 0) return false;
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(::fileno(stream), at, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A zero return sets no errno, so the caller is given a cause to report.
            if (written == 0) errno = EIO;
            return false;
        }
        // A write may take only part: of 10 bytes, one that takes 6 leaves 4 for the next round.
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncStream(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    return ::fdatasync(::fileno(stream)) == 0;
}

// A file's new or changed name survives a crash only once its folder is synced; syncing the file
// alone does not promise that.
bool SyncFolderOf(const CString& path) {
    const std::string& text = path.str();
    const std::size_t slash = text.rfind('/');
    // "a.log" gives ".", "/a.log" gives "/", "/x/a.log" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    // The close may overwrite errno, so fsync's is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool StreamSize(std::FILE* stream, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool TruncateStream(std::FILE* stream, std::uint64_t size) {
    // Bytes still buffered would otherwise be written after the cut.
    std::fflush(stream);
    return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

namespace {

// Makes each missing folder of an absolute path, owner-only.
bool MakeFolders(const std::string& path) {
    // The search starts past the root's slash: "/a/b" makes "/a", then "/a/b" when no slash is
    // left.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also mkdir's answer for a plain file, so the final path must prove to be a folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

std::string StateFolder(const std::string& name, bool create) {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative value is ignored, since it would move with the working directory.
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const struct passwd* pw = ::getpwuid(::geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') {
            errno = ENOENT;
            return {};
        }
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string folder = base + "/" + name;
    if (create && !MakeFolders(folder)) return {};
    return folder;
}

bool RemoveFile(const CString& path) { return ::unlink(path) == 0; }

long CurrentProcessId() { return static_cast<long>(::getpid()); }
