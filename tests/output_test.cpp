// What tagfix-cli shows and where: a run that its output stops (a signal,
// a reader gone, a full disk) names every file it changed, and a name from
// the disk never reaches a terminal unquoted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

const Bytes kFixable = Tag(3, Frame("TIT2", kTitle) + Frame("TDRC", kYear), 10) + AudioFrames(2);
const Bytes kRepaired = Tag(3, Frame("TIT2", kTitle) + Frame("TYER", kYear), 10) + AudioFrames(2);

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tree long enough that a run is still going when it is stopped.
constexpr int kLongRun = 3000;
void MakeLongTree(const TempDir& dir) {
    for (int i = 0; i < kLongRun; ++i) WriteFile(dir / ("t" + std::to_string(10000 + i) + ".mp3"), kFixable);
}

// The files of the tree the run changed.
std::set<std::string> ChangedIn(const TempDir& dir) {
    std::set<std::string> changed;
    for (int i = 0; i < kLongRun; ++i) {
        const std::string path = dir / ("t" + std::to_string(10000 + i) + ".mp3");
        const Bytes now = ReadFile(path);
        if (now == kRepaired) changed.insert(path);
        else EXPECT_EQ(now, kFixable) << path;
    }
    return changed;
}

std::set<std::string> LinesOf(const std::string& text) {
    std::set<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.insert(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// tagfix-cli repair FOLDER with standard output and error on the given
// descriptors; its pid.
// ignored: a signal the program starts with ignored, as nohup leaves SIGHUP.
pid_t StartRepair(const std::string& folder, int out, int err, int ignored = 0) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (ignored) std::signal(ignored, SIG_IGN);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execl(TAGFIX_CLI, TAGFIX_CLI, "repair", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

int ExitStatus(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal itself: " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A hang-up, or a SIGPIPE, in the middle of a long run ends it as an
// interrupt does: the file in hand finished, no further file written, the
// summary on standard error; every changed file was printed, every printed
// one changed. Under nohup (SIGHUP ignored from the start) a hang-up does
// not stop it.
TEST(RepairOutput, AHangUpOrSigpipeEndsTheRunWithEveryChangePrinted) {
    struct Case {
        int signal;
        int status;
        bool ignoredAtStart;
    } cases[] = {{SIGHUP, 129, false}, {SIGPIPE, 141, false}, {SIGHUP, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.ignoredAtStart ? ", ignored at the start" : ""));
        TempDir dir;
        MakeLongTree(dir);
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t child = StartRepair(dir.path(), out[1], err[1], c.ignoredAtStart ? c.signal : 0);
        ASSERT_GT(child, 0);
        ::close(out[1]);
        ::close(err[1]);
        // The first changed path shows the run under way; then the signal.
        std::string printed;
        for (char ch = 0; ::read(out[0], &ch, 1) == 1 && ch != '\n';) printed += ch;
        ASSERT_FALSE(printed.empty());
        ::kill(child, c.signal);
        printed += "\n" + ReadAll(out[0]);
        const std::string errText = ReadAll(err[0]);
        ::close(out[0]);
        ::close(err[0]);
        EXPECT_EQ(ExitStatus(child), c.status) << errText;
        EXPECT_TRUE(Has(errText, ".mp3 files inspected")) << errText;
        EXPECT_EQ(Has(errText, "stopped before the run was through"), !c.ignoredAtStart) << errText;
        const std::set<std::string> changed = ChangedIn(dir);
        if (c.ignoredAtStart) {
            EXPECT_EQ(changed.size(), static_cast<std::size_t>(kLongRun));
        } else {
            EXPECT_LT(changed.size(), static_cast<std::size_t>(kLongRun)) << "the run did not stop";
        }
        EXPECT_EQ(LinesOf(printed), changed);
        EXPECT_TRUE(Has(errText, "  changed: " + std::to_string(changed.size()) + "\n")) << errText;
    }
}

// Standard output that fails stops the run before its next write, and the
// one file changed whose path it did not take is named on standard error.
TEST(RepairOutput, AFailingStandardOutputStopsTheRunAndNoChangeGoesUnnamed) {
    {
        SCOPED_TRACE("a pipe whose reader is gone before the run");
        TempDir dir;
        MakeLongTree(dir);
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        ::close(out[0]);
        const pid_t child = StartRepair(dir.path(), out[1], err[1]);
        ::close(out[1]);
        ::close(err[1]);
        const std::string errText = ReadAll(err[0]);
        ::close(err[0]);
        EXPECT_EQ(ExitStatus(child), 141) << errText;
        EXPECT_TRUE(Has(errText, "standard output: " + std::string(std::strerror(EPIPE)))) << errText;
        EXPECT_TRUE(ChangedIn(dir).empty());
    }
    {
        SCOPED_TRACE("a full disk");
        TempDir dir;
        MakeLongTree(dir);
        const RunResult r = RunCommand("sh -c " + ShellQuote(Cli("repair " + ShellQuote(dir.path())) + " >/dev/full"));
        EXPECT_EQ(r.status, 1) << r.err;
        const std::set<std::string> changed = ChangedIn(dir);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_TRUE(Has(r.err, "standard output: " + std::string(std::strerror(ENOSPC)) + "; stopped after " +
                                   *changed.begin() + " was changed\n"))
            << r.err;
    }
    {
        SCOPED_TRACE("| head -n 1");
        TempDir dir;
        MakeLongTree(dir);
        const RunResult r =
            RunCommand("bash -c " + ShellQuote(Cli("repair " + ShellQuote(dir.path())) +
                                               " | head -n 1; exit ${PIPESTATUS[0]}"));
        EXPECT_EQ(r.status, 141) << r.err;
        const std::set<std::string> changed = ChangedIn(dir);
        EXPECT_LT(changed.size(), static_cast<std::size_t>(kLongRun));
        EXPECT_TRUE(Has(r.out, *changed.begin())) << r.out;
        EXPECT_TRUE(Has(r.err, "  changed: " + std::to_string(changed.size()) + "\n")) << r.err;
    }
}

// Names that hold escape sequences, a newline or a right-to-left override,
// run as a user would in a terminal (a pseudo-terminal from script(1)):
// every name shows quoted, no byte of it acts on the terminal; through a
// pipe the same run gives the exact bytes.
TEST(RepairOutput, NamesWithControlsAreQuotedOnATerminalAndExactInAPipe) {
    if (RunCommand("command -v script").status != 0) GTEST_SKIP() << "script(1) is missing (util-linux)";
    struct Name {
        std::string raw;
        std::string shown;  // within $'...', behind the folder's path
    } names[] = {
        {"title\x1B]0;owned\x07.mp3", "title\\033]0;owned\\a.mp3"},
        {"clear\x1B[2J.mp3", "clear\\033[2J.mp3"},
        {"line\ntagfix-cli: forged.mp3", "line\\ntagfix-cli: forged.mp3"},
        {"csi\xC2\x9B" "31m.mp3", "csi\\302\\23331m.mp3"},
        {"rlo\xE2\x80\xAE" "3pm.mp3", "rlo\\342\\200\\2563pm.mp3"},
    };
    TempDir dir, keep;
    MakeDirs(dir / "sub\x1B[31m");
    for (const Name& n : names) WriteFile(dir / n.raw, kFixable);
    WriteFile(dir / "sub\x1B[31m/read\x07only.mp3", kFixable);
    ASSERT_EQ(::chmod((dir / "sub\x1B[31m/read\x07only.mp3").c_str(), 0444), 0);
    const std::string journal = keep / "j";
    const std::string repair = Cli("repair -rv --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path()));
    const auto onTerminal = [](const std::string& command) {
        // script runs the command on a pseudo-terminal and copies what it
        // shows, both streams, to its own standard output.
        return RunCommand("script -qec " + ShellQuote(command) + " /dev/null");
    };
    const auto expectQuoted = [&](const RunResult& r) {
        for (unsigned char ch : r.out) {
            EXPECT_FALSE(ch == 0x1B || ch == 0x07) << "a raw control byte reached the terminal:\n" << r.out;
            if (ch == 0x1B || ch == 0x07) break;
        }
        EXPECT_FALSE(Has(r.out, "\xC2\x9B")) << r.out;
        EXPECT_FALSE(Has(r.out, "\xE2\x80\xAE")) << r.out;
        EXPECT_FALSE(Has(r.out, "\ntagfix-cli: forged")) << r.out;
    };

    const RunResult run = onTerminal(repair);
    expectQuoted(run);
    const auto quoted = [&dir](const Name& n) { return "$'" + dir.path() + "/" + n.shown + "'"; };
    for (const Name& n : names) EXPECT_TRUE(Has(run.out, quoted(n) + "\r\n")) << n.shown << "\n" << run.out;
    // The warning on standard error, a folder's name in it.
    EXPECT_TRUE(Has(run.out, "tagfix-cli: $'" + dir.path() + "/sub\\033[31m/read\\aonly.mp3': not changed: read-only"))
        << run.out;

    const RunResult undo = onTerminal(Cli("undo " + ShellQuote(journal)));
    expectQuoted(undo);
    for (const Name& n : names)
        EXPECT_TRUE(Has(undo.out, "restored: " + quoted(n) + "\r\n")) << n.shown << "\n" << undo.out;

    const RunResult inspect = onTerminal(Cli("inspect " + ShellQuote(dir / names[4].raw)));
    expectQuoted(inspect);

    // Through pipes, the bytes as they are: scripts read them.
    const RunResult piped = RunCommand(repair);
    for (const Name& n : names) EXPECT_TRUE(Has(piped.out, dir.path() + "/" + n.raw + "\n")) << piped.out;
    EXPECT_TRUE(Has(piped.err, dir.path() + "/sub\x1B[31m/read\x07only.mp3: not changed: read-only")) << piped.err;
}
