#include "RunController.h"

#include <new>
#include <utility>

#include "platform/CodePage.h"
#include "platform/FileException.h"
#include "platform/ShownText.h"
#include "repair/Journal.h"

namespace {

// The log holds paths as the core has them: bytes of the system's code page
// on POSIX systems, UTF-8 in the Windows build (whose paths come from its
// UTF-16 names). The texts below are UTF-8 and join the paths in that form.
bool LogIsUtf8() {
#if defined(_WIN32)
    return true;
#else
    return SystemCodePageIsUtf8();
#endif
}

CString LogText(const std::string& utf8) {
    if (LogIsUtf8()) return CString(utf8);
    return CString(ConvertCharset(utf8, "UTF-8", GetSystemCodePage().c_str()));
}

std::string Utf8Text(const CString& text) {
    if (LogIsUtf8()) return text.str();
    return ConvertCharset(text.str(), GetSystemCodePage().c_str(), "UTF-8");
}

// A path as the log shows it: one line, in its order, whatever it holds
// (a newline, an escape, a right-to-left override are written out).
CString ShownPath(const CString& path) {
    if (LogIsUtf8()) return CString(QuoteForDisplay(path.str()));
    const std::string utf8 = Utf8Text(path);
    return NeedsQuoting(utf8) ? LogText(QuoteForDisplay(utf8)) : path;
}

// Why a file that may have needed the change was left as it was.
// The same words as tagfix-cli's, from the catalogue.
std::string LeftUnchangedReason(const FileRepairResult& result) {
    std::string text = Tr(DecisionName(result.decision));
    if (result.decision == FileDecision::CannotOpen && !result.systemReason.empty())
        text += ": " + Utf8Text(CString(result.systemReason));
    return text;
}

// Both of two hooks, the first first; either may be empty.
template <class... Args>
std::function<void(Args...)> BothOf(std::function<void(Args...)> first, std::function<void(Args...)> second) {
    if (!first) return second;
    if (!second) return first;
    return [first, second](Args... args) {
        first(args...);
        second(args...);
    };
}

unsigned long long Count(std::uint64_t n) { return n; }

// "12 files checked, 3 changed, 1 could not be changed" (in Japanese
// "12 ファイルを確認、3 ファイルを修正、1 ファイルは修正できませんでした");
// the last parts only where they are not zero, unless whole is asked for.
std::string CountsText(const CRunController::Progress& p, bool whole) {
    std::string text = TrFormat("%llu files checked, %llu changed", Count(p.inspected), Count(p.changed));
    if (whole || p.leftUnchanged) text += TrFormat(", %llu could not be changed", Count(p.leftUnchanged));
    if (p.foldersUnread) text += TrFormat(", %llu folders could not be read", Count(p.foldersUnread));
    return text;
}

}  // namespace

std::string DescribeRunFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CFileException& e) {
        // The log keeps the lines of the files changed before it.
        return TrFormat("An error occurred while a file was being processed.\n%s\n%s",
                        Utf8Text(ShownPath(e.GetFileName())).c_str(), Utf8Text(CString(e.GetReason())).c_str());
    } catch (const std::bad_alloc&) {
        return Tr("There is not enough memory.");
    } catch (const std::exception& e) {
        return TrFormat("An error occurred during the run.\n%s", e.what());
    } catch (...) {
        return Tr("An error occurred during the run.");
    }
}

CString LeftUnchangedLine(const FileRepairResult& result) {
    return LogText(TrFormat("Could not be changed (%s): ", LeftUnchangedReason(result).c_str())) + ShownPath(result.path);
}

CString UnreadFolderLine(const CString& folder, const std::string& reason) {
    return LogText(TrFormat("Folder could not be read (%s): ", Utf8Text(CString(reason)).c_str())) + ShownPath(folder);
}

CRunController::CRunController(std::function<void()> finished) : m_finished(std::move(finished)) {}

CRunController::~CRunController() {
    m_stop = true;
    Join();
}

bool CRunController::Start(const CString& folder, int includeSubfolders, const RepairOptions& options) {
    if (m_running) return false;
    Join();
    m_running = true;
    m_endAfterRun = false;
    m_endedStatus.clear();
    m_stop = false;
    m_inspected = 0;
    m_changed = 0;
    m_leftUnchanged = 0;
    m_foldersUnread = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
        m_folder = CString();
    }
    m_outcome = RunOutcome::Done;
    m_failure = nullptr;
    m_journalled = false;
    m_worker = std::thread([this, folder, includeSubfolders, options] {
        try {
            m_outcome = RunJournalled(folder, includeSubfolders, options);
        } catch (...) {
            // Carried to the front end's thread, which reports it as a run
            // on its own thread would have.
            m_failure = std::current_exception();
        }
        if (m_finished) m_finished();
    });
    return true;
}

