// tagfix-cli undo: puts back the bytes a repair's journal records, wherever a
// file still holds what the repair wrote. Anything else is reported and left
// alone, so an undo never overwrites a change made since, and a second undo
// finds nothing to do.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "repair/Journal.h"
#include "Options.h"
#include "platform/File.h"
#include "platform/ReadCache.h"
#include "platform/FileException.h"
#include "platform/ShownText.h"
#include "platform/System.h"
#include "platform/FileFind.h"
#include "platform/Messages.h"
#include "repair/Repair.h"
#include "trackinfo/TagHeaderProbe.h"
#include "trackinfo/TrackInfo.h"

namespace {

const char kUndoHelp[] = N_(
    "Usage: tagfix-cli undo [OPTIONS] JOURNAL\n"
    "       tagfix-cli undo --last\n"
    "       tagfix-cli undo --list\n"
    "\n"
    "Puts back the bytes that 'tagfix-cli repair --journal JOURNAL' changed, last\n"
    "change first, and gives each restored file back the modification time it\n"
    "had before the repair. Only \"TYER\" goes back to \"TDRC\" (and a CRC with\n"
    "it), and only in a regular .mp3 file reached from the root without a\n"
    "symbolic link anywhere on its path, that is the file the repair wrote (the\n"
    "same device and inode, the same tag header, \"TYER\" as the first year\n"
    "frame of its version 2.3 tag at the recorded place) and as the repair left\n"
    "it (the same size, modification time and change time). A change without an\n"
    "after line (a run cut short between the write and that line) is put back\n"
    "where the file is the one the repair wrote with the size it had before, and\n"
    "undo says so. Changes in a journal of an earlier release, which does not\n"
    "record the device and inode, are left alone. Anything else is left alone.\n"
    "JOURNAL must be the user's own: owned by the user, not writable by group or\n"
    "others.\n"
    "\n"
    "      --force     put back a change whatever the file's times, where the\n"
    "                  file is the one the repair wrote (device and inode, tag\n"
    "                  header, size, \"TYER\" at the place): after a 'touch' or a\n"
    "                  'chmod', say; everything else is still left alone\n"
    "      --last      undo the newest run journal the dialog kept (see --list)\n"
    "      --list      list the run journals the dialog keeps, newest first: the\n"
    "                  run's time, its number of changes, its folder and the\n"
    "                  journal's path\n"
    "  -h, --help      this text\n"
    "      --version   the program's version\n"
    "\n"
    "Standard output: one line per journal entry:\n"
    "  restored: PATH\n"
    "  already as before: PATH          (nothing to do, e.g. a second undo)\n"
    "  not restored (REASON): PATH      file gone; size changed; bytes changed\n"
    "                                   since; modified since the repair; another\n"
    "                                   file than the one the repair wrote; a\n"
    "                                   symbolic link on the path; not a regular\n"
    "                                   file; read-only; locked; ...\n"
    "Standard error: journal lines that cannot be read, a torn last line (a run\n"
    "cut short; ignored), changes restored without an after line, and a summary.\n"
    "Exit status: 0 every entry restored or already as before; 1 an entry could\n"
    "not be restored, a journal line could not be read or a failure ended the\n"
    "run; 2 bad usage or a journal that cannot be opened.\n");

enum class UndoOutcome { Restored, AsBefore, NotRestored };

struct UndoReport {
    UndoOutcome outcome;
    std::string reason;  // for NotRestored
};

UndoReport NotRestored(std::string reason) { return {UndoOutcome::NotRestored, std::move(reason)}; }

// What a region of the file holds now: the bytes the repair wrote, those it
// replaced, or something else.
enum class RegionState { New, Old, Other };

RegionState ReadRegion(CFile& file, const JournalRegion& region) {
    std::vector<std::uint8_t> now(region.newBytes.size());
    file.Seek(static_cast<std::int64_t>(region.offset), CFile::begin);
    if (file.Read(now.data(), static_cast<unsigned>(now.size())) != now.size()) return RegionState::Other;
    if (now == region.newBytes) return RegionState::New;
    if (now == region.oldBytes) return RegionState::Old;
    return RegionState::Other;
}

UndoReport SizeChanged(std::uint64_t then, std::uint64_t now) {
    return NotRestored(TrFormat("size changed: %llu then, %llu now", static_cast<unsigned long long>(then),
                                static_cast<unsigned long long>(now)));
}

UndoReport CannotOpen(int error) {
    if (error == ENOENT || error == ENOTDIR) return NotRestored(Tr("file gone"));
    return NotRestored(std::string(Tr(DecisionName(FileDecision::CannotOpen))) + ": " + SystemErrorText(error));
}

UndoReport OpenFailure(const CFile& file) {
    switch (file.GetOpenError()) {
        case CFile::OpenError::NotRegular:
            return NotRestored(file.GetOpenErrno() == ELOOP ? Tr("a symbolic link, not followed") : Tr("not a regular file"));
        case CFile::OpenError::ReadOnly: return NotRestored(Tr(DecisionName(FileDecision::ReadOnly)));
        case CFile::OpenError::Locked: return NotRestored(Tr(DecisionName(FileDecision::Locked)));
        default: return CannotOpen(file.GetOpenErrno());
    }
}

// Opens the file at an absolute path read-only and loads its tag header
// into info, then opens it for reading and writing into file. The folder is
// reached from the root one entry at a time, never through a link, and the
// file relative to it without following a link either; only a regular file
// opens, and both opens must reach the same file. The load comes first: the
// write open shares nothing, and on Windows no other open gets in beside it.
// The reason where it cannot be.
std::optional<UndoReport> OpenNotFollowing(const std::string& path, std::size_t lineNumber, CFile& file,
                                           CTrackInfo& info) {
    std::string folderPath, entryName;
    SplitPath(path, folderPath, entryName);
    CFolder folder;
    CString reached;
    if (!folder.OpenWithoutLinks(CString(folderPath), &reached)) {
        if (folder.GetError() == ELOOP || folder.GetError() == EINVAL)
            return NotRestored(TrFormat("a symbolic link on the path, not followed: %s; journal line %zu",
                                        ShownOn(stdout, reached.str()).c_str(), lineNumber));
        return CannotOpen(folder.GetError());
    }
    const CString name(entryName);
    CFile probe;
    if (!probe.OpenIn(folder, name, CFile::modeRead)) return OpenFailure(probe);
    const FileIdentity loaded = probe.GetIdentity();
    info.SetPath(probe.GetFilePath());
    CReadCache cache;
    cache.Attach(probe);
    CTrackInfo::Load(info, cache, 0);
    // The write open shares nothing: on Windows it would find this one. A
    // refused close of a read-only open loses nothing and is no reason to
    // stop the undo.
    try {
        probe.Close();
    } catch (const CFileException&) {
    }
    if (!file.OpenIn(folder, name, CFile::modeReadWrite)) return OpenFailure(file);
    if (!loaded.SameFile(file.GetIdentity())) return NotRestored(Tr("changed during the undo"));
    return std::nullopt;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Undo writes only what a repair wrote: "TDRC" back over the "TYER" that is
// the first year frame of a version 2.3 tag, at the offset the journal
// names, and the four CRC bytes of that tag's extended header, in a regular
// .mp3 file reached without a link on its path, that is the file the repair
// wrote (its device and inode, its tag header) and as the repair left it:
// its size, modification time and change time right after the write. A
// change without an after line (a run cut short between the write and that
// line) is put back where the file is the one the repair wrote, with the
// size it had before; so is any change with force, whatever its times.
UndoReport UndoEntry(const JournalEntry& entry, std::size_t lineNumber, bool force) {
    CFile file;
    CTrackInfo info;
    if (const std::optional<UndoReport> refused = OpenNotFollowing(entry.path, lineNumber, file, info))
        return *refused;
    const std::uint64_t length = file.GetLength();
    // Each region must hold either what the repair wrote or what it replaced.
    std::vector<RegionState> states;
    for (const JournalRegion& region : entry.regions) {
        if (region.offset > length || region.newBytes.size() > length - region.offset)
            return SizeChanged(entry.after ? entry.after->size : entry.size, length);
        states.push_back(ReadRegion(file, region));
        if (states.back() == RegionState::Other) return NotRestored(Tr("bytes changed since"));
    }
    // Nothing to write: a second undo, or a run cut short before its write.
    if (std::find(states.begin(), states.end(), RegionState::New) == states.end()) return {UndoOutcome::AsBefore, {}};
    // A journal of an earlier release does not say which file it wrote: a
    // file put in its place with the same size and time is not to be told
    // apart, so its changes are left alone.
    if (!entry.file || !entry.tagHeader)
        return NotRestored(Tr("the journal does not record which file was written (an earlier release's)"));
    const FileIdentity& now = file.GetIdentity();
    if (now.device != entry.file->device || now.inode != entry.file->inode)
        return NotRestored(Tr("another file than the one the repair wrote"));
    std::uint8_t header[kJournalTagHeaderSize];
    file.Seek(0, CFile::begin);
    if (file.Read(header, sizeof header) != sizeof header ||
        !std::equal(header, header + sizeof header, entry.tagHeader->begin()))
        return NotRestored(Tr("tag header changed since"));
    std::string said;
    if (!entry.after) {
        if (length != entry.size) return SizeChanged(entry.size, length);
        said = Tr("no after line (the run was cut short): restored as the file the repair wrote, by device, inode, "
                  "size and bytes");
    } else {
        if (length != entry.after->size) return SizeChanged(entry.after->size, length);
        if (!force) {
            if (!SameTime(file.GetModifiedTime(), entry.after->modified))
                return NotRestored(Tr("modified since the repair"));
            if (entry.after->changed && !SameTime(file.StatNow().changed, *entry.after->changed))
                return NotRestored(Tr("changed since the repair: its change time differs"));
        }
    }
    if (info.GetTagVersion() != 3) return NotRestored(Tr("not a version 2.3 tag"));
    CTagWalk walk;
    YearFrameFinder finder;
    CReadCache cache;  // the walk's many small reads: one read of the system
    cache.Attach(file);
    if (walk.Open(cache, TagHeaderOf(info))) walk.Walk(&finder);
    if (!finder.found || std::memcmp(finder.found->header.id, "TYER", 4) != 0 ||
        walk.Bytes().FileOffset(finder.found->pos) != entry.regions[0].offset)
        return NotRestored(Tr("no \"TYER\" frame of the tag at the offset"));
    if (entry.regions.size() > 1 &&
        (!walk.Layout().hasCrc || walk.Bytes().FileOffset(walk.Layout().crcPos) != entry.regions[1].offset))
        return NotRestored(Tr("no CRC of the tag at the crc-offset"));
    for (std::size_t i = 0; i < entry.regions.size(); ++i) {
        if (states[i] != RegionState::New) continue;
        const JournalRegion& region = entry.regions[i];
        file.Seek(static_cast<std::int64_t>(region.offset), CFile::begin);
        file.Write(region.oldBytes.data(), static_cast<unsigned>(region.oldBytes.size()));
    }
    UndoReport report{UndoOutcome::Restored, said};
    if (!file.SetModifiedTime(entry.modified)) {
        if (!report.reason.empty()) report.reason += "; ";
        report.reason += TrFormat("modification time not set back: %s", SystemErrorText(errno).c_str());
    }
    file.Close();
    return report;
}

// The run journals the dialog keeps, newest first, one line each.
int ListRunJournalsCommand() {
    const std::vector<std::string> journals = ListRunJournals();
    if (journals.empty()) {
        const std::string folder = RunJournalFolder(false);
        PrintText(stderr, "tagfix-cli undo: %s\n",
                  TrFormat("no run journals in %s", folder.empty() ? Tr("the state folder") : ShownOn(stderr, folder).c_str())
                      .c_str());
        return kExitDone;
    }
    for (const std::string& path : journals) {
        std::string error;
        std::FILE* in = OpenJournal(path, false, error);
        if (!in) {
            PrintText(stdout, "%s: %s\n", ShownOn(stdout, path).c_str(),
                      TrFormat("cannot open the journal: %s", error.c_str()).c_str());
            continue;
        }
        const JournalSummary summary = SummariseJournal(in);
        std::fclose(in);
        // Two ids rather than a plural form: Japanese has one form for any
        // count, English one for 1 and one for the rest.
        const std::string changes = summary.changes == 1 ? TrFormat("%zu change", summary.changes)
                                                         : TrFormat("%zu changes", summary.changes);
        PrintText(stdout, "%s  %s  %s  %s\n", summary.time.empty() ? "-" : ShownOn(stdout, summary.time).c_str(),
                  changes.c_str(), summary.folder.empty() ? "-" : ShownOn(stdout, summary.folder).c_str(),
                  ShownOn(stdout, path).c_str());
    }
    return kExitDone;
}

}  // namespace

int RunUndoCommand(const Args& args) {
    OptionParser parser("undo", kUndoHelp, {{"last", 0, false}, {"list", 0, false}, {"force", 0, false}});
    if (const std::optional<int> done = parser.Parse(args)) return *done;
    const bool force = parser.Has("force");
    if (parser.Has("list")) {
        if (parser.Has("last") || parser.Has("force") || !parser.Operands().empty())
            return parser.Usage(Tr("--list takes nothing else"));
        return ListRunJournalsCommand();
    }
    std::string newest;
    if (parser.Has("last")) {
        if (!parser.Operands().empty()) return parser.Usage(Tr("--last or a JOURNAL, not both"));
        const std::vector<std::string> journals = ListRunJournals();
        if (journals.empty()) {
            const std::string folder = RunJournalFolder(false);
            PrintText(stderr, "tagfix-cli undo: %s\n",
                      TrFormat("no run journals in %s", folder.empty() ? Tr("the state folder")
                                                                       : ShownOn(stderr, folder).c_str())
                          .c_str());
            return kExitUsage;
        }
        newest = journals.front();
    }
    if (parser.Operands().size() > 1) return parser.Usage(Tr("one JOURNAL only"));
    const std::string* journalPath = !newest.empty() ? &newest : parser.Operands().empty() ? nullptr : &parser.Operands()[0];
    if (!journalPath) return parser.Usage(Tr("JOURNAL is missing"));
    std::string openError;
    std::FILE* in = OpenJournal(*journalPath, false, openError);
    if (!in) {
        PrintText(stderr, "tagfix-cli undo: %s: %s\n", ShownOn(stderr, *journalPath).c_str(),
                  TrFormat("cannot open the journal: %s", openError.c_str()).c_str());
        return kExitUsage;
    }
    struct Numbered {
        std::size_t lineNumber;
        JournalEntry entry;
    };
    std::vector<Numbered> entries;
    // A run writes the change lines of a batch of files, then those files,
    // then their after lines: an after line belongs to the last change line
    // of its path that has none yet, in the same run (after its header).
    std::map<std::string, std::size_t> awaiting;
    std::size_t unreadable = 0, lineNumber = 0;
    // A line that cannot be read is said once the next line tells whether
    // it is one an earlier run left torn (a later run marks it so).
    std::size_t unreadLine = 0;  // 0: none waiting
    std::string unreadWhy;
    const auto sayUnread = [&] {
        if (unreadLine == 0) return;
        ++unreadable;
        PrintText(stderr, "tagfix-cli undo: %s:%zu: %s\n", ShownOn(stderr, *journalPath).c_str(), unreadLine,
                  TrFormat("%s; left alone", ShownOn(stderr, unreadWhy).c_str()).c_str());
        unreadLine = 0;
    };
    const auto reject = [&](const std::string& why) {
        sayUnread();
        unreadLine = lineNumber;
        unreadWhy = why;
    };
    std::string line;
    bool tooLong = false, torn = false;
    while (ReadJournalLine(in, line, tooLong, &torn)) {
        ++lineNumber;
        if (torn) {
            // Its change was never written (a change line is on the disk
            // before its file is touched), or it is the after line of one
            // whose change line stands: the line itself says nothing.
            PrintText(stderr, "tagfix-cli undo: %s:%zu: %s\n", ShownOn(stderr, *journalPath).c_str(), lineNumber,
                      Tr("a torn last line (the run was cut short); ignored"));
            break;
        }
        if (unreadLine != 0 && IsTornMark(line)) {
            PrintText(stderr, "tagfix-cli undo: %s:%zu: %s\n", ShownOn(stderr, *journalPath).c_str(), unreadLine,
                      Tr("a torn line (a run cut short); ignored"));
            unreadLine = 0;
        }
        sayUnread();
        ParsedJournalLine parsed =
            tooLong ? ParsedJournalLine{std::nullopt, false, TrFormat("a line longer than %zu bytes", kMaxJournalLine)}
                    : ParseJournalLine(line);
        if (!parsed.error.empty()) {
            reject(parsed.error);
        } else if (!parsed.entry) {
            if (!line.empty()) awaiting.clear();  // a run's header
        } else if (!parsed.isAfter) {
            awaiting[parsed.entry->path] = entries.size();
            entries.push_back(Numbered{lineNumber, std::move(*parsed.entry)});
        } else if (const auto at = awaiting.find(parsed.entry->path); at != awaiting.end()) {
            entries[at->second].entry.after = parsed.entry->after;
            awaiting.erase(at);
        } else {
            reject(Tr("an after line without a change line of its file before it"));
        }
    }
    sayUnread();
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    if (readFailed) {
        PrintText(stderr, "tagfix-cli undo: %s: %s\n", ShownOn(stderr, *journalPath).c_str(), SystemErrorText(errno).c_str());
        return kExitFailure;
    }

    std::size_t restored = 0, asBefore = 0, notRestored = 0;
    try {
        // Last change first, so that a file changed by two runs goes back
        // through the states it went through.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const UndoReport report = UndoEntry(it->entry, it->lineNumber, force);
            switch (report.outcome) {
                case UndoOutcome::Restored:
                    ++restored;
                    PrintText(stdout, Tr("restored: %s\n"), ShownOn(stdout, it->entry.path).c_str());
                    if (!report.reason.empty()) {
                        std::fflush(stdout);
                        PrintText(stderr, "tagfix-cli undo: %s: %s\n", ShownOn(stderr, it->entry.path).c_str(),
                                  report.reason.c_str());
                    }
                    break;
                case UndoOutcome::AsBefore:
                    ++asBefore;
                    PrintText(stdout, Tr("already as before: %s\n"), ShownOn(stdout, it->entry.path).c_str());
                    break;
                case UndoOutcome::NotRestored:
                    ++notRestored;
                    PrintText(stdout, Tr("not restored (%s): %s\n"), report.reason.c_str(),
                              ShownOn(stdout, it->entry.path).c_str());
                    break;
            }
        }
    } catch (const CFileException& e) {
        std::fflush(stdout);
        PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, e.GetFileName().str()).c_str(), e.GetReason().c_str());
        return kExitFailure;
    }
    std::fflush(stdout);
    PrintText(stderr, "tagfix-cli undo: %s",
              TrFormat("%zu restored, %zu already as before, %zu not restored", restored, asBefore, notRestored).c_str());
    if (unreadable)
        PrintText(stderr, "%s",
                  (unreadable == 1 ? TrFormat(", %zu unreadable line", unreadable)
                                   : TrFormat(", %zu unreadable lines", unreadable))
                      .c_str());
    PrintText(stderr, "\n");
    return notRestored == 0 && unreadable == 0 ? kExitDone : kExitFailure;
}
