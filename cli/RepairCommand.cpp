// tagfix-cli repair: the dialog's run, from a terminal. Changed paths go to
// standard output as the walk logs them; everything else to standard error.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "Commands.h"
#include "repair/Journal.h"
#include "Options.h"
#include "Progress.h"
#include "platform/FileException.h"
#include "platform/ShownText.h"
#include "platform/Messages.h"
#include "platform/System.h"
#include "repair/Repair.h"

namespace {

const char kRepairHelp[] = N_(
    "Usage: tagfix-cli repair [OPTIONS] FOLDER\n"
    "\n"
    "In every .mp3 file of FOLDER whose ID3v2 tag is version 2.3, overwrites the\n"
    "first \"TDRC\" frame identifier with \"TYER\" (four bytes, nothing else), so\n"
    "that players which only read TYER show the year. A tag in which \"TYER\"\n"
    "comes first, and tags of other versions, are left alone.\n"
    "\n"
    "  -r, --recursive     also every folder below FOLDER\n"
    "  -L, --follow-symlinks\n"
    "                      follow symbolic links inside FOLDER (FOLDER itself is\n"
    "                      always followed); by default a link is passed over.\n"
    "                      Either way each folder and file is visited once\n"
    "  -x, --one-file-system\n"
    "                      do not enter folders on another file system than\n"
    "                      FOLDER's (mount points, as find -xdev); --verbose\n"
    "                      names each one\n"
    "  -n, --dry-run       decide as a real run would and list the same paths, but\n"
    "                      write nothing (files are opened read-only)\n"
    "      --journal FILE  append one line per changed file to FILE, written before\n"
    "                      the file is touched; 'tagfix-cli undo FILE' puts the\n"
    "                      bytes back\n"
    "  -v, --verbose       also one line on standard output for every .mp3 file\n"
    "                      passed over: \"passed over (REASON): PATH\"\n"
    "  -0, --null          end each line of standard output with a NUL instead of\n"
    "                      a newline, for paths that hold a newline\n"
    "  -j, --jobs N        read and decide on up to N files at once (1 to 64;\n"
    "                      default 16): a disk that is not in memory yet, or a\n"
    "                      network share, answers several reads sooner than one\n"
    "                      after another. Output, journal and writes stay in the\n"
    "                      walk's order, as with -j 1 (one file at a time)\n"
    "      --keep-mtime    give each changed file back its modification time. Off\n"
    "                      by default: the length of a file never changes, so backup\n"
    "                      and sync tools that compare size and time (rsync, for one)\n"
    "                      would miss the change\n"
    "  -h, --help          this text\n"
    "      --version       the program's version\n"
    "\n"
    "Reasons for passing a file over: no ID3v2 tag; not version 2.3; TYER comes\n"
    "first; no TDRC; the walk was not clean (with where it ended); read-only;\n"
    "locked; could not be opened (with the system's reason); the tag's CRC cannot\n"
    "be updated in place; changed during the run (the file is not the one\n"
    "inspected, or not as it was); not a regular file; a symbolic link, not\n"
    "followed; already visited by another path (a hard link or a link).\n"
    "\n"
    "Standard output: the full path of each changed file, one per line.\n"
    "Standard error: one line for each folder that cannot be read and each file\n"
    "left unchanged that may have needed the change (read-only, locked, could\n"
    "not be opened, CRC, changed during the run), with the reason; progress while\n"
    "the run is long (only on a terminal); a summary at its end; then the outcome\n"
    "(\"Editing is complete\" when done).\n"
    "Exit status: 0 done; 1 a failure ended the run (the file and the reason are\n"
    "named); 2 bad usage, an empty FOLDER, one that does not exist or is not a\n"
    "folder, or a journal that cannot be opened; 3 done, but a folder could not be\n"
    "read or a file that may have needed the change was left unchanged; 130\n"
    "stopped by SIGINT or SIGTERM, 129 by SIGHUP, 141 by SIGPIPE or a reader of\n"
    "standard output gone (the file in hand is finished, no further file is\n"
    "written, and the summary printed). Where standard output fails (its reader\n"
    "gone, a full disk), the run stops the same way: no further file is written,\n"
    "and a changed file whose path it did not take is named on standard error. On\n"
    "a terminal, names holding control or bidirectional characters are shown\n"
    "quoted as $'...'; a pipe or a file gets the exact bytes.\n");

constexpr int kDecisionCount = static_cast<int>(FileDecision::Count);

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP, SIGPIPE),
// 0 for none; the walk stops before its next file.
std::atomic<int> g_stopSignal{0};
extern "C" void OnStopSignal(int signal) { g_stopSignal = signal; }

