#include "Repair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "InspectionPool.h"
#include "platform/File.h"
#include "platform/ReadCache.h"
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

// The one place a decision is set: with the system's reason where the file
// could not be opened, and only then.
void Decide(FileRepairResult& result, FileDecision decision, std::string reason = {}) {
    result.decision = decision;
    result.systemReason = decision == FileDecision::CannotOpen ? std::move(reason) : std::string();
}

// Why an open was refused, as a decision. wasRegular: a regular file stood
// there a moment ago (the listing said so, or the load opened it), so what
// stands there now was swapped in.
void DecideOnRefusal(FileRepairResult& result, const CFile& file, bool wasRegular) {
    switch (file.GetOpenError()) {
        case CFile::OpenError::NotRegular:
            Decide(result, wasRegular ? FileDecision::ChangedDuringRun : FileDecision::NotRegular);
            return;
        case CFile::OpenError::ReadOnly: Decide(result, FileDecision::ReadOnly); return;
        case CFile::OpenError::Locked: Decide(result, FileDecision::Locked); return;
        default: Decide(result, FileDecision::CannotOpen, SystemErrorText(file.GetOpenErrno())); return;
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

// Walks the tag in bytes (what a load read, or the locked file) and decides:
// Changed when the first year frame is "TDRC" and the change can be made;
// the result then holds where (and the CRC to write with it). Resets what
// an earlier walk found.
FileDecision DecideOnTag(RandomAccessBytes& bytes, const CTrackInfo& info, FileRepairResult& result) {
    result.fileSize = bytes.GetLength();
    result.idOffset = 0;
    result.crcUpdated = false;
    CTagWalk walk;
    if (!walk.Open(bytes, TagHeaderOf(info))) {
        result.walk = {WalkEnd::RunsPast, kTagHeaderSize};
        return FileDecision::UncleanWalk;
    }
    YearFrameFinder finder;
    result.walk = walk.Walk(&finder);
    if (!finder.found) return IsCleanEnd(result.walk.end) ? FileDecision::NoTdrc : FileDecision::UncleanWalk;
    if (std::memcmp(finder.found->header.id, kTyer, 4) == 0) return FileDecision::TyerFirst;
    result.idOffset = walk.Bytes().FileOffset(finder.found->pos);
    if (walk.Layout().hasCrc && !PlanCrc(walk, *finder.found, result)) return FileDecision::CrcNotInPlace;
    return FileDecision::Changed;
}

// Device and inode: what makes a file or folder the same one by any path.
using VisitKey = std::pair<std::uint64_t, std::uint64_t>;
VisitKey KeyOf(const FileIdentity& id) { return {id.device, id.inode}; }

// The files that more than one entry of the walk may reach, each with the
// first track (by its place in the walk) that reached it. Tracks are loaded
// out of that order on the pool's threads; the earliest claim wins whatever
// the order of the claims, so a file already claimed by an earlier track is
// not loaded again, and every entry is decided as with one thread.
class VisitedFiles {
public:
    explicit VisitedFiles(bool followLinks) : m_followLinks(followLinks) {}
    // Where links are not followed, a file with a single hard link has one
    // folder entry, and each folder is listed once: only the others need
    // remembering, so that memory does not grow with the library.
    bool Remembers(const FileIdentity& id) const { return m_followLinks || id.links != 1; }
    // True while no earlier track of the walk has claimed the file; final
    // once every earlier track has claimed what it reached.
    bool Claim(const FileIdentity& id, std::uint64_t track) {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto [at, added] = m_first.emplace(KeyOf(id), track);
        if (!added && track < at->second) at->second = track;
        return at->second == track;
    }

private:
    const bool m_followLinks;
    std::mutex m_lock;
    std::map<VisitKey, std::uint64_t> m_first;
};

// One track, from its folder entry to its write. The reading half (Run) may
// run on any thread; Prepare and Write run on the walk's thread, in the
// walk's order. The ticket holds what it reads from and everything it finds,
// so whoever runs it shares it and points into nothing else.
class TrackTicket final : public InspectionPool::Task {
public:
    // listed: the folder's listing showed a regular file there. number: the
    // track's place in the walk. visited: nullptr where no other entry counts.
    // path: the folder's path and name, as the walk shows it.
    TrackTicket(std::shared_ptr<const CFolder> folder, CString name, CString path, bool followLink, bool listed,
                std::uint64_t number, std::shared_ptr<VisitedFiles> visited)
        : m_folder(std::move(folder)),
          m_name(std::move(name)),
          m_followLink(followLink),
          m_listed(listed),
          m_number(number),
          m_visited(std::move(visited)) {
        m_result.path = std::move(path);
    }

    // Opens the entry relative to its folder, loads it and decides on the
    // load's own bytes. Touches nothing shared but the folder's descriptor
    // and the visited files.
    void Run(CReadCache& cache) override {
        Inspect(cache, false);
        PrepareEarly();
    }

    // Where a track's visit check cannot depend on the tracks before it (a
    // file with one name), the write's checks and its lock need not wait for
    // the walk's turn: made where the load was, so that on a share their
    // round trips overlap as the loads' do. The walk's thread then only
    // confirms, with one fstat, that the locked file is still as the load
    // saw it (Confirm). options outlive the walk; nullptr: not early.
    void PrepareEarlyWith(const RepairOptions* options) { m_early = options; }
    void PrepareEarly() {
        if (!m_early || !m_opened || ReachedByOthers()) return;
        m_ready = Prepare(*m_early);
        m_preparedEarly = true;
    }
    // The write's checks: made early, or now.
    bool PrepareInTurn(const RepairOptions& options) {
        if (!m_preparedEarly) return Prepare(options);
        return m_ready && (options.dryRun || Confirm());
    }

    // As Run, but only where the file's first bytes are at hand: else
    // nothing is kept and the answer says why (the caller hands the track
    // to a thread that may wait).
    enum class Inspected { Done, WouldWait, CannotTell };
    Inspected InspectIfCached(CReadCache& cache) { return Inspect(cache, true); }
    // Set by the walk, on its own thread, once the track was inspected there.
    bool inspectedByWalk = false;

private:
    Inspected Inspect(CReadCache& cache, bool onlyIfCached) {
        m_info.SetPath(m_result.path);
        CFile& file = m_loaded;
        if (!file.OpenIn(*m_folder, m_name, CFile::modeRead | Follow())) {
            DecideOnRefusal(m_result, file, m_listed);
            return Inspected::Done;
        }
        cache.Attach(file);
        if (onlyIfCached) {
            const CFile::HeadCache cached = cache.ReadHeadIfCached();
            if (cached != CFile::HeadCache::Read) Release();
            if (cached == CFile::HeadCache::NotCached) return Inspected::WouldWait;
            if (cached == CFile::HeadCache::CannotTell) return Inspected::CannotTell;
        }
        const Inspected done = InspectOpen(cache);
        // Kept open only for the write's checks (a dry run makes them on
        // this descriptor), and only where no other entry reaches the file:
        // a later entry's load may claim it before an earlier one does, and
        // its descriptor would then still be open when the earlier one opens
        // the file for writing (on Windows that open shares nothing, and
        // would find it "in use").
        if (!m_needsWrite || ReachedByOthers()) Release();
        return done;
    }

    Inspected InspectOpen(CReadCache& cache) {
        m_opened = true;
        const FileIdentity& id = m_loaded.GetIdentity();
        m_seen.identity = id;
        m_result.device = id.device;
        m_result.inode = id.inode;
        m_result.changedBefore = id.changed;
        // Reached before by an earlier entry: not loaded again (Prepare
        // says so in the walk's order).
        if (m_visited && m_visited->Remembers(id) && !m_visited->Claim(id, m_number)) {
            cache.Detach();
            return Inspected::Done;
        }
        // The whole inspection comes first; only its header facts steer the
        // repair, whatever the load's result (audio it did not recognise
        // does not keep a tag from being repaired).
        CTrackInfo::Load(m_info, cache, 1, &m_seen);
        cache.Detach();
        if (m_info.GetTagVersion() != 3) {
            Decide(m_result, m_info.GetTagVersion() == 0 ? FileDecision::NoTag : FileDecision::NotV23);
            return Inspected::Done;
        }
        // Where the load's bytes hold the whole tag, they decide: only a tag
        // whose first year frame is "TDRC" needs the file opened for writing.
        if (std::optional<CHeldBytes> head = cache.Head(m_info.GetTagSize())) {
            const FileDecision decision = DecideOnTag(*head, m_info, m_result);
            Decide(m_result, decision);
            if (decision != FileDecision::Changed) return Inspected::Done;
            m_decided = true;
        }
        m_needsWrite = true;
        return Inspected::Done;
    }

public:

    // The visit check, then, for a change, the write open: relative to the
    // folder, the same way as the load, locked, and only where the descriptor
    // reaches the file the load saw, as it saw it (device, inode, size,
    // modification and change time), and its tag header and identifier read
    // the same again. A dry run asks the same of the load's descriptor,
    // locked, and of the name. True where the four bytes may go (in a dry
    // run: would go); the file then stays open and locked until Write.
    bool Prepare(const RepairOptions& options) {
        // Nothing is asked of the load's descriptor once this ends, however
        // it ends.
        struct ReleaseAtEnd {
            TrackTicket& ticket;
            ~ReleaseAtEnd() { ticket.Release(); }
        } const releaseAtEnd{*this};
        if (!m_opened) return false;
        if (m_visited && m_visited->Remembers(m_seen.identity) && !m_visited->Claim(m_seen.identity, m_number)) {
            FileRepairResult again;
            again.path = m_result.path;
            Decide(again, FileDecision::AlreadyVisited);
            m_result = std::move(again);
            return false;
        }
        if (!m_needsWrite) return false;
        if (options.beforeWriteOpen) options.beforeWriteOpen(m_result);
        std::unique_ptr<CFile> opened;
        CFile* file = &m_loaded;
        if (options.dryRun) {
            // Asked of the load's own descriptor where it is still open: a
            // dry run opens nothing again (on a share each open, lock and
            // close is a round trip). Where a write open by name would reach
            // another file (a copy renamed over this one), this one's change
            // time moved with its link count, and the identity below tells.
            // A file other entries reach is opened again, as for reading.
            const bool probed = m_loaded.IsOpen()
                                    ? m_loaded.ProbeWrite()
                                    : m_loaded.OpenIn(*m_folder, m_name, CFile::modeRead | CFile::modeProbeWrite | Follow());
            if (!probed) {
                DecideOnRefusal(m_result, m_loaded, true);
                return false;
            }
        } else {
            Release();
            opened = std::make_unique<CFile>();
            file = opened.get();
            if (!file->OpenIn(*m_folder, m_name, CFile::modeReadWrite | Follow())) {
                DecideOnRefusal(m_result, *file, true);
                return false;
            }
        }
        // A file swapped in (a link, a hard link, a copy renamed over it) or
        // changed since, even with its old time set back, is passed over.
        if (file->GetIdentity() != m_seen.identity) {
            Decide(m_result, FileDecision::ChangedDuringRun);
            return false;
        }
        if (!m_decided) {
            // A tag larger than the load's bytes: walked on the locked file.
            CReadCache cache;
            cache.Attach(*file);
            const FileDecision decision = DecideOnTag(cache, m_info, m_result);
            Decide(m_result, decision);
            if (decision != FileDecision::Changed) return false;
        }
        // Read once more from the locked descriptor, past every buffer: a
        // change within the clock's granularity must never receive the write.
        const CFile::DiskBytes header = {0, m_seen.tagHeader, sizeof m_seen.tagHeader};
        const CFile::DiskBytes id = {m_result.idOffset, kTdrc, 4};
        const bool same = m_result.crcUpdated
                              ? file->HoldsOnDisk({header, id, {m_result.crcOffset, m_result.oldCrc, 4}})
                              : file->HoldsOnDisk({header, id});
        if (!same) {
            Decide(m_result, FileDecision::ChangedDuringRun);
            return false;
        }
        m_result.modifiedBefore = file->GetModifiedTime();
        std::memcpy(m_result.tagHeader, m_seen.tagHeader, sizeof m_result.tagHeader);
        Decide(m_result, FileDecision::Changed);  // also where an earlier attempt was refused
        if (!options.dryRun) m_file = std::move(opened);
        return true;
    }

    // The locked file is still the one the load saw, as it saw it: only a
    // writer that ignores the lock could have changed it, and that shows in
    // its change time.
    bool Confirm() {
        if (m_file->StatNow() == m_seen.identity) return true;
        Decide(m_result, FileDecision::ChangedDuringRun);
        m_file.reset();
        return false;
    }

    // The four bytes (and the CRC) into a prepared file, then the hook after
    // the write. Not in a dry run.
    void Write(const RepairOptions& options) {
        CFile& file = *m_file;
        file.Seek(static_cast<std::int64_t>(m_result.idOffset), CFile::begin);
        file.Write(kTyer, 4);
        if (m_result.crcUpdated) {
            file.Seek(static_cast<std::int64_t>(m_result.crcOffset), CFile::begin);
            file.Write(m_result.newCrc, 4);
        }
        // On the same descriptor, right after the write, so that no other
        // change can fall between. A refusal does not undo the change: the
        // file still counts as changed and the caller is told.
        if (options.keepModifiedTime && !file.SetModifiedTime(m_result.modifiedBefore)) m_result.keepTimeError = errno;
        // What the file is now, from the system and not from what this
        // descriptor remembers: another program may have cut or grown it
        // meanwhile, and an undo must find it as it is recorded here. Taken
        // only for the one who asks for it.
        if (options.afterWrite) {
            const FileIdentity now = file.StatNow();
            m_result.sizeAfter = now.size;
            m_result.modifiedAfter = now.modified;
            m_result.changedAfter = now.changed;
            options.afterWrite(m_result);
        }
        file.Close();
        m_file.reset();
    }

    const FileRepairResult& Result() const { return m_result; }
    std::uint64_t Number() const { return m_number; }
    // Refused as in use, where other entries of the walk reach the file.
    bool InUseWhereOthersReach() const {
        return m_opened && m_result.decision == FileDecision::Locked && ReachedByOthers();
    }

private:
    unsigned Follow() const { return m_followLink ? static_cast<unsigned>(CFile::modeFollowLinks) : 0u; }
    // Other entries of the walk may reach the file the load opened.
    bool ReachedByOthers() const { return m_visited && m_visited->Remembers(m_seen.identity); }
    // The load's descriptor, once nothing more is asked of it. Its close
    // cannot lose anything (nothing was written through it).
    void Release() {
        try {
            m_loaded.Close();
        } catch (const CFileException&) {
        }
    }

    const std::shared_ptr<const CFolder> m_folder;  // open: entries are opened relative to it
    const CString m_name;
    const bool m_followLink;
    const bool m_listed;
    const std::uint64_t m_number;
    const std::shared_ptr<VisitedFiles> m_visited;
    FileRepairResult m_result;
    bool m_opened = false;      // the load opened it: m_seen's identity holds
    bool m_needsWrite = false;  // decided Changed, or a tag larger than the load's bytes
    bool m_decided = false;     // the planned change rests on the load's bytes
    LoadedFile m_seen;
    CTrackInfo m_info;
    CFile m_loaded;  // the load's descriptor, kept open while the write's checks may ask it
    std::unique_ptr<CFile> m_file;  // open and locked between Prepare and Write
    const RepairOptions* m_early = nullptr;
    bool m_preparedEarly = false;
    bool m_ready = false;  // what the early Prepare answered
};

// What the owner is told, in the walk's order; each event carries what it
// tells and no more.
struct FolderEntered {
    CString path;
};
struct FolderUnreadable {
    CString path;
    std::string reason;
};
struct FolderPassedOver {
    CString path;
    const char* reason;
};
struct EntryPassedOver {  // decided from the listing alone
    FileRepairResult result;
};
using TrackEvent = std::shared_ptr<TrackTicket>;
using WalkEvent = std::variant<FolderEntered, FolderUnreadable, FolderPassedOver, EntryPassedOver, TrackEvent>;

constexpr char kOtherFileSystem[] = N_("on another file system");

// The walk over open folders. Every folder and every file is visited once
// (by device and inode), whatever links and hard links lead to it, so the
// walk ends and a dry run lists what a real run changes.
//
// Everything the owner is told waits in a window, in the walk's order, and
// is taken from its front on this thread. With more than one job, the
// reading half of each track runs on the pool's threads while the walk goes
// on; at most a window's worth of tracks is in flight. Where a journal
// commits its change lines (commitBeforeWrites), tracks are taken in
// batches: the batch's files are checked and locked, their change lines
// written and committed once, then each is written and told in turn.
class FolderWalk {
public:
    FolderWalk(IRepairOwner& owner, int includeSubfolders, const RepairOptions& options)
        : m_owner(owner),
          m_include(includeSubfolders),
          m_options(options),
          m_visited(std::make_shared<VisitedFiles>(options.followLinks)) {
        m_jobs = ClampRepairJobs(options.jobs);
        if (m_jobs > 1) m_window = m_jobs * kWindowPerJob;
        if (!options.dryRun && options.commitBeforeWrites) m_batch = kBatchTracks;
    }

    void WalkRoot(const CString& path) {
        auto root = std::make_shared<CFolder>();
        if (!root->Open(path)) {
            // A folder text that names a file has nothing below it.
            if (!root->NamedNoFolder()) Tell(FolderUnreadable{path, SystemErrorText(root->GetError())});
            return;
        }
        m_device = root->GetIdentity().device;
        Walk(root);
        m_walked = true;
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
    // Files whose change lines share one commit: a journal's sync per batch
    // costs little beside the writes, and the files are held open and locked
    // meanwhile.
    static constexpr std::uint64_t kBatchTracks = 16;
    // Tracks handed to the pool without a look once one read would wait: one
    // at first, twice as many each time the next look would wait too, up to
    // this many.
    static constexpr std::uint64_t kColdStretch = 256;

    void Walk(const std::shared_ptr<CFolder>& folder) {
        if (!m_folders.insert(KeyOf(folder->GetIdentity())).second) return;
        std::vector<CFolder::Entry> entries;
        if (!folder->List(entries)) {
            Tell(FolderUnreadable{folder->GetPath(), SystemErrorText(folder->GetError())});
            return;
        }
        Tell(FolderEntered{folder->GetPath()});
        for (const CFolder::Entry& entry : entries) {
            if (Stopped()) return;
            Visit(folder, entry);
        }
    }

    void Visit(const std::shared_ptr<CFolder>& folder, const CFolder::Entry& entry) {
        // The name ends as its path does: the path is made only for what
        // is told of the entry.
        const bool track = IsTrackName(entry.name);
        const auto path = [&] { return folder->PathOf(entry.name); };
        CFolder::Kind kind = entry.kind;
        const bool link = kind == CFolder::Kind::Link;
        if (link) {
            if (!folder->Resolve(entry.name, kind)) {
                // Leads nowhere: a file that cannot be opened where links
                // are followed, else just a link.
                const FileDecision decision =
                    m_options.followLinks ? FileDecision::CannotOpen : FileDecision::SymbolicLink;
                if (track) PassOver(path(), decision, SystemErrorText(folder->GetError()));
                return;
            }
            if (!m_options.followLinks) {
                if (track || (m_include && kind == CFolder::Kind::Folder)) PassOver(path(), FileDecision::SymbolicLink);
                return;
            }
        }
        if (kind == CFolder::Kind::Folder && m_include) {
            auto sub = std::make_shared<CFolder>();
            if (!sub->OpenIn(*folder, entry.name, link)) {
                Tell(FolderUnreadable{path(), SystemErrorText(sub->GetError())});
                return;
            }
            if (m_options.oneFileSystem && sub->GetIdentity().device != m_device) {
                Tell(FolderPassedOver{path(), kOtherFileSystem});
                return;
            }
            Walk(sub);
            return;
        }
        if (!track) return;
        if (kind != CFolder::Kind::File) {
            PassOver(path(), FileDecision::NotRegular);
            return;
        }
        Tell(std::make_shared<TrackTicket>(folder, entry.name, path(), link, true, m_tracks++, m_visited));
    }

    void PassOver(const CString& path, FileDecision decision, std::string reason = {}) {
        EntryPassedOver passed;
        passed.result.path = path;
        Decide(passed.result, decision, std::move(reason));
        Tell(std::move(passed));
    }

    // Tells the owner at once where nothing is ahead in the window, else
    // queues it behind what is. A full window is first taken from the front:
    // its tracks, and the folders and passed-over entries queued behind a
    // slow track (a tree of many empty folders), so memory stays flat.
    void Tell(WalkEvent event) {
        if (m_stopped) return;
        const TrackEvent* track = std::get_if<TrackEvent>(&event);
        if (!track && m_pending.empty()) {
            Take(event);
            return;
        }
        if (track) {
            ++m_tracksPending;
            if (m_jobs > 1) Hand(*track);
        }
        m_pending.push_back(std::move(event));
        while (!m_pending.empty() &&
               (FrontReady() || m_tracksPending >= m_window || m_pending.size() >= kEventsPerWindow * m_window))
            if (!TakeFront()) break;
    }

    // The front can be taken without waiting on the pool: an event that is
    // not a track, or a batch the walk has met whole and read itself. A warm
    // run then goes from each track's read to its write at once, as with one
    // job, rather than holding a window of open tracks.
    bool FrontReady() const {
        const TrackEvent* front = std::get_if<TrackEvent>(&m_pending.front());
        if (!front) return true;
        const std::uint64_t end = ((*front)->Number() / m_batch + 1) * m_batch;
        if (m_tracks < end && !m_walked) return false;
        for (const WalkEvent& event : m_pending) {
            const TrackEvent* track = std::get_if<TrackEvent>(&event);
            if (!track) continue;
            if ((*track)->Number() >= end) break;
            if (!(*track)->inspectedByWalk) return false;
        }
        return true;
    }

    // Where the track's first bytes are in the page cache, reading it here
    // costs less than handing it over (a wake-up and a switch on each side):
    // a warm run stays on this thread. A read that would wait goes to the
    // pool, and so do the next tracks where the looks keep failing (a cold
    // disk is cold for the whole folder, and their opens would wait here
    // too); a few cold files in a warm library (pages the system took back)
    // send only themselves. Where the system cannot tell (a share), every
    // track goes to the pool. The pool's threads start with the first track
    // handed over: a warm run never starts them.
    void Hand(const TrackEvent& track) {
        if (!m_cacheUnknown && track->Number() >= m_poolUntil) {
            switch (track->InspectIfCached(m_cache)) {
                case TrackTicket::Inspected::Done:
                    // Checked and locked in its turn, as with one job: it is
                    // taken at once unless pool tracks are ahead of it.
                    track->inspectedByWalk = true;
                    m_coldStretch = 1;
                    return;
                case TrackTicket::Inspected::WouldWait:
                    m_poolUntil = track->Number() + m_coldStretch;
                    m_coldStretch = std::min(2 * m_coldStretch, kColdStretch);
                    break;
                case TrackTicket::Inspected::CannotTell: m_cacheUnknown = true; break;
            }
        }
        track->PrepareEarlyWith(&m_options);
        if (!m_pool) m_pool = std::make_unique<InspectionPool>(m_jobs);
        m_pool->Submit(track);
    }

    // Takes the event at the front, a batch of tracks at once. False where
    // the front's batch is not all met yet: the walk goes on first.
    bool TakeFront() {
        if (std::holds_alternative<TrackEvent>(m_pending.front())) return TakeBatch();
        const WalkEvent event = std::move(m_pending.front());
        m_pending.pop_front();
        // After a stop nothing more is written or told; the tracks still in
        // flight were only read.
        if (Stopped()) Abandon();
        else Take(event);
        return true;
    }

    // The tracks numbered alike divided by the batch size, and the events
    // among them. A batch is taken once the walk has met all of it (or is
    // through), so that which files share a commit rests on the walk's order
    // alone, never on the jobs or on timing.
    bool TakeBatch() {
        const std::uint64_t end = (std::get<TrackEvent>(m_pending.front())->Number() / m_batch + 1) * m_batch;
        if (m_tracks < end && !m_walked) return false;
        std::size_t span = 0;  // events up to the batch's last track
        for (std::size_t i = 0; i < m_pending.size(); ++i) {
            const TrackEvent* track = std::get_if<TrackEvent>(&m_pending[i]);
            if (track && (*track)->Number() >= end) break;
            if (track) span = i + 1;
        }
        if (Stopped()) {
            Abandon();
            return true;
        }
        // Checked and locked in the walk's order; the change lines of those
        // to be written, then one commit, before any of them is touched.
        std::vector<TrackTicket*> ready;
        for (std::size_t i = 0; i < span; ++i) {
            if (const TrackEvent* track = std::get_if<TrackEvent>(&m_pending[i])) {
                if (!(*track)->inspectedByWalk) {
                    if (m_jobs > 1) m_pool->Wait(**track);
                    else (*track)->Run(m_cache);
                }
                bool prepared = (*track)->PrepareInTurn(m_options);
                // Windows' write open shares nothing: a file other entries
                // reach may be found "in use" because the pool is still
                // reading it by another of its names. Asked once more when
                // no read of ours is in flight.
                if (!prepared && m_jobs > 1 && (*track)->InUseWhereOthersReach()) {
                    SettleReads();
                    prepared = (*track)->PrepareInTurn(m_options);
                }
                if (prepared && !m_options.dryRun) ready.push_back(track->get());
            }
        }
        if (!ready.empty()) {
            if (m_options.beforeWrite)
                for (TrackTicket* track : ready) m_options.beforeWrite(track->Result());
            if (m_options.commitBeforeWrites) m_options.commitBeforeWrites();
        }
        // Then each in turn, written and told; a stop between two of them
        // leaves the rest as they are (their change lines without a write).
        for (std::size_t i = 0; i < span; ++i) {
            WalkEvent event = std::move(m_pending.front());
            m_pending.pop_front();
            const TrackEvent* track = std::get_if<TrackEvent>(&event);
            if (track) --m_tracksPending;
            if (Stopped()) {
                Abandon();
                return true;
            }
            if (track && std::find(ready.begin(), ready.end(), track->get()) != ready.end())
                (*track)->Write(m_options);
            Take(event);
        }
        return true;
    }

    // Every track handed to the pool has been read (what one threw is left
    // for its turn).
    void SettleReads() {
        for (const WalkEvent& event : m_pending)
            if (const TrackEvent* track = std::get_if<TrackEvent>(&event))
                if (!(*track)->inspectedByWalk) m_pool->Settle(**track);
    }

    // Tracks not yet read are dropped, those being read are waited for.
    void Abandon() {
        m_pool.reset();
        m_pending.clear();
        m_tracksPending = 0;
    }

    void Take(const WalkEvent& event) {
        if (const auto* e = std::get_if<FolderEntered>(&event)) m_owner.OnFolder(e->path);
        else if (const auto* e = std::get_if<FolderUnreadable>(&event)) m_owner.OnFolderUnreadable(e->path, e->reason);
        else if (const auto* e = std::get_if<FolderPassedOver>(&event)) m_owner.OnFolderPassedOver(e->path, e->reason);
        else if (const auto* e = std::get_if<EntryPassedOver>(&event)) m_owner.OnFileDecided(e->result);
        else if (const auto* e = std::get_if<TrackEvent>(&event)) {
            const FileRepairResult& result = (*e)->Result();
            if (result.decision == FileDecision::Changed) {
                m_owner.AppendLog(result.path);
                m_owner.Refresh();
            }
            m_owner.OnFileDecided(result);
        }
    }

    IRepairOwner& m_owner;
    bool m_stopped = false;
    int m_include;
    const RepairOptions& m_options;
    std::uint64_t m_device = 0;  // the named folder's file system
    std::set<VisitKey> m_folders;
    const std::shared_ptr<VisitedFiles> m_visited;
    CReadCache m_cache;  // the walk's own reads, of one file at a time
    std::deque<WalkEvent> m_pending;
    std::size_t m_tracksPending = 0;
    unsigned m_jobs = 1;
    std::size_t m_window = 1;
    std::uint64_t m_batch = 1;
    std::uint64_t m_tracks = 0;  // tracks met so far: the next one's number
    bool m_walked = false;       // the walk has met every entry
    std::uint64_t m_poolUntil = 0;  // tracks numbered below go to the pool
    std::uint64_t m_coldStretch = 1;  // how many go there after the next look that would wait
    bool m_cacheUnknown = false;    // the system cannot say what is cached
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
        case RunOutcome::NoPath: return Tr(kTextNoPath);
        case RunOutcome::NoFolder: return Tr(kTextNoFolder);
        case RunOutcome::NotAFolder: return Tr(kTextNotAFolder);
        case RunOutcome::Done: return Tr(kTextDone);
        case RunOutcome::Stopped: return "";
    }
    return "";
}

const char* OutcomeCaption(RunOutcome outcome) {
    return Tr(outcome == RunOutcome::Done ? kCaptionDone : kCaptionError);
}

const char* DecisionName(FileDecision decision) {
    switch (decision) {
        case FileDecision::Changed: return N_("changed");
        case FileDecision::NoTag: return N_("no ID3v2 tag");
        case FileDecision::NotV23: return N_("not version 2.3");
        case FileDecision::TyerFirst: return N_("TYER comes first");
        case FileDecision::NoTdrc: return N_("no TDRC");
        case FileDecision::UncleanWalk: return N_("the walk was not clean");
        case FileDecision::ReadOnly: return N_("read-only");
        case FileDecision::Locked: return N_("locked");
        case FileDecision::CannotOpen: return N_("could not be opened");
        case FileDecision::CrcNotInPlace: return N_("the tag's CRC cannot be updated in place");
        case FileDecision::ChangedDuringRun: return N_("changed during the run");
        case FileDecision::NotRegular: return N_("not a regular file");
        case FileDecision::SymbolicLink: return N_("a symbolic link, not followed");
        case FileDecision::AlreadyVisited: return N_("already visited by another path");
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

bool WasInspected(FileDecision decision) {
    return decision != FileDecision::SymbolicLink && decision != FileDecision::NotRegular &&
           decision != FileDecision::AlreadyVisited;
}

FileRepairResult RepairFile(const CString& path, const RepairOptions& options) {
    const std::string& text = path.str();
    const std::size_t slash = text.find_last_of('/');
    const CString name = slash == std::string::npos ? path : CString(text.substr(slash + 1));
    const CString parentPath = slash == std::string::npos ? CString(".") : CString(text.substr(0, slash == 0 ? 1 : slash));
    auto parent = std::make_shared<CFolder>();
    if (!parent->Open(parentPath)) {
        FileRepairResult result;
        result.path = path;
        Decide(result, FileDecision::CannotOpen, SystemErrorText(parent->GetError()));
        return result;
    }
    // The walk's steps for one entry, alone: no other entry can reach the
    // same file, and the batch is this file.
    TrackTicket track(parent, name, parent->PathOf(name), options.followLinks, false, 0, nullptr);
    CReadCache cache;
    track.Run(cache);
    if (track.Prepare(options) && !options.dryRun) {
        if (options.beforeWrite) options.beforeWrite(track.Result());
        if (options.commitBeforeWrites) options.commitBeforeWrites();
        track.Write(options);
    }
    FileRepairResult result = track.Result();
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
    // The folder text names a folder, never a pattern.
    if (!finder.FindEntry(folder)) return RunOutcome::NoFolder;
    // The existence test alone passes a file too, and the run would then
    // report itself done having looked at nothing: the user named a track,
    // or mistyped, and is told so.
    finder.FindNext();
    if (!finder.IsDirectory()) return RunOutcome::NotAFolder;
    return RepairFolder(owner, folder, includeSubfolders, options) ? RunOutcome::Done : RunOutcome::Stopped;
}
