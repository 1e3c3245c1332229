// The catalogue through glibc's gettext: the language is the locale's
// (LC_MESSAGES, LANGUAGE), as every GNU program's.
#include "platform/Messages.h"

#include <libintl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>

#ifndef TAGFIX_LOCALEDIR
#define TAGFIX_LOCALEDIR "/usr/share/locale"
#endif

namespace {

constexpr char kDomain[] = "tagfix";
std::atomic<bool> g_bound{false};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The catalogues beside the program: PREFIX/bin/PROGRAM finds
// PREFIX/share/locale, so an installed program finds the package's and a
// program in the build tree (build/cli/tagfix-cli) the build's
// (build/share/locale). Elsewhere, the folder the package installs to.
std::string CatalogueFolder() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, static_cast<std::size_t>(n));
        path.erase(path.rfind('/') + 1);
        path += "../share/locale";
        if (IsFolder(path)) return path;
    }
    return TAGFIX_LOCALEDIR;
}

}  // namespace

void InitMessages() { InitMessagesFrom(CatalogueFolder()); }

void InitMessagesFrom(const std::string& folder) {
    std::setlocale(LC_ALL, "");
    ::bindtextdomain(kDomain, folder.c_str());
    g_bound = true;
}

// An empty id is the catalogue's header to gettext, never a text.
const char* Tr(const char* msgid) { return g_bound && *msgid ? ::dgettext(kDomain, msgid) : msgid; }
