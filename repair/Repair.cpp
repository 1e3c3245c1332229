#include "Repair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "InspectionPool.h"
#include "platform/File.h"
#include "platform/FileException.h"
#include "platform/FileFind.h"
#include "trackinfo/Syncsafe.h"
#include "trackinfo/TagHeaderProbe.h"
#include "trackinfo/TrackInfo.h"

namespace {

constexpr std::uint8_t kTdrc[4] = {'T', 'D', 'R', 'C'};
constexpr std::uint8_t kTyer[4] = {'T', 'Y', 'E', 'R'};
constexpr char kTrackSuffix[] = ".mp3";
constexpr std::size_t kCrcWindow = 64 * 1024;

FileDecision OpenFailure(CFile::OpenError error) {
    switch (error) {
        case CFile::OpenError::ReadOnly: return FileDecision::ReadOnly;
        case CFile::OpenError::Locked: return FileDecision::Locked;
        default: return FileDecision::CannotOpen;
    }
}

void PutBigEndian32(std::uint32_t v, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

// Works out the CRC the extended header must carry once "TDRC" reads "TYER".
// It is updated only where it matched the frames before: a CRC that was wrong
// already is left as it was. False when the new CRC cannot be stored in place.
bool PlanCrc(CTagWalk& walk, const WalkedFrame& tdrc, FileRepairResult& result) {
    const TagLayout& layout = walk.Layout();
    TagBytes& bytes = walk.Bytes();
    if (bytes.Read(layout.crcPos, result.oldCrc, 4) != 4) return true;
    // 2.3 section 3.2: the CRC covers the frames, between the extended
    // header and the padding, as they are before unsynchronisation.
    const std::uint32_t framesEnd = layout.end - std::min(layout.paddingSize, layout.end);
    if (framesEnd <= layout.framesStart || tdrc.pos + 4 > framesEnd) return true;
    // Frames that the file does not hold cannot have matched the CRC.
    if (bytes.FileOffset(framesEnd) > result.fileSize) return true;
    // The CRC as it stands and as it will be, window by window: one window
    // of the frames in memory at a time, whatever size the tag claims.
    std::vector<std::uint8_t> window(std::min<std::size_t>(kCrcWindow, framesEnd - layout.framesStart));
    std::uint32_t before = 0, after = 0;
    for (std::uint32_t at = layout.framesStart; at < framesEnd;) {
        const std::size_t n = std::min<std::size_t>(window.size(), framesEnd - at);
        if (bytes.Read(at, window.data(), n) != n) return true;
        before = Crc32(window.data(), n, before);
        for (std::uint32_t k = 0; k < 4; ++k)
            if (tdrc.pos + k >= at && tdrc.pos + k - at < n) window[tdrc.pos + k - at] = kTyer[k];
        after = Crc32(window.data(), n, after);
        at += static_cast<std::uint32_t>(n);
    }
    if (before != DecodeBigEndian32(result.oldCrc)) return true;
    PutBigEndian32(after, result.newCrc);
    result.crcOffset = bytes.FileOffset(layout.crcPos);
    if (layout.unsync) {
        // In an unsynchronised tag the four bytes are stored as they are only
        // where neither CRC holds an FF that needs or had a zero inserted,
        // and, behind an FF, where the old and the new first byte alike need
        // the zero between them or alike do without: else the zero would be
        // taken for a CRC byte, or a false sync would stand in the tag.
        const bool storedAsIs = bytes.FileOffset(layout.crcPos + 4) - result.crcOffset == 4;
        const bool hasFF = std::find(result.newCrc, result.newCrc + 4, 0xFF) != result.newCrc + 4;
        std::uint8_t previous = 0;
        const bool behindFF = bytes.Read(layout.crcPos - 1, &previous, 1) == 1 && previous == 0xFF;
        const bool zeroChanges = NeedsUnsyncZero(result.oldCrc[0]) != NeedsUnsyncZero(result.newCrc[0]);
        if (!storedAsIs || hasFF || (behindFF && zeroChanges)) return false;
    }
    result.crcUpdated = true;
    return true;
}

// Walks the tag of the open file and decides. True when the first year
// frame is "TDRC" and the change can be made: the result then holds where
// (and the CRC to write with it). Resets what an earlier walk decided.
bool DecideOnTag(CFile& file, const CTrackInfo& info, FileRepairResult& result) {
    result.fileSize = file.GetLength();
    result.idOffset = 0;
    result.crcUpdated = false;
    CTagWalk walk;
    if (!walk.Open(file, TagHeaderOf(info))) {
        result.decision = FileDecision::UncleanWalk;
        result.walk = {WalkEnd::RunsPast, kTagHeaderSize};
        return false;
    }
    YearFrameFinder finder;
    result.walk = walk.Walk(&finder);
    if (!finder.found) {
        result.decision = IsCleanEnd(result.walk.end) ? FileDecision::NoTdrc : FileDecision::UncleanWalk;
        return false;
    }
    if (std::memcmp(finder.found->header.id, kTyer, 4) == 0) {
        result.decision = FileDecision::TyerFirst;
        return false;
    }
    result.idOffset = walk.Bytes().FileOffset(finder.found->pos);
    if (walk.Layout().hasCrc && !PlanCrc(walk, *finder.found, result)) {
        result.decision = FileDecision::CrcNotInPlace;
        return false;
    }
    result.decision = FileDecision::Changed;
    return true;
}

// Device and inode: what makes a file or folder the same one by any path.
using VisitKey = std::pair<std::uint64_t, std::uint64_t>;
VisitKey KeyOf(const FileIdentity& id) { return {id.device, id.inode}; }

// What the reading half of a file's repair found: the decision where it is
// final, else the planned change and what the load saw of the file, for the
// writing half to check the file against.
struct InspectedEntry {
    FileRepairResult result;
    bool opened = false;      // the load opened it: identity holds
    bool needsWrite = false;  // decided Changed, or a tag larger than the load's bytes
    bool decided = false;     // the planned change rests on the load's bytes
    FileIdentity identity;    // as the load's descriptor found it
    LoadedFile seen;
    CTrackInfo info;
};

// The reading half: opens the entry relative to its folder, loads it and
// decides on the load's own bytes. Touches nothing shared but the folder's
// descriptor, so it may run on any thread.
// listed: the folder's listing showed a regular file there.
void InspectEntry(const CFolder& folder, const CString& name, bool followLink, bool listed, CReadBuffer& held,
                  InspectedEntry& in) {
    FileRepairResult& result = in.result;
    result.path = folder.PathOf(name);
    const unsigned follow = followLink ? static_cast<unsigned>(CFile::modeFollowLinks) : 0u;
    CTrackInfo& info = in.info;
    info.SetPath(result.path);
    {
        CFile file(held);
        if (!file.OpenIn(folder, name, CFile::modeRead | follow)) {
            const bool notRegular = file.GetOpenError() == CFile::OpenError::NotRegular;
            result.decision = !notRegular ? FileDecision::CannotOpen
                              : listed    ? FileDecision::ChangedDuringRun
                                          : FileDecision::NotRegular;
            result.systemReason = SystemErrorText(file.GetOpenErrno());
            return;
        }
        in.opened = true;
        in.identity = file.GetIdentity();
        result.device = in.identity.device;
        result.inode = in.identity.inode;
        result.changedBefore = in.identity.changed;
        // The whole inspection comes first; only its header facts steer the
        // repair, whatever the load's result (audio it did not recognise
        // does not keep a tag from being repaired).
        CTrackInfo::Load(info, file, 1, &in.seen);
    }
    if (info.GetTagVersion() != 3) {
        result.decision = info.GetTagVersion() == 0 ? FileDecision::NoTag : FileDecision::NotV23;
        return;
    }
    // Where the load's bytes hold the whole tag, they decide: only a tag
    // whose first year frame is "TDRC" needs the file opened for writing.
    CFile view(held);
    if (view.OpenHeld(info.GetTagSize())) {
        in.decided = DecideOnTag(view, info, result);
        view.Close();
        if (!in.decided) return;
    }
    in.needsWrite = true;
}

// The writing half, on the walk's thread and in the walk's order: the visit
// check, then, for a change, the write. The write opens the same entry the
// same way and goes only where the descriptor, once locked, reaches the file
// the load saw, unchanged, and its tag header and identifier read the same
// again.
FileRepairResult CompleteEntry(const CFolder& folder, const CString& name, bool followLink,
                               const RepairOptions& options, InspectedEntry& in, CReadBuffer& held,
                               std::set<VisitKey>* visited) {
    FileRepairResult& result = in.result;
    if (!in.opened) return result;
    // Where links are not followed, a file with a single hard link has one
    // folder entry, and each folder is listed once: only the others need
    // remembering, so that memory does not grow with the library.
    const bool reachableTwice = options.followLinks || in.identity.links != 1;
    if (visited && reachableTwice && !visited->insert(KeyOf(in.identity)).second) {
        FileRepairResult again;
        again.path = result.path;
        again.decision = FileDecision::AlreadyVisited;
        return again;
    }
    if (!in.needsWrite) return result;
    if (options.beforeWriteOpen) options.beforeWriteOpen(result);
    const unsigned follow = followLink ? static_cast<unsigned>(CFile::modeFollowLinks) : 0u;
    CFile file(held);
    const unsigned mode = options.dryRun ? CFile::modeRead | CFile::modeProbeWrite : CFile::modeReadWrite;
    if (!file.OpenIn(folder, name, mode | follow)) {
        // A regular file a moment ago: another entry stands there now.
        if (file.GetOpenError() == CFile::OpenError::NotRegular) result.decision = FileDecision::ChangedDuringRun;
        else result.decision = OpenFailure(file.GetOpenError());
        if (result.decision == FileDecision::CannotOpen) result.systemReason = SystemErrorText(file.GetOpenErrno());
        return result;
    }
    // The descriptor, locked, must reach the file the load saw, as it saw
    // it (device, inode, size, modification and change time); a file
    // swapped in (a link, a hard link, a copy renamed over it) or changed
    // since, even with its old time set back, is passed over.
    if (file.GetIdentity() != in.seen.identity) {
        result.decision = FileDecision::ChangedDuringRun;
        return result;
    }
    if (!in.decided && !DecideOnTag(file, in.info, result)) return result;
    // The tag header and the identifier are read once more from the locked
    // descriptor, past every buffer: a change within the clock's granularity
    // (same size and time) must never receive the write.
    if (!file.HoldsOnDisk(0, in.seen.tagHeader, sizeof in.seen.tagHeader) ||
        !file.HoldsOnDisk(result.idOffset, kTdrc, 4) ||
        (result.crcUpdated && !file.HoldsOnDisk(result.crcOffset, result.oldCrc, 4))) {
        result.decision = FileDecision::ChangedDuringRun;
        return result;
    }
    result.modifiedBefore = file.GetModifiedTime();
    if (!options.dryRun) {
        if (options.beforeWrite) options.beforeWrite(result);
        if (options.commitBeforeWrites) options.commitBeforeWrites();
        file.Seek(static_cast<std::int64_t>(result.idOffset), CFile::begin);
        file.Write(kTyer, 4);
        if (result.crcUpdated) {
            file.Seek(static_cast<std::int64_t>(result.crcOffset), CFile::begin);
            file.Write(result.newCrc, 4);
        }
        // On the same descriptor, right after the write, so that no other
        // change can fall between. A refusal does not undo the change: the
        // file still counts as changed and the caller is told.
        if (options.keepModifiedTime && !file.SetModifiedTime(result.modifiedBefore)) result.keepTimeError = errno;
        // What the file is now, from the system and not from what this
        // descriptor remembers: another program may have cut or grown it
        // meanwhile, and an undo must find it as it is recorded here. Taken
        // only for the one who asks for it.
        if (options.afterWrite) {
            const FileIdentity now = file.StatNow();
            result.sizeAfter = now.size;
            result.modifiedAfter = now.modified;
            result.changedAfter = now.changed;
            options.afterWrite(result);
        }
    }
    file.Close();
    return result;
}

// Decides on one entry of an open folder and writes it where it must, both
// halves on this thread. held carries the load's bytes to the decision, so
// that a tag with nothing to change is decided without a second open.
FileRepairResult RepairEntry(const CFolder& folder, const CString& name, bool followLink, bool listed,
                             const RepairOptions& options, CReadBuffer& held, std::set<VisitKey>* visited) {
    InspectedEntry in;
    InspectEntry(folder, name, followLink, listed, held, in);
    return CompleteEntry(folder, name, followLink, options, in, held, visited);
}

// The walk over open folders. Every folder and every file is visited once
// (by device and inode), whatever links and hard links lead to it, so the
// walk ends and a dry run lists what a real run changes.
//
// With more than one job, the reading half of each track's repair runs on
// the pool's threads while the walk goes on, and everything the owner is
// told waits in a window, in the walk's order: each entry is taken from its
// front on this thread, the writing half included, exactly as one thread
// would take it. At most a window's worth of tracks is in flight.
class FolderWalk {
public:
    FolderWalk(IRepairOwner& owner, int includeSubfolders, const RepairOptions& options)
        : m_owner(owner), m_include(includeSubfolders), m_options(options) {
        const unsigned jobs = ClampRepairJobs(options.jobs);
        if (jobs > 1) {
            m_pool = std::make_unique<InspectionPool>(jobs);
            m_window = jobs * kWindowPerJob;
        }
    }

    void WalkRoot(const CString& path) {
        auto root = std::make_shared<CFolder>();
        if (!root->Open(path)) {
            // A folder text that names a file has nothing below it.
            if (!root->NamedNoFolder()) Unreadable(path, SystemErrorText(root->GetError()));
            return;
        }
        Walk(root);
        // What is still in flight, unless the owner asked to stop.
        while (!m_pending.empty()) TakeFront();
    }

    // Once the owner asks, every level of the walk ends before its next entry.
    bool Stopped() {
        if (!m_stopped) m_stopped = m_owner.StopRequested();
        return m_stopped;
    }

private:
    // A window this many times the jobs keeps every thread busy while the
    // walk lists the next folder or a write waits on the disk.
    static constexpr unsigned kWindowPerJob = 4;
    static constexpr std::size_t kEventsPerWindow = 4;

    // One thing the owner is to be told, in the walk's order.
    struct Pending {
        enum class Kind { Folder, Unreadable, Decided, Track } kind;
        CString path;
        std::string reason;
        FileRepairResult result;                 // Decided
        std::shared_ptr<const CFolder> folder;   // Track: the open folder it is in
        CString name;
        bool link = false;
        InspectedEntry inspected;
        std::shared_ptr<InspectionPool::Ticket> ticket;
    };

    void Walk(const std::shared_ptr<CFolder>& folder) {
        if (!m_folders.insert(KeyOf(folder->GetIdentity())).second) return;
        std::vector<CFolder::Entry> entries;
        if (!folder->List(entries)) {
            Unreadable(folder->GetPath(), SystemErrorText(folder->GetError()));
            return;
        }
        auto entered = std::make_unique<Pending>();
        entered->kind = Pending::Kind::Folder;
        entered->path = folder->GetPath();
        Tell(std::move(entered));
        for (const CFolder::Entry& entry : entries) {
            if (Stopped()) return;
            Visit(folder, entry);
        }
    }

    void Visit(const std::shared_ptr<CFolder>& folder, const CFolder::Entry& entry) {
        const CString path = folder->PathOf(entry.name);
        const bool track = IsTrackName(path);
        CFolder::Kind kind = entry.kind;
        const bool link = kind == CFolder::Kind::Link;
        if (link) {
            if (!folder->Resolve(entry.name, kind)) {
                // Leads nowhere: a file that cannot be opened where links
                // are followed, else just a link.
                const FileDecision decision =
                    m_options.followLinks ? FileDecision::CannotOpen : FileDecision::SymbolicLink;
                if (track) Decided(Passed(path, decision, SystemErrorText(folder->GetError())));
                return;
            }
            if (!m_options.followLinks) {
                if (track || (m_include && kind == CFolder::Kind::Folder)) Decided(Passed(path, FileDecision::SymbolicLink));
                return;
            }
        }
        if (kind == CFolder::Kind::Folder && m_include) {
            auto sub = std::make_shared<CFolder>();
            if (!sub->OpenIn(*folder, entry.name, link)) {
                Unreadable(path, SystemErrorText(sub->GetError()));
                return;
            }
            Walk(sub);
            return;
        }
        if (!track) return;
        if (kind != CFolder::Kind::File) {
            Decided(Passed(path, FileDecision::NotRegular));
            return;
        }
        auto item = std::make_unique<Pending>();
        item->kind = Pending::Kind::Track;
        item->folder = folder;
        item->name = entry.name;
        item->link = link;
        Tell(std::move(item));
    }

    static FileRepairResult Passed(const CString& path, FileDecision decision, std::string reason = {}) {
        FileRepairResult result;
        result.path = path;
        result.decision = decision;
        if (decision == FileDecision::CannotOpen) result.systemReason = std::move(reason);
        return result;
    }
    void Decided(FileRepairResult result) {
        auto item = std::make_unique<Pending>();
        item->kind = Pending::Kind::Decided;
        item->result = std::move(result);
        Tell(std::move(item));
    }
    void Unreadable(const CString& path, std::string reason) {
        auto item = std::make_unique<Pending>();
        item->kind = Pending::Kind::Unreadable;
        item->path = path;
        item->reason = std::move(reason);
        Tell(std::move(item));
    }

    // Tells the owner at once where nothing is ahead in the window, else
    // queues it behind what is. A full window is first taken from the front:
    // its tracks, and the folders and passed-over entries queued behind a
    // slow track (a tree of many empty folders), so memory stays flat.
    void Tell(std::unique_ptr<Pending> item) {
        if (m_stopped) return;
        if (!m_pool || (m_pending.empty() && item->kind != Pending::Kind::Track)) {
            Take(*item);
            return;
        }
        m_pending.push_back(std::move(item));
        if (m_pending.back()->kind == Pending::Kind::Track) {
            Pending* at = m_pending.back().get();  // stays where it is until taken: the deque holds pointers
            at->ticket = m_pool->Submit(
                [at](CReadBuffer& held) { InspectEntry(*at->folder, at->name, at->link, true, held, at->inspected); });
            ++m_tracksPending;
        }
        while (!m_pending.empty() && (m_tracksPending >= m_window || m_pending.size() >= kEventsPerWindow * m_window))
            TakeFront();
    }

    void TakeFront() {
        std::unique_ptr<Pending> item = std::move(m_pending.front());
        m_pending.pop_front();
        if (item->kind == Pending::Kind::Track) --m_tracksPending;
        // After a stop nothing more is written or told; the tracks still in
        // flight were only read.
        if (Stopped()) {
            Abandon();
            return;
        }
        Take(*item);
    }

    // Tracks not yet read are dropped, those being read are waited for.
    void Abandon() {
        m_pool.reset();
        m_pending.clear();
        m_tracksPending = 0;
    }

    void Take(Pending& item) {
        switch (item.kind) {
            case Pending::Kind::Folder: m_owner.OnFolder(item.path); return;
            case Pending::Kind::Unreadable: m_owner.OnFolderUnreadable(item.path, item.reason); return;
            case Pending::Kind::Decided: m_owner.OnFileDecided(item.result); return;
            case Pending::Kind::Track: break;
        }
        if (item.ticket) m_pool->Wait(*item.ticket);
        else InspectEntry(*item.folder, item.name, item.link, true, m_held, item.inspected);
        const FileRepairResult result =
            CompleteEntry(*item.folder, item.name, item.link, m_options, item.inspected, m_held, &m_files);
        if (result.decision == FileDecision::Changed) {
            m_owner.AppendLog(result.path);
            m_owner.Refresh();
        }
        m_owner.OnFileDecided(result);
    }

    IRepairOwner& m_owner;
    bool m_stopped = false;
    int m_include;
    const RepairOptions& m_options;
    std::set<VisitKey> m_folders;
    std::set<VisitKey> m_files;
    CReadBuffer m_held;  // one buffer for the whole walk, lent to each file in turn
    std::deque<std::unique_ptr<Pending>> m_pending;
    std::size_t m_tracksPending = 0;
    std::size_t m_window = 0;
    // Last: destroyed first, so that no thread still reads into the window.
    std::unique_ptr<InspectionPool> m_pool;
};

}  // namespace

bool IsTrackName(const CString& path) { return path.Right(4).CompareNoCase(kTrackSuffix) == 0; }

bool YearFrameFinder::OnFrame(const WalkedFrame& frame) {
    if (std::memcmp(frame.header.id, kTyer, 4) == 0 || std::memcmp(frame.header.id, kTdrc, 4) == 0) {
        found = frame;
        return false;
    }
    return true;
}

const char* OutcomeText(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::NoPath: return kTextNoPath;
        case RunOutcome::NoFolder: return kTextNoFolder;
        case RunOutcome::NotAFolder: return kTextNotAFolder;
        case RunOutcome::Done: return kTextDone;
        case RunOutcome::Stopped: return "";
    }
    return "";
}

