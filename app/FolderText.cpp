/*
 * Makes a typed folder absolute without checking that it exists. ExpandFolderText first swaps a
 * leading "~" part for what HomeOf finds, then puts WorkingFolder in front of a path that is still
 * relative. Where a lookup fails, that step is left out.
 */
#include "FolderText.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The home folder of user ("" for the one running the program): $HOME for
// the own one, as a shell takes it, else the password database's entry.
bool HomeOf(const std::string& user, std::string& home) {
    if (user.empty()) {
        const char* env = std::getenv("HOME");
        if (env && *env) {
            home = env;
            return true;
        }
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = user.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // An unknown user is no error to these calls: they return 0 and leave found null.
    if (rc != 0 || !found || !found->pw_dir) return false;
    home = found->pw_dir;
    return true;
}

std::string WorkingFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

CString ExpandFolderText(const CString& text) {
    std::string path = text.str();
    if (path.empty()) return text;
    if (path[0] == '~') {
        const std::size_t slash = path.find('/');
        // In "~ann/mp3" the slash is at 4, so 3 characters from 1 give "ann"; in "~/mp3" the name
        // is empty.
        const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string home;
        if (HomeOf(user, home)) path = home + (slash == std::string::npos ? std::string() : path.substr(slash));
    }
    if (path[0] != '/') {
        const std::string cwd = WorkingFolder();
        // In the root folder cwd already ends in "/", so none is added.
        if (!cwd.empty()) path = cwd + (cwd.back() == '/' ? "" : "/") + path;
    }
    return CString(path);
}