void CatchStopSignals() {
    // Reads and writes go on (glibc's signal() restarts them; Windows has no
    // such interruptions); only the walk looks. A hang-up or a reader of
    // standard output gone ends the run as an interrupt does: the file in
    // hand finished and the summary said, where it can still be.
    // A signal the run was started with ignored stays ignored: under nohup
    // a hang-up is not to stop it, nor an interrupt a background job.
    const auto catchSignal = [](int signal) {
        if (std::signal(signal, OnStopSignal) == SIG_IGN) std::signal(signal, SIG_IGN);
    };
    catchSignal(SIGINT);
    catchSignal(SIGTERM);
#ifdef SIGPIPE
    catchSignal(SIGHUP);
    catchSignal(SIGPIPE);
#endif
}

// The exit status of a run that a signal stopped, as shells count 128 + N.
int StoppedStatus(int signal) {
#ifdef SIGPIPE
    if (signal == SIGHUP) return kExitHangUp;
    if (signal == SIGPIPE) return kExitBrokenPipe;
#endif
    (void)signal;
    return kExitStopped;
}



// The reason as --verbose shows it; for an unclean walk, where it ended (an
// offset in the tag as walked, after undoing any unsynchronisation).
std::string ReasonText(const FileRepairResult& result) {
    std::string text = Tr(DecisionName(result.decision));
    if (result.decision == FileDecision::UncleanWalk)
        text += ": " + TrFormat("%s at byte %llu", Tr(WalkEndName(result.walk.end)),
                                static_cast<unsigned long long>(result.walk.at));
    if (result.decision == FileDecision::CannotOpen && !result.systemReason.empty())
        text += ": " + result.systemReason;
    return text;
}

class CliOwner final : public IRepairOwner {
public:
    CliOwner(ProgressLine& progress, bool verbose, char lineEnd)
        : m_progress(progress), m_verbose(verbose), m_lineEnd(lineEnd), m_outIsTerminal(IsTerminal(stdout)) {}

    // The path of a file just written. Where standard output does not take
    // it, the run stops before its next write (StopRequested) and the path
    // goes to standard error, so that no changed file goes unnamed.
    void AppendLog(const CString& path) override {
        if (m_outIsTerminal) m_progress.Clear();
        PrintText(stdout, "%s%c", ShownOn(stdout, path.str()).c_str(), m_lineEnd);
        std::fflush(stdout);
        if (m_outError != 0 || !CheckOutput()) return;
        m_progress.Clear();
        PrintText(stderr, "tagfix-cli repair: %s\n",
                  TrFormat("standard output: %s; stopped after %s was changed", std::strerror(m_outError),
                           ShownOn(stderr, path.str()).c_str())
                      .c_str());
    }
    // Asked before each write: a signal, or standard output failed or its
    // reader gone (a pipe whose reader closed is seen before the next path
    // is due), stops the run there.
    bool StopRequested() override {
        if (g_stopSignal != 0 || m_outError != 0) return true;
        if (m_outIsPipe && StreamReaderGone(stdout)) m_outError = EPIPE;
        return m_outError != 0;
    }
    int OutputError() const { return m_outError; }
    // A skip is said whatever the options: the run did not do all it should.
    void OnFolderUnreadable(const CString& folder, const std::string& reason) override {
        ++m_unreadableFolders;
        Warn(folder.str(), TrFormat("folder not read: %s", reason.c_str()).c_str());
    }
    // A line shows as soon as the walk logs it, also in a pipe.
    void Refresh() override {
        std::fflush(stdout);
        CheckOutput();
    }

