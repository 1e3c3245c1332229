// Temporary folders and child processes for the tests, on POSIX systems.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestSupport.h"

// Gives the tests folders that live as long as a TempDir object, and runs shell commands with
// their output captured in such a folder. RunCommand reads both files back before its folder goes,
// and HaveJapaneseLocale is built on it.
TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tagfix-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the writable buffer.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    // Give back write and search permission that a test took away, then remove.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Done before increment descends, so the walk can enter a folder that was closed. Links
        // are left out because chmod follows them and would change a target outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(m_path.c_str(), 0755);
    std::filesystem::remove_all(m_path, ec);
}

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

RunResult RunCommand(const std::string& commandLine) {
    TempDir capture;
    const std::string out = capture / "out", err = capture / "err";
    // These redirections bind to the last command only, so a pipeline must come in parentheses to
    // be captured whole.
    const std::string full = commandLine + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    const int raw = std::system(full.c_str());
    RunResult r;
    // -1 stands for a shell that did not exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

bool HaveJapaneseLocale() {
    // Worked out once per process; later calls return the same answer.
    static const bool have = [] {
        const std::string listed = "(locale -a 2>/dev/null | grep -qix -e ja_JP.utf8 -e ja_JP.UTF-8)";
        if (RunCommand(listed).status == 0) return true;
        if (::geteuid() != 0) return false;
        RunCommand("localedef -i ja_JP -f UTF-8 ja_JP.UTF-8");
        return RunCommand(listed).status == 0;
    }();
    return have;
}

void MakeReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

bool MakeFolderLink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}
