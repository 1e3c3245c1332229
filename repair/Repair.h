// The batch repair: in every ".mp3" file whose ID3v2 tag is version 2.3, the
// first "TDRC" frame identifier becomes "TYER", in place, unless "TYER"
// comes first. Nothing else in the file changes; where a 2.3 extended header
// carries a CRC-32 of the frames, that CRC is updated with it.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "RepairOwner.h"
#include "platform/CString.h"
#include "platform/Messages.h"
#include "trackinfo/FrameWalk.h"

// The run's outcomes and their texts, as the user sees them: message ids
// (English), shown through Tr(); the Japanese catalogue gives the original
// template's texts ("パスが入力されていません", "フォルダが存在しません",
// "編集が完了しました", captions "エラー" and "完了").
// NotAFolder: the text names a file (or another entry that is no folder),
// where the walk would find nothing to do. Stopped: the owner asked to stop;
// the walk ended between two files.
enum class RunOutcome { NoPath, NoFolder, NotAFolder, Done, Stopped };
constexpr const char kTextNoPath[] = N_("No path has been entered");
constexpr const char kTextNoFolder[] = N_("Folder does not exist");
constexpr const char kTextNotAFolder[] = N_("Not a folder");
constexpr const char kTextDone[] = N_("Editing is complete");
constexpr const char kCaptionError[] = N_("Error");
constexpr const char kCaptionDone[] = N_("Done");
// The outcome's text and its box's caption in the run's language.
const char* OutcomeText(RunOutcome outcome);
const char* OutcomeCaption(RunOutcome outcome);

// Why a file was changed or passed over.
enum class FileDecision : std::uint8_t {
    Changed,
    NoTag,          // no ID3v2 tag
    NotV23,         // a tag of another version
    TyerFirst,      // "TYER" comes before any "TDRC"
    NoTdrc,         // the walk ended cleanly without either
    UncleanWalk,    // the walk ended at a damaged header before any "TDRC"
    ReadOnly,       // no write permission bit
    Locked,         // another process holds a lock
    CannotOpen,     // could not be opened (for the load, or for writing)
    CrcNotInPlace,  // the CRC of an unsynchronised tag cannot be rewritten in place
    ChangedDuringRun,  // the file the write would reach is not the one loaded, or not as it was
    NotRegular,     // named like a track, but a folder, FIFO, device or socket
    SymbolicLink,   // a link, and links are not followed
    AlreadyVisited, // the same file (device and inode) was met before in this run
    Count           // the number of decisions; not a decision
};
// The decision's name, a message id (English): Tr() shows it to a user.
const char* DecisionName(FileDecision decision);
// True where a file was left as it was although it may have needed the
// change: it could not be opened, written, or trusted to be the file loaded.
bool IsLeftUnchanged(FileDecision decision);
// False for entries passed over without a look inside: links not followed,
// entries that are not regular files, and names of a file met before.
bool WasInspected(FileDecision decision);

struct RepairOptions {
    bool dryRun = false;  // decide as a real run would, write nothing (open read-only)
    bool keepModifiedTime = false;  // give a changed file back its modification time
    // Called with the planned change (decision Changed, offsets, bytes, size
    // and time before) right before the bytes are written, so that a journal
    // knows of every change even when the run is cut short. What it throws
    // ends the run before the file is touched. Not called in a dry run.
    std::function<void(const FileRepairResult&)> beforeWrite;
    // Called right after the bytes were written (and the time given back,
    // where asked), with the size, modification time and change time the
    // file has now (sizeAfter, modifiedAfter, changedAfter, from an fstat of
    // the written descriptor). Not called in a dry run.
    std::function<void(const FileRepairResult&)> afterWrite;
    // Called once after beforeWrite was called for one or more files and
    // before any of them is written: a journal makes those change lines
    // durable here (one fdatasync for the batch). What it throws ends the
    // run before any of those files is touched. Not called in a dry run.
    std::function<void()> commitBeforeWrites = nullptr;
    // Follow symbolic links inside the tree (the folder the run is given is
    // always followed). Each folder and file is visited once either way.
    bool followLinks = false;
    // Threads that read and decide on files while the walk goes on; the
    // writes, and everything the owner is told, stay on the walk's thread in
    // the walk's order, as with one. 1: everything on the walk's thread.
    unsigned jobs = 1;
    // Stay on the named folder's file system: a folder on another one (a
    // mount point, a bind mount of another device) is not entered, and the
    // owner is told why (OnFolderPassedOver).
    bool oneFileSystem = false;
    // Test seam: called on the walk's thread for each file the load found
    // to need the write open (decided Changed, or a tag past the load's
    // bytes), after the load and before that open and the lock, dry run or
    // not, so that a test can change the file just there.
    std::function<void(const FileRepairResult&)> beforeWriteOpen = nullptr;
};