    void OnFileDecided(const FileRepairResult& result) override {
        ++m_counts[static_cast<int>(result.decision)];
        if (WasInspected(result.decision)) ++m_inspected;
        else ++m_notInspected;
        if (IsLeftUnchanged(result.decision)) {
            ++m_leftUnchanged;
            Warn(result.path.str(), TrFormat("not changed: %s", ReasonText(result).c_str()).c_str());
        }
        if (result.keepTimeError != 0) {
            ++m_timeNotKept;
            m_progress.Clear();
            std::fflush(stdout);
            const std::string reason = SystemErrorText(result.keepTimeError);
            PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, result.path.str()).c_str(),
                      TrFormat("modification time not kept: %s", reason.c_str()).c_str());
        }
        if (m_verbose && result.decision != FileDecision::Changed) {
            if (m_outIsTerminal) m_progress.Clear();
            const std::string line = TrFormat("passed over (%s): %s", ReasonText(result).c_str(),
                                              ShownOn(stdout, result.path.str()).c_str());
            PrintText(stdout, "%s%c", line.c_str(), m_lineEnd);
            CheckOutput();
        }
        m_progress.FileSeen();
    }
    void OnFolder(const CString& folder) override { m_progress.Folder(folder); }
    void OnFolderPassedOver(const CString& folder, const char* reason) override {
        ++m_foldersPassedOver;
        if (!m_verbose) return;
        if (m_outIsTerminal) m_progress.Clear();
        const std::string line = TrFormat("passed over (%s): %s", Tr(reason), ShownOn(stdout, folder.str()).c_str());
        PrintText(stdout, "%s%c", line.c_str(), m_lineEnd);
        CheckOutput();
    }
    // Something that needed doing was not done, or not looked at.
    bool LeftSomething() const { return m_leftUnchanged != 0 || m_unreadableFolders != 0; }

    void PrintSummary(bool dryRun, double seconds) const {
        PrintText(stderr, "tagfix-cli repair: %s\n",
                  TrFormat("%llu .mp3 files inspected in %.2f s", Count(m_inspected), seconds).c_str());
        const std::uint64_t changed = m_counts[static_cast<int>(FileDecision::Changed)];
        if (dryRun)
            SummaryLine(1, TrFormat("to be changed: %llu (dry run: nothing was written)", Count(changed)));
        else
            SummaryLine(1, TrFormat("changed: %llu", Count(changed)));
        if (m_timeNotKept)
            SummaryLine(1, TrFormat("modification time not kept: %llu", Count(m_timeNotKept)));
        SummaryLine(1, TrFormat("passed over: %llu", Count(m_inspected - changed)));
        // The reasons break down the files passed over: indented under it.
        PrintReasons(true);
        // Links, entries that are not regular files, names of a file met
        // before: passed over without a look inside, so not counted above.
        if (m_notInspected) {
            SummaryLine(1, TrFormat("other entries named like tracks, not inspected: %llu", Count(m_notInspected)));
            PrintReasons(false);
        }
        if (m_leftUnchanged)
            SummaryLine(1, TrFormat("left unchanged that may have needed the change: %llu", Count(m_leftUnchanged)));
        if (m_unreadableFolders)
            SummaryLine(1, TrFormat("folders not read: %llu", Count(m_unreadableFolders)));
        if (m_foldersPassedOver)
            SummaryLine(1, TrFormat("folders on another file system, not entered: %llu", Count(m_foldersPassedOver)));
    }

private:
    // One line of the summary, indented by the line it breaks down.
    static void SummaryLine(int level, const std::string& text) {
        PrintText(stderr, "%*s%s\n", 2 * level, "", text.c_str());
    }
    static unsigned long long Count(std::uint64_t n) { return n; }

    void PrintReasons(bool inspected) const {
        for (int d = 0; d < kDecisionCount; ++d) {
            const auto decision = static_cast<FileDecision>(d);
            if (decision == FileDecision::Changed || m_counts[d] == 0 || WasInspected(decision) != inspected) continue;
            SummaryLine(2, std::string(Tr(DecisionName(decision))) + ": " + std::to_string(m_counts[d]));
        }
    }

    void Warn(const std::string& path, const char* what) {
        m_progress.Clear();
        std::fflush(stdout);
        CheckOutput();
        PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, path).c_str(), what);
    }
    // The first error standard output reports is kept: the run stops
    // there. True where it is the first.
    bool CheckOutput() {
        if (m_outError != 0 || !std::ferror(stdout)) return false;
        m_outError = errno ? errno : EIO;
        return true;
    }

    ProgressLine& m_progress;
    bool m_verbose;
    char m_lineEnd;
    bool m_outIsTerminal;
    bool m_outIsPipe = IsPipe(stdout);
    int m_outError = 0;  // then a line of it would land on the progress line
    std::uint64_t m_counts[kDecisionCount] = {};
    std::uint64_t m_inspected = 0;
    std::uint64_t m_notInspected = 0;
    std::uint64_t m_foldersPassedOver = 0;
    std::uint64_t m_timeNotKept = 0;
    std::uint64_t m_leftUnchanged = 0;
    std::uint64_t m_unreadableFolders = 0;
};

// A run that standard output stopped: its reason, and the status of a
// broken pipe where the reader went away, of a failure otherwise.
int OutputStopped(int error) {
    PrintText(stderr, "tagfix-cli repair: %s\n",
              TrFormat("standard output: %s; stopped before the run was through", std::strerror(error)).c_str());
    return error == EPIPE ? kExitBrokenPipe : kExitFailure;
}

}  // namespace

