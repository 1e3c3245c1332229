#include "RunController.h"

#include <new>
#include <utility>

#include "platform/FileException.h"

CString DescribeRunFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CFileException& e) {
        // The log keeps the lines of the files changed before it.
        return CString("ファイルの処理中にエラーが発生しました。\n") + e.GetFileName() + "\n" + CString(e.GetReason());
    } catch (const std::bad_alloc&) {
        return CString("メモリが不足しています。");
    } catch (const std::exception& e) {
        return CString("処理中にエラーが発生しました。\n") + e.what();
    } catch (...) {
        return CString("処理中にエラーが発生しました。");
    }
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
    m_stop = false;
    m_inspected = 0;
    m_changed = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.clear();
        m_folder = CString();
    }
    m_outcome = RunOutcome::Done;
    m_failure = nullptr;
    m_worker = std::thread([this, folder, includeSubfolders, options] {
        try {
            m_outcome = RunRepair(*this, folder, includeSubfolders, options);
        } catch (...) {
            // Carried to the front end's thread, which reports it as a run
            // on its own thread would have.
            m_failure = std::current_exception();
        }
        if (m_finished) m_finished();
    });
    return true;
}

CRunController::Progress CRunController::GetProgress() const {
    Progress progress;
    progress.inspected = m_inspected;
    progress.changed = m_changed;
    progress.stopping = m_stop;
    std::lock_guard<std::mutex> lock(m_mutex);
    progress.folder = m_folder;
    return progress;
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
    Ended ended;
    try {
        ended.outcome = Finish(owner);
    } catch (...) {
        ended.failure = std::current_exception();
    }
    ended.endAfterRun = TakeEndRequest();
    return ended;
}

void CRunController::Join() {
    if (m_worker.joinable()) m_worker.join();
}

void CRunController::AppendLog(const CString& path) {
    ++m_changed;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.push_back(path);
}

void CRunController::OnFileDecided(const FileRepairResult& /*result*/) { ++m_inspected; }

void CRunController::OnFolder(const CString& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folder = folder;
}