const char* OutcomeCaption(RunOutcome outcome) { return outcome == RunOutcome::Done ? kCaptionDone : kCaptionError; }

const char* DecisionName(FileDecision decision) {
    switch (decision) {
        case FileDecision::Changed: return "changed";
        case FileDecision::NoTag: return "no ID3v2 tag";
        case FileDecision::NotV23: return "not version 2.3";
        case FileDecision::TyerFirst: return "TYER comes first";
        case FileDecision::NoTdrc: return "no TDRC";
        case FileDecision::UncleanWalk: return "the walk was not clean";
        case FileDecision::ReadOnly: return "read-only";
        case FileDecision::Locked: return "locked";
        case FileDecision::CannotOpen: return "could not be opened";
        case FileDecision::CrcNotInPlace: return "the tag's CRC cannot be updated in place";
        case FileDecision::ChangedDuringRun: return "changed during the run";
        case FileDecision::NotRegular: return "not a regular file";
        case FileDecision::SymbolicLink: return "a symbolic link, not followed";
        case FileDecision::AlreadyVisited: return "already visited by another path";
        case FileDecision::Count: break;
    }
    return "?";
}

unsigned ClampRepairJobs(unsigned jobs) { return jobs < 1 ? 1 : jobs > kMaxRepairJobs ? kMaxRepairJobs : jobs; }