int RunRepairCommand(const Args& args) {
    OptionParser parser("repair", kRepairHelp,
                        {{"recursive", 'r', false}, {"dry-run", 'n', false}, {"verbose", 'v', false},
                         {"keep-mtime", 0, false}, {"journal", 0, true}, {"follow-symlinks", 'L', false},
                         {"one-file-system", 'x', false},
                         {"null", '0', false}, {"jobs", 'j', true}});
    if (const std::optional<int> done = parser.Parse(args)) return *done;
    // The options' values first: "-j FOLDER" names -j's missing number, not
    // a missing FOLDER.
    unsigned jobs = kDefaultRepairJobs;
    if (const std::string* text = parser.Value("jobs")) {
        const bool digits = !text->empty() && text->size() <= 3 &&
                            text->find_first_not_of("0123456789") == std::string::npos;
        jobs = digits ? static_cast<unsigned>(std::stoul(*text)) : 0;
        if (jobs < 1 || jobs > kMaxRepairJobs)
            return parser.Usage(TrFormat("%s takes a number from 1 to %u, not '%s'", parser.Spelled("jobs").c_str(),
                                         kMaxRepairJobs, text->c_str()));
    }
    const bool dryRun = parser.Has("dry-run");
    const std::optional<std::string> journalPath =
        parser.Has("journal") ? std::optional<std::string>(*parser.Value("journal")) : std::nullopt;
    if (dryRun && journalPath) return parser.Usage(Tr("--dry-run writes nothing, so it keeps no journal"));
    if (parser.Operands().size() > 1) return parser.Usage(Tr("one FOLDER only"));
    if (parser.Operands().empty()) return parser.Usage(Tr("FOLDER is missing"));
    // An absolute folder as the user would type it: on Windows without the
    // long-path prefix, which the platform adds to every path itself.
    const std::string& typed = parser.Operands()[0];
    const std::string folder = IsAbsolutePath(typed) ? AbsolutePath(CString(typed)).str() : typed;

    JournalWriter journal;
    if (journalPath && !journal.Open(*journalPath, std::string("tagfix-cli ") + TAGFIX_VERSION, folder)) {
        PrintText(stderr, "tagfix-cli repair: %s: %s\n", ShownOn(stderr, *journalPath).c_str(),
                  TrFormat("cannot open the journal: %s", journal.Error().c_str()).c_str());
        return kExitUsage;
    }
    RepairOptions options;
    options.dryRun = dryRun;
    options.keepModifiedTime = parser.Has("keep-mtime");
    options.followLinks = parser.Has("follow-symlinks");
    options.oneFileSystem = parser.Has("one-file-system");
    options.jobs = jobs;
    if (journalPath) AttachJournal(options, journal);

    ProgressLine progress;
    CliOwner owner(progress, parser.Has("verbose"), parser.Has("null") ? '\0' : '\n');
    const auto started = std::chrono::steady_clock::now();
    const auto finish = [&](bool ranWalk) {
        std::fflush(stdout);
        progress.Clear();
        if (ranWalk) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            owner.PrintSummary(dryRun, took.count());
        }
    };
    CatchStopSignals();
    try {
        const RunOutcome outcome = RunRepair(owner, CString(folder), parser.Has("recursive") ? 1 : 0, options);
        journal.Close();
        finish(outcome == RunOutcome::Done || outcome == RunOutcome::Stopped);
        switch (outcome) {
            case RunOutcome::Stopped:
                if (g_stopSignal == 0 && owner.OutputError() != 0) return OutputStopped(owner.OutputError());
                PrintText(stderr, "tagfix-cli repair: %s\n", Tr("stopped before the run was through"));
                return StoppedStatus(g_stopSignal);
            case RunOutcome::NoFolder:
            case RunOutcome::NotAFolder:
                PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, folder).c_str(), OutcomeText(outcome));
                return kExitUsage;
            case RunOutcome::NoPath:
                PrintText(stderr, "tagfix-cli: %s\n", OutcomeText(outcome));
                return kExitUsage;
            case RunOutcome::Done: break;
        }
        PrintText(stderr, "tagfix-cli: %s\n", OutcomeText(outcome));
        return owner.LeftSomething() ? kExitLeftUnchanged : kExitDone;
    } catch (const CFileException& e) {
        finish(true);
        PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, e.GetFileName().str()).c_str(), e.GetReason().c_str());
        return kExitFailure;
    }
}
