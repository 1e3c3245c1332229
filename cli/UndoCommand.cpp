// tagfix-cli undo: puts back the bytes a repair's journal records, wherever a
// file still holds what the repair wrote. Anything else is reported and left
// alone, so an undo never overwrites a change made since, and a second undo
// finds nothing to do.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Journal.h"
#include "platform/File.h"
#include "platform/FileException.h"
#include "repair/Repair.h"

namespace {

const char kUndoHelp[] =
    "Usage: tagfix-cli undo [OPTIONS] JOURNAL\n"
    "\n"
    "Puts back the bytes that 'tagfix-cli repair --journal JOURNAL' changed, last\n"
    "change first, and gives each restored file back the modification time it\n"
    "had before the repair. A file is restored only where it still holds what\n"
    "the repair wrote and its size is the same; otherwise it is left alone.\n"
    "\n"
    "  -h, --help      this text\n"
    "      --version   the program's version\n"
    "\n"
    "Standard output: one line per journal entry:\n"
    "  restored: PATH\n"
    "  already as before: PATH          (nothing to do, e.g. a second undo)\n"
    "  not restored (REASON): PATH      file gone; size changed; bytes changed\n"
    "                                   since; read-only; locked; could not be\n"
    "                                   opened\n"
    "Standard error: journal lines that cannot be read, and a summary.\n"
    "Exit status: 0 every entry restored or already as before; 1 an entry could\n"
    "not be restored, a journal line could not be read or a failure ended the\n"
    "run; 2 bad usage or a journal that cannot be opened.\n";

int Usage(const char* problem, const std::string& detail = {}) {
    std::fprintf(stderr, "tagfix-cli undo: %s%s\n\n%s", problem, detail.c_str(), kUndoHelp);
    return kExitUsage;
}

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

UndoReport UndoEntry(const JournalEntry& entry) {
    struct stat st {};
    if (::stat(entry.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return NotRestored("file gone");
    CFile file;
    if (!file.Open(CString(entry.path), CFile::modeReadWrite)) {
        switch (file.GetOpenError()) {
            case CFile::OpenError::ReadOnly: return NotRestored(DecisionName(FileDecision::ReadOnly));
            case CFile::OpenError::Locked: return NotRestored(DecisionName(FileDecision::Locked));
            default: return NotRestored(DecisionName(FileDecision::CannotOpen));
        }
    }
    const std::uint64_t length = file.GetLength();
    if (length != entry.size)
        return NotRestored("size changed: " + std::to_string(entry.size) + " then, " + std::to_string(length) + " now");
    // Each region must hold either what the repair wrote or what it replaced
    // (a run that failed between its two writes leaves one of each).
    std::vector<RegionState> states;
    for (const JournalRegion& region : entry.regions) {
        if (region.offset > length || region.newBytes.size() > length - region.offset)
            return NotRestored("bytes changed since");
        states.push_back(ReadRegion(file, region));
        if (states.back() == RegionState::Other) return NotRestored("bytes changed since");
    }
    bool wrote = false;
    for (std::size_t i = 0; i < entry.regions.size(); ++i) {
        if (states[i] != RegionState::New) continue;
        const JournalRegion& region = entry.regions[i];
        file.Seek(static_cast<std::int64_t>(region.offset), CFile::begin);
        file.Write(region.oldBytes.data(), static_cast<unsigned>(region.oldBytes.size()));
        wrote = true;
    }
    if (!wrote) return {UndoOutcome::AsBefore, {}};
    UndoReport report{UndoOutcome::Restored, {}};
    if (!file.SetModifiedTime(entry.modified))
        report.reason = std::string("modification time not set back: ") + std::strerror(errno);
    file.Close();
    return report;
}

}  // namespace

int RunUndoCommand(const Args& args) {
    const std::string* journalPath = nullptr;
    bool endOfOptions = false;
    for (const std::string& arg : args) {
        if (endOfOptions || arg == "-" || arg.empty() || arg[0] != '-') {
            if (journalPath) return Usage("one JOURNAL only");
            journalPath = &arg;
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUndoHelp, stdout);
            return kExitDone;
        } else if (arg == "--version") {
            return PrintVersion();
        } else {
            return Usage("unknown option ", "'" + arg + "'");
        }
    }
    if (!journalPath) return Usage("JOURNAL is missing");
    std::ifstream in(*journalPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tagfix-cli undo: %s: cannot open the journal: %s\n", journalPath->c_str(),
                     std::strerror(errno));
        return kExitUsage;
    }
    struct Numbered {
        std::size_t lineNumber;
        JournalEntry entry;
    };
    std::vector<Numbered> entries;
    std::size_t unreadable = 0, lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        ParsedJournalLine parsed = ParseJournalLine(line);
        if (parsed.entry) {
            entries.push_back({lineNumber, std::move(*parsed.entry)});
        } else if (!parsed.error.empty()) {
            ++unreadable;
            std::fprintf(stderr, "tagfix-cli undo: %s:%zu: %s; left alone\n", journalPath->c_str(), lineNumber,
                         parsed.error.c_str());
        }
    }
    if (in.bad()) {
        std::fprintf(stderr, "tagfix-cli undo: %s: %s\n", journalPath->c_str(), std::strerror(errno));
        return kExitFailure;
    }

    std::size_t restored = 0, asBefore = 0, notRestored = 0;
    try {
        // Last change first, so that a file changed by two runs goes back
        // through the states it went through.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const UndoReport report = UndoEntry(it->entry);
            switch (report.outcome) {
                case UndoOutcome::Restored:
                    ++restored;
                    std::printf("restored: %s\n", it->entry.path.c_str());
                    if (!report.reason.empty()) {
                        std::fflush(stdout);
                        std::fprintf(stderr, "tagfix-cli undo: %s: %s\n", it->entry.path.c_str(), report.reason.c_str());
                    }
                    break;
                case UndoOutcome::AsBefore:
                    ++asBefore;
                    std::printf("already as before: %s\n", it->entry.path.c_str());
                    break;
                case UndoOutcome::NotRestored:
                    ++notRestored;
                    std::printf("not restored (%s): %s\n", report.reason.c_str(), it->entry.path.c_str());
                    break;
            }
        }
    } catch (const CFileException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tagfix-cli: %s: %s\n", e.GetFileName().GetString(), e.GetReason().c_str());
        return kExitFailure;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "tagfix-cli undo: %zu restored, %zu already as before, %zu not restored", restored, asBefore,
                 notRestored);
    if (unreadable) std::fprintf(stderr, ", %zu unreadable lines", unreadable);
    std::fputc('\n', stderr);
    return notRestored == 0 && unreadable == 0 ? kExitDone : kExitFailure;
}