RunOutcome CRunController::RunJournalled(const CString& folder, int includeSubfolders, const RepairOptions& options) {
    if (options.dryRun) return RunRepair(*this, folder, includeSubfolders, options);
    // Every run of a dialog can be undone: its changes go to a journal of
    // their own in the user's state folder (one left only where something
    // changed), the newest of which `tagfix-cli undo --last` reverts.
    JournalWriter journal;
    const std::string path = NewRunJournalPath();
    if (path.empty() || !journal.Open(path, std::string("tagfix ") + TAGFIX_VERSION, folder.str(), true)) {
        // The run is not refused for it: the user is told before any file
        // changes that this one cannot be undone by the journal.
        Queue(path.empty() ? LogText(Tr("No journal to undo the run can be made (its folder cannot be made ready)"))
                           : LogText(TrFormat("No journal to undo the run can be made (%s): ",
                                              Utf8Text(CString(journal.Error())).c_str())) +
                                 CString(path));
        return RunRepair(*this, folder, includeSubfolders, options);
    }
    m_journalled = true;
    RepairOptions journalled = options;
    AttachJournal(journalled, journal);
    // A front end's own hooks (the tests') run behind the journal's.
    journalled.beforeWrite = BothOf(journalled.beforeWrite, options.beforeWrite);
    journalled.afterWrite = BothOf(journalled.afterWrite, options.afterWrite);
    journalled.commitBeforeWrites = BothOf(journalled.commitBeforeWrites, options.commitBeforeWrites);
    const RunOutcome outcome = RunRepair(*this, folder, includeSubfolders, journalled);
    journal.Close();
    return outcome;
}

CRunController::CancelAction CRunController::Cancel() {
    if (!m_running) return CancelAction::EndNow;
    // A second stop while the file in hand is still being finished: the user
    // wants out, and gets out as soon as that file is done.
    if (m_stop) {
        m_endAfterRun = true;
        return CancelAction::EndAfterRun;
    }
    RequestStop();
    return CancelAction::Stopping;
}

CRunController::Progress CRunController::GetProgress() const {
    Progress progress;
    progress.inspected = m_inspected;
    progress.changed = m_changed;
    progress.leftUnchanged = m_leftUnchanged;
    progress.foldersUnread = m_foldersUnread;
    progress.stopping = m_stop;
    std::lock_guard<std::mutex> lock(m_mutex);
    progress.folder = m_folder;
    return progress;
}

std::string CRunController::StatusText() const {
    if (!m_running) return m_endedStatus;
    return std::string(m_stop ? Tr("Stopping: ") : Tr("Running: ")) + CountsText(GetProgress(), false);
}

std::size_t CRunController::Deliver(IRepairOwner& owner) {
    std::vector<CString> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines.swap(m_pending);
    }
    if (lines.empty()) return 0;
    for (const CString& line : lines) owner.AppendLog(line);
    owner.Refresh();
    return lines.size();
}

RunOutcome CRunController::Finish(IRepairOwner& owner) {
    Join();
    m_running = false;
    Deliver(owner);
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
    return m_outcome;
}

CRunController::Ended CRunController::End(IRepairOwner& owner) {
    Join();
    Ended ended;
    ended.outcome = m_outcome;
    ended.failure = std::exchange(m_failure, nullptr);
    ended.endAfterRun = TakeEndRequest();
    const bool walked = ended.failure || m_outcome == RunOutcome::Done || m_outcome == RunOutcome::Stopped;
    const Progress progress = GetProgress();
    if (walked) {
        // One summary line after every run that walked, and the counts in
        // the status line, which keeps them until the next run.
        const std::string lead = ended.failure                        ? Tr("Ended by an error: ")
                                 : m_outcome == RunOutcome::Stopped ? Tr("Stopped: ")
                                                                    : Tr("Done: ");
        // The status line leaves out a zero count of files left unchanged,
        // so that it fits the window at its first size; the log has room.
        m_endedStatus = lead + CountsText(progress, false);
        const char* undo = m_journalled && progress.changed ? Tr(" (to undo it: tagfix-cli undo --last)") : "";
        Queue(LogText(lead + CountsText(progress, true) + undo));
    }
    Finish(owner);

    if (ended.endAfterRun) return ended;
    if (ended.failure) {
        ended.box = BoxText{DescribeRunFailure(ended.failure), Tr(kCaptionError), BoxIcon::Error};
    } else if (m_outcome == RunOutcome::Done && (progress.leftUnchanged || progress.foldersUnread)) {
        // A run that left something undone never ends in the plain box.
        std::string text = std::string(Tr(kTextDone)) + "\n";
        if (progress.leftUnchanged) text += TrFormat("%llu files could not be changed", Count(progress.leftUnchanged));
        if (progress.leftUnchanged && progress.foldersUnread) text += Tr(", ");
        if (progress.foldersUnread) text += TrFormat("%llu folders could not be read", Count(progress.foldersUnread));
        text += Tr(" (see the log)");
        ended.box = BoxText{text, Tr(kCaptionDone), BoxIcon::Warning};
    } else if (m_outcome != RunOutcome::Stopped) {
        ended.box = BoxText{OutcomeText(m_outcome), OutcomeCaption(m_outcome),
                            m_outcome == RunOutcome::Done ? BoxIcon::Information : BoxIcon::Warning};
    }
    return ended;
}

void CRunController::Join() {
    if (m_worker.joinable()) m_worker.join();
}

void CRunController::Queue(CString line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(std::move(line));
}

void CRunController::AppendLog(const CString& path) {
    ++m_changed;
    Queue(ShownPath(path));
}

void CRunController::OnFileDecided(const FileRepairResult& result) {
    ++m_inspected;
    if (!IsLeftUnchanged(result.decision)) return;
    ++m_leftUnchanged;
    Queue(LeftUnchangedLine(result));
}

void CRunController::OnFolder(const CString& folder) {
    CString shown = ShownPath(folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = std::move(shown);
}

void CRunController::OnFolderUnreadable(const CString& folder, const std::string& reason) {
    ++m_foldersUnread;
    Queue(UnreadFolderLine(folder, reason));
}