bool IsLeftUnchanged(FileDecision decision) {
    switch (decision) {
        case FileDecision::ReadOnly:
        case FileDecision::Locked:
        case FileDecision::CannotOpen:
        case FileDecision::CrcNotInPlace:
        case FileDecision::ChangedDuringRun: return true;
        default: return false;
    }
}

FileRepairResult RepairFile(const CString& path, const RepairOptions& options) {
    const std::string& text = path.str();
    const std::size_t slash = text.find_last_of('/');
    const CString name = slash == std::string::npos ? path : CString(text.substr(slash + 1));
    const CString parentPath = slash == std::string::npos ? CString(".") : CString(text.substr(0, slash == 0 ? 1 : slash));
    CFolder parent;
    if (!parent.Open(parentPath)) {
        FileRepairResult result;
        result.path = path;
        result.decision = FileDecision::CannotOpen;
        result.systemReason = SystemErrorText(parent.GetError());
        return result;
    }
    CReadBuffer held;
    FileRepairResult result = RepairEntry(parent, name, options.followLinks, false, options, held, nullptr);
    result.path = path;
    return result;
}

bool RepairFolder(IRepairOwner& owner, CString folder, int includeSubfolders, const RepairOptions& options) {
    FolderWalk walk(owner, includeSubfolders, options);
    walk.WalkRoot(folder);
    return !walk.Stopped();
}

RunOutcome RunRepair(IRepairOwner& owner, const CString& folder, int includeSubfolders, const RepairOptions& options) {
    if (folder.Compare("") == 0) return RunOutcome::NoPath;
    CFileFind finder;
    if (!finder.FindFile(folder)) return RunOutcome::NoFolder;
    // The existence test alone passes a file too, and the run would then
    // report itself done having looked at nothing: the user named a track,
    // or mistyped, and is told so.
    finder.FindNext();
    if (!finder.IsDirectory()) return RunOutcome::NotAFolder;
    return RepairFolder(owner, folder, includeSubfolders, options) ? RunOutcome::Done : RunOutcome::Stopped;
}
