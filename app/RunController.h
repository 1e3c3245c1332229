// A run of the core's run command on a worker thread, so that the front
// end's own thread goes on handling its window (repaints, moves, the close
// box) while a large library is walked. Free of any toolkit: the Qt dialog
// and a Win32 one drive it alike, and what a run tells the user (the lines
// of files left unchanged, the summary, the status line, the box at the
// end, what Exit does) is decided here once; each dialog keeps its widgets.
// Every run that changes files keeps a journal of them in the user's state
// folder (repair/Journal.h), so that `tagfix-cli undo --last` reverts it.
//
// The worker talks to the front end only through the owner seam: the log's
// lines are queued here and handed to the front end's owner, on the front
// end's thread, in batches whenever it asks (a few times a second), so that
// the cost per file does not grow with the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BoxText.h"
#include "platform/CString.h"
#include "repair/Repair.h"
#include "repair/RepairOwner.h"

// The error box's text for a failure that ended a run (what Finish
// rethrew): which file and why, in UTF-8, lines parted by "\n".
std::string DescribeRunFailure(const std::exception_ptr& failure);

// The log's line for a file left unchanged although it may have needed the
// change, with its reason: "修正できませんでした（読み取り専用）: PATH".
// Paths in the log hold no control or bidirectional characters: a name with
// any is written out as GNU ls quotes it ($'...\n...'), one file one line.
CString LeftUnchangedLine(const FileRepairResult& result);
// The log's line for a folder that could not be listed.
CString UnreadFolderLine(const CString& folder, const std::string& reason);

class CRunController final : private IRepairOwner {
public:
    // How far a run got, for a progress line.
    struct Progress {
        std::uint64_t inspected = 0;     // ".mp3" files decided on, changed or passed over
        std::uint64_t changed = 0;
        std::uint64_t leftUnchanged = 0; // may have needed the change, could not be changed
        std::uint64_t foldersUnread = 0; // could not be listed: nothing below them was looked at
        CString folder;                  // the folder being walked, as the log would show it
        bool stopping = false;           // a stop was asked for; the file in hand is finished first
    };

    // finished: called on the worker thread as its last act, once the
    // outcome is ready. The front end posts itself a note there (a queued
    // call, PostMessage) and calls End on its own thread.
    explicit CRunController(std::function<void()> finished);
    // A run still going is stopped after its file in hand and waited for.
    ~CRunController();
    CRunController(const CRunController&) = delete;
    CRunController& operator=(const CRunController&) = delete;

    // What a dialog runs with: files read on several threads, written in the
    // walk's order.
    static RepairOptions DialogOptions() {
        RepairOptions options;
        options.jobs = kDefaultRepairJobs;
        return options;
    }
    // Starts the run command on the worker. False, and nothing starts, while
    // a run is going or has not been finished yet: runs never overlap.
    bool Start(const CString& folder, int includeSubfolders, const RepairOptions& options = DialogOptions());
    // From Start until Finish.
    bool IsRunning() const { return m_running; }
    // The walk ends before its next file; a file in hand (its decision and
    // its write) is finished first.
    void RequestStop() { m_stop = true; }

    // What Exit, Escape and the close box do.
    enum class CancelAction {
        EndNow,       // no run is going: the front end ends
        Stopping,     // the run stops after the file in hand; the window stays with its log
        EndAfterRun,  // asked again while stopping: the front end ends once the run has
    };
    CancelAction Cancel();

    // The end of a run, for the front end's handler of `finished`: the last
    // lines, the summary line and the status line are ready, and the box to
    // show, if any. A failure is handed back rather than thrown.
    struct Ended {
        RunOutcome outcome = RunOutcome::Stopped;
        std::exception_ptr failure;  // what ended the run, if anything did
        bool endAfterRun = false;    // the front end ends now, without a box
        std::optional<BoxText> box;  // the box to show, where one is shown
    };
    // Delivers the run's last lines and its summary line to owner.
    Ended End(IRepairOwner& owner);
    Progress GetProgress() const;

    // The status line (UTF-8): during a run, what it is doing and its counts
    // (the folder in hand is the front end's to add, shortened to its room);
    // after one that walked, how it ended and its final counts; before any
    // run, and after one stopped by an empty or missing folder, "".
    std::string StatusText() const;

    // The front end's thread: the lines logged since the last call go to
    // owner, one AppendLog each, then one Refresh. Returns their number.
    std::size_t Deliver(IRepairOwner& owner);
    // The front end's thread, after `finished` was called: waits for the
    // worker to end, delivers the last lines and returns the run's outcome,
    // or rethrows the failure that ended it (a CFileException, bad_alloc).
    RunOutcome Finish(IRepairOwner& owner);

private:
    // The run's owner, called on the worker.
    void AppendLog(const CString& path) override;
    void Refresh() override {}
    void OnFileDecided(const FileRepairResult& result) override;
    void OnFolder(const CString& folder) override;
    void OnFolderUnreadable(const CString& folder, const std::string& reason) override;
    bool StopRequested() override { return m_stop; }

    void Join();
    void Queue(CString line);
    // Whether the front end was asked to end during the run (asked once).
    bool TakeEndRequest() { return std::exchange(m_endAfterRun, false); }
    // The worker's run: the run command, its changes journalled.
    RunOutcome RunJournalled(const CString& folder, int includeSubfolders, const RepairOptions& options);

    std::function<void()> m_finished;
    std::thread m_worker;
    bool m_running = false;      // front end's thread only
    bool m_endAfterRun = false;  // front end's thread only
    std::string m_endedStatus;   // front end's thread only: the last run's final status line
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_inspected{0};
    std::atomic<std::uint64_t> m_changed{0};
    std::atomic<std::uint64_t> m_leftUnchanged{0};
    std::atomic<std::uint64_t> m_foldersUnread{0};
    std::atomic<bool> m_journalled{false};  // the run's changes go to a journal

    mutable std::mutex m_mutex;  // guards what follows
    std::vector<CString> m_pending;
    CString m_folder;

    // Written by the worker before `finished`, read after the join.
    RunOutcome m_outcome = RunOutcome::Done;
    std::exception_ptr m_failure;
};
