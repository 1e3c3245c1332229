// tagfix-cli repair: the dialog's run, from a terminal. Changed paths go to
// standard output as the walk logs them; everything else to standard error.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "Commands.h"
#include "Journal.h"
#include "Progress.h"
#include "platform/FileException.h"
#include "repair/Repair.h"

namespace {

const char kRepairHelp[] =
    "Usage: tagfix-cli repair [OPTIONS] FOLDER\n"
    "\n"
    "In every .mp3 file of FOLDER whose ID3v2 tag is version 2.3, overwrites the\n"
    "first \"TDRC\" frame identifier with \"TYER\" (four bytes, nothing else), so\n"
    "that players which only read TYER show the year. A tag in which \"TYER\"\n"
    "comes first, and tags of other versions, are left alone.\n"
    "\n"
    "  -r, --recursive     also every folder below FOLDER\n"
    "  -n, --dry-run       decide as a real run would and list the same paths, but\n"
    "                      write nothing (files are opened read-only)\n"
    "      --journal FILE  append one line per changed file to FILE, written before\n"
    "                      the file is touched; 'tagfix-cli undo FILE' puts the\n"
    "                      bytes back\n"
    "  -v, --verbose       also one line on standard output for every .mp3 file\n"
    "                      passed over: \"passed over (REASON): PATH\"\n"
    "      --keep-mtime    give each changed file back its modification time. Off\n"
    "                      by default: the length of a file never changes, so backup\n"
    "                      and sync tools that compare size and time (rsync, for one)\n"
    "                      would miss the change\n"
    "  -h, --help          this text\n"
    "      --version       the program's version\n"
    "\n"
    "Reasons for passing a file over: no ID3v2 tag; not version 2.3; TYER comes\n"
    "first; no TDRC; the walk was not clean (with where it ended); read-only;\n"
    "locked; could not be opened; the tag's CRC cannot be updated in place.\n"
    "\n"
    "Standard output: the full path of each changed file, one per line.\n"
    "Standard error: progress while the run is long (only on a terminal), a\n"
    "summary at its end, then the outcome (\"編集が完了しました\" when done).\n"
    "Exit status: 0 done; 1 a failure ended the run (the file and the reason are\n"
    "named); 2 bad usage, \"パスが入力されていません\" (empty FOLDER),\n"
    "\"フォルダが存在しません\" (FOLDER not found) or a journal that cannot be opened.\n";

constexpr int kDecisionCount = static_cast<int>(FileDecision::CrcNotInPlace) + 1;

struct RepairArgs {
    int recursive = 0;
    bool dryRun = false;
    bool verbose = false;
    bool keepMtime = false;
    std::optional<std::string> journal;
    std::optional<std::string> folder;
};

int Usage(const char* problem, const std::string& detail = {}) {
    std::fprintf(stderr, "tagfix-cli repair: %s%s\n\n%s", problem, detail.c_str(), kRepairHelp);
    return kExitUsage;
}

// The reason as --verbose shows it; for an unclean walk, where it ended (an
// offset in the tag as walked, after undoing any unsynchronisation).
std::string ReasonText(const FileRepairResult& result) {
    std::string text = DecisionName(result.decision);
    if (result.decision == FileDecision::UncleanWalk)
        text += std::string(": ") + WalkEndName(result.walk.end) + " at byte " + std::to_string(result.walk.at);
    return text;
}

class CliOwner final : public IRepairOwner {
public:
    CliOwner(ProgressLine& progress, bool verbose)
        : m_progress(progress), m_verbose(verbose), m_outIsTerminal(::isatty(STDOUT_FILENO) == 1) {}

    void AppendLog(const CString& path) override {
        if (m_outIsTerminal) m_progress.Clear();
        std::fputs(path, stdout);
        std::fputc('\n', stdout);
    }
    // A line shows as soon as the walk logs it, also in a pipe.
    void Refresh() override { std::fflush(stdout); }

    void OnFileDecided(const FileRepairResult& result) override {
        ++m_counts[static_cast<int>(result.decision)];
        ++m_inspected;
        if (result.keepTimeError != 0) {
            ++m_timeNotKept;
            m_progress.Clear();
            std::fflush(stdout);
            std::fprintf(stderr, "tagfix-cli: %s: modification time not kept: %s\n", result.path.GetString(),
                         std::strerror(result.keepTimeError));
        }
        if (m_verbose && result.decision != FileDecision::Changed) {
            if (m_outIsTerminal) m_progress.Clear();
            std::printf("passed over (%s): %s\n", ReasonText(result).c_str(), result.path.GetString());
        }
        m_progress.FileSeen();
    }
    void OnFolder(const CString& folder) override { m_progress.Folder(folder); }

