// tagfix-cli repair: the dialog's run, from a terminal. Changed paths go to
// standard output as the walk logs them; everything else to standard error.
#include <cstdio>

#include "Commands.h"
#include "platform/FileException.h"
#include "repair/Repair.h"

namespace {

const char kRepairHelp[] =
    "Usage: tagfix-cli repair [--recursive] FOLDER\n"
    "\n"
    "In every .mp3 file of FOLDER whose ID3v2 tag is version 2.3, overwrites the\n"
    "first \"TDRC\" frame identifier with \"TYER\" (four bytes, nothing else), so\n"
    "that players which only read TYER show the year. A tag in which \"TYER\"\n"
    "comes first, and tags of other versions, are left alone.\n"
    "\n"
    "  -r, --recursive   also every folder below FOLDER\n"
    "  -h, --help        this text\n"
    "\n"
    "Standard output: the full path of each changed file, one per line.\n"
    "Standard error: the outcome (\"編集が完了しました\" when the run is done).\n"
    "Exit status: 0 done; 1 a failure ended the run (the file and the reason are\n"
    "named); 2 bad usage, \"パスが入力されていません\" (empty FOLDER) or\n"
    "\"フォルダが存在しません\" (FOLDER not found).\n";

class StreamOwner final : public IRepairOwner {
public:
    void AppendLog(const CString& path) override {
        std::fputs(path, stdout);
        std::fputc('\n', stdout);
    }
    // A line shows as soon as the walk logs it, also in a pipe.
    void Refresh() override { std::fflush(stdout); }
};

}  // namespace

int RunRepairCommand(const Args& args) {
    int recursive = 0;
    const std::string* folder = nullptr;
    bool endOfOptions = false;
    for (const std::string& arg : args) {
        if (!endOfOptions && (arg == "-h" || arg == "--help")) {
            std::fputs(kRepairHelp, stdout);
            return kExitDone;
        }
        if (!endOfOptions && arg == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (arg == "-r" || arg == "--recursive")) {
            recursive = 1;
        } else if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tagfix-cli repair: unknown option '%s'\n\n%s", arg.c_str(), kRepairHelp);
            return kExitUsage;
        } else if (folder) {
            std::fprintf(stderr, "tagfix-cli repair: one FOLDER only\n\n%s", kRepairHelp);
            return kExitUsage;
        } else {
            folder = &arg;
        }
    }
    if (!folder) {
        std::fprintf(stderr, "tagfix-cli repair: FOLDER is missing\n\n%s", kRepairHelp);
        return kExitUsage;
    }
    StreamOwner owner;
    try {
        const RunOutcome outcome = RunRepair(owner, CString(*folder), recursive);
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", OutcomeText(outcome));
        return outcome == RunOutcome::Done ? kExitDone : kExitUsage;
    } catch (const CFileException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tagfix-cli: %s: %s\n", e.GetFileName().GetString(), e.GetReason().c_str());
        return kExitFailure;
    }
}