// The jobs the front ends run with unless told otherwise. A warm track is
// read by the walk itself, so jobs only count where reads wait: on a share
// that answers each request after a millisecond, 16 keep as many requests in
// flight as a floor program of 16 threads, while 8 took 1.7 times its time
// and 32 gained nothing more (bench/README.md). And the most a run takes
// (each job holds a read buffer and a file open).
constexpr unsigned kDefaultRepairJobs = 16;
constexpr unsigned kMaxRepairJobs = 64;
// jobs brought into 1..kMaxRepairJobs.
unsigned ClampRepairJobs(unsigned jobs);

struct FileRepairResult {
    CString path;
    FileDecision decision = FileDecision::NoTag;
    std::uint64_t idOffset = 0;  // where "TDRC" stood (Changed)
    WalkResult walk{WalkEnd::Padding, 0};
    bool crcUpdated = false;
    std::uint64_t crcOffset = 0;
    std::uint8_t oldCrc[4] = {};
    std::uint8_t newCrc[4] = {};
    std::uint64_t fileSize = 0;  // as the write handle saw it
    // The file's identity as the load saw it and the write reached it (set
    // wherever the load opened the file).
    std::uint64_t device = 0, inode = 0;
    struct timespec changedBefore = {};   // its change time (st_ctime) as the load saw it
    std::uint8_t tagHeader[10] = {};      // the tag header the write was checked against (Changed)
    struct timespec modifiedBefore = {};  // the modification time before the change (Changed)
    // Right after the write, from an fstat of the written descriptor (Changed,
    // not in a dry run, and only where afterWrite is set: no one else asks).
    std::uint64_t sizeAfter = 0;
    struct timespec modifiedAfter = {};
    struct timespec changedAfter = {};
    int keepTimeError = 0;  // errno where keepModifiedTime was asked for and refused
    std::string systemReason;  // the system's reason where it could not be opened (CannotOpen)
};

// True for a name the walk takes for a track: ending in ".mp3", in any case.
bool IsTrackName(const CString& path);

// Stops at the first "TYER" or "TDRC" the walk reaches cleanly: the frame
// whose identifier a repair rewrites, and that an undo may put back.
class YearFrameFinder final : public FrameVisitor {
public:
    bool OnFrame(const WalkedFrame& frame) override;
    std::optional<WalkedFrame> found;
};

// Inspects one file fully (a level-1 load), decides, and rewrites it where it
// must. The file is opened relative to its folder, a link at its name only
// with followLinks; the write reaches only the file the load saw, unchanged,
// and only over the tag header and identifier read again under the lock.
// Throws CFileException when reading or writing the opened file fails.
FileRepairResult RepairFile(const CString& path, const RepairOptions& options = {});

// Walks one folder (and, with includeSubfolders, everything below it, depth
// first, never entering a folder it is already inside), repairing each
// ".mp3" file. Changed files reach owner.AppendLog after their write.
// False when the owner asked to stop before the walk was through.
bool RepairFolder(IRepairOwner& owner, CString folder, int includeSubfolders, const RepairOptions& options = {});

// The run command: the empty-text test, the existence test, the walk. A
// CFileException that ends the run passes out of it; the lines logged so far
// stay with the owner.
RunOutcome RunRepair(IRepairOwner& owner, const CString& folder, int includeSubfolders,
                     const RepairOptions& options = {});