    void PrintSummary(bool dryRun, double seconds) const {
        std::fprintf(stderr, "tagfix-cli repair: %llu .mp3 files inspected in %.2f s\n",
                     static_cast<unsigned long long>(m_inspected), seconds);
        const std::uint64_t changed = m_counts[static_cast<int>(FileDecision::Changed)];
        if (dryRun)
            std::fprintf(stderr, "  to be changed: %llu (dry run: nothing was written)\n",
                         static_cast<unsigned long long>(changed));
        else
            std::fprintf(stderr, "  changed: %llu\n", static_cast<unsigned long long>(changed));
        if (m_timeNotKept)
            std::fprintf(stderr, "  modification time not kept: %llu\n", static_cast<unsigned long long>(m_timeNotKept));
        std::fprintf(stderr, "  passed over: %llu\n", static_cast<unsigned long long>(m_inspected - changed));
        for (int d = 0; d < kDecisionCount; ++d) {
            if (d == static_cast<int>(FileDecision::Changed) || m_counts[d] == 0) continue;
            std::fprintf(stderr, "    %s: %llu\n", DecisionName(static_cast<FileDecision>(d)),
                         static_cast<unsigned long long>(m_counts[d]));
        }
    }

private:
    ProgressLine& m_progress;
    bool m_verbose;
    bool m_outIsTerminal;  // then a line of it would land on the progress line
    std::uint64_t m_counts[kDecisionCount] = {};
    std::uint64_t m_inspected = 0;
    std::uint64_t m_timeNotKept = 0;
};

std::string JournalHeader(const std::string& folder) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    if (gmtime_r(&now, &utc)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string("# tagfix-cli ") + TAGFIX_VERSION + " repair " + stamp + " " + EscapeJournalPath(folder);
}

}  // namespace

int RunRepairCommand(const Args& args) {
    RepairArgs a;
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            if (a.folder) return Usage("one FOLDER only");
            a.folder = arg;
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kRepairHelp, stdout);
            return kExitDone;
        } else if (arg == "--version") {
            return PrintVersion();
        } else if (arg == "-r" || arg == "--recursive") {
            a.recursive = 1;
        } else if (arg == "-n" || arg == "--dry-run") {
            a.dryRun = true;
        } else if (arg == "-v" || arg == "--verbose") {
            a.verbose = true;
        } else if (arg == "--keep-mtime") {
            a.keepMtime = true;
        } else if (arg == "--journal" || arg.rfind("--journal=", 0) == 0) {
            if (arg == "--journal") {
                if (i + 1 >= args.size()) return Usage("--journal needs a FILE");
                a.journal = args[++i];
            } else {
                a.journal = arg.substr(std::strlen("--journal="));
            }
            if (a.journal->empty()) return Usage("--journal needs a FILE");
        } else {
            return Usage("unknown option ", "'" + arg + "'");
        }
    }
    if (!a.folder) return Usage("FOLDER is missing");
    if (a.dryRun && a.journal) return Usage("--dry-run writes nothing, so it keeps no journal");

    JournalWriter journal;
    if (a.journal && !journal.Open(*a.journal, JournalHeader(*a.folder))) {
        std::fprintf(stderr, "tagfix-cli repair: %s: cannot open the journal: %s\n", a.journal->c_str(),
                     JournalOpenError(errno));
        return kExitUsage;
    }
    RepairOptions options;
    options.dryRun = a.dryRun;
    options.keepModifiedTime = a.keepMtime;
    // The journal names files by absolute path, so that an undo from another
    // folder finds them.
    std::string base;
    if (a.journal && (*a.folder).compare(0, 1, "/") != 0) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) {
            std::fprintf(stderr, "tagfix-cli repair: the current folder: %s\n", std::strerror(errno));
            return kExitFailure;
        }
        base = std::string(cwd) + "/";
    }
    if (a.journal)
        options.beforeWrite = [&journal, &base](const FileRepairResult& change) {
            JournalEntry entry = JournalEntryFor(change);
            entry.path.insert(0, base);
            journal.Append(entry);
        };
    // The size and time right after the write, which an undo asks of the file.
    if (a.journal)
        options.afterWrite = [&journal, &base](const FileRepairResult& change) {
            JournalEntry entry = JournalEntryFor(change);
            entry.path.insert(0, base);
            journal.AppendAfter(entry);
        };

    ProgressLine progress;
    CliOwner owner(progress, a.verbose);
    const auto started = std::chrono::steady_clock::now();
    const auto finish = [&](bool ranWalk) {
        std::fflush(stdout);
        progress.Clear();
        if (ranWalk) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            owner.PrintSummary(a.dryRun, took.count());
        }
    };
    try {
        const RunOutcome outcome = RunRepair(owner, CString(*a.folder), a.recursive, options);
        journal.Close();
        finish(outcome == RunOutcome::Done);
        std::fprintf(stderr, "%s\n", OutcomeText(outcome));
        return outcome == RunOutcome::Done ? kExitDone : kExitUsage;
    } catch (const CFileException& e) {
        finish(true);
        std::fprintf(stderr, "tagfix-cli: %s: %s\n", e.GetFileName().GetString(), e.GetReason().c_str());
        return kExitFailure;
    }
}
