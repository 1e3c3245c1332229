#include "Repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<FolderId> IdentifyFolder(const CString& path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

class FolderWalk {
public:
    FolderWalk(IRepairOwner& owner, int includeSubfolders, const RepairOptions& options)
        : m_owner(owner), m_include(includeSubfolders), m_options(options) {}

    void Walk(const CString& folder) {
        // A folder already on the way down (a link back up) is not entered
        // again, so a run over a tree with a symlink loop ends.
        const std::optional<FolderId> id = IdentifyFolder(folder);
        if (id && std::find(m_inside.begin(), m_inside.end(), *id) != m_inside.end()) return;
        if (id) m_inside.push_back(*id);
        WalkEntries(folder);
        if (id) m_inside.pop_back();
    }

private:
    void WalkEntries(const CString& folder) {
        CFileFind finder;
        if (!finder.FindFile(CFileFind::PatternFor(folder))) return;
        m_owner.OnFolder(folder);
        bool more = true;
        while (more && !Stopped()) {
            more = finder.FindNextFile();
            if (finder.IsDots()) continue;
            if (m_include && finder.IsDirectory()) {
                Walk(finder.GetFilePath());
                continue;
            }
            const CString path = finder.GetFilePath();
            if (!IsTrackName(path)) continue;
            const FileRepairResult result = RepairFile(path, m_options);
            if (result.decision == FileDecision::Changed) {
                m_owner.AppendLog(path);
                m_owner.Refresh();
            }
            m_owner.OnFileDecided(result);
        }
    }

public:
    // Once the owner asks, every level of the walk ends before its next entry.
    bool Stopped() {
        if (!m_stopped) m_stopped = m_owner.StopRequested();
        return m_stopped;
    }

private:
    IRepairOwner& m_owner;
    bool m_stopped = false;
    int m_include;
    const RepairOptions& m_options;
    std::vector<FolderId> m_inside;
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
    }
    return "?";
}

FileRepairResult RepairFile(const CString& path, const RepairOptions& options) {
    FileRepairResult result;
    result.path = path;
    CTrackInfo info;
    info.SetPath(path);
    // The whole inspection comes first; only its header facts steer the repair.
    // The result code only names the reason where the file could not be
    // opened at all (gone, unreadable, a link loop): that is not "no tag".
    const std::uint8_t loaded = CTrackInfo::Load(info, 1);
    if (info.GetTagVersion() != 3) {
        if (loaded == kLoadCannotOpen) result.decision = FileDecision::CannotOpen;
        else result.decision = info.GetTagVersion() == 0 ? FileDecision::NoTag : FileDecision::NotV23;
        return result;
    }
    // The load has just read the head of the file. Where those bytes hold the
    // whole tag, they decide without a second open: only a tag whose first
    // year frame is "TDRC" needs the file opened for writing.
    bool decided = false;
    {
        CFile loaded;
        if (loaded.OpenRetained(path, info.GetTagSize())) {
            decided = DecideOnTag(loaded, info, result);
            loaded.Close();
            if (!decided) return result;
        }
    }
    CFile file;
    if (!file.Open(path, options.dryRun ? CFile::modeRead | CFile::modeProbeWrite : CFile::modeReadWrite)) {
        result.decision = OpenFailure(file.GetOpenError());
        return result;
    }
    // The decision stands where the descriptor opened for writing finds the
    // file as the load found it (fstat: same inode, size and times), since it
    // rests on exactly those bytes; else the walk runs again, on the file.
    if (!(decided && file.TookOverRetained()) && !DecideOnTag(file, info, result)) {
        file.Close();
        return result;
    }
    // The identifier is read once more from the locked descriptor: a change
    // by another program since the load (within the clock's granularity, so
    // that size and times look the same) must never receive the write.
    // Such a file is passed over.
    if (!file.HoldsOnDisk(result.idOffset, kTdrc, 4)) {
        file.Close();
        result.decision = FileDecision::UncleanWalk;
        return result;
    }
    result.modifiedBefore = file.GetModifiedTime();
    if (!options.dryRun) {
        if (options.beforeWrite) options.beforeWrite(result);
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
        result.sizeAfter = file.GetLength();
        result.modifiedAfter = file.GetModifiedTime();
        if (options.afterWrite) options.afterWrite(result);
    }
    file.Close();
    return result;
}

bool RepairFolder(IRepairOwner& owner, CString folder, int includeSubfolders, const RepairOptions& options) {
    FolderWalk walk(owner, includeSubfolders, options);
    walk.Walk(folder);
    return !walk.Stopped();
}

RunOutcome RunRepair(IRepairOwner& owner, const CString& folder, int includeSubfolders, const RepairOptions& options) {
    if (folder.Compare("") == 0) return RunOutcome::NoPath;
    CFileFind finder;
    if (!finder.FindFile(folder)) return RunOutcome::NoFolder;
    return RepairFolder(owner, folder, includeSubfolders, options) ? RunOutcome::Done : RunOutcome::Stopped;
}
