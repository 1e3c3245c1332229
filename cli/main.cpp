// tagfix-cli: the repair and the inspection from a terminal.
#include <cstdio>
#include <map>

#include "Commands.h"
#include "Options.h"
#include "platform/Messages.h"
#include "platform/System.h"

namespace {

// This constant is initialised before InitMessages runs, so it holds the untranslated text, and
// main passes it through Tr when printing.
const char kUsage[] = N_(
    "Usage: tagfix-cli COMMAND [OPTIONS] ...\n"
    "\n"
    "Repairs the year frame of ID3v2.3 tags: in every .mp3 file whose tag is\n"
    "version 2.3, the first \"TDRC\" frame identifier becomes \"TYER\", in place.\n"
    "\n"
    "Commands:\n"
    "  repair [-rnvL0] [-j N] FOLDER    repair the .mp3 files in FOLDER\n"
    "  undo JOURNAL | --last | --list   put back what a repair's journal records\n"
    "  inspect [--json] FILE...         show what a load finds in each FILE\n"
    "\n"
    "Run 'tagfix-cli COMMAND --help' for a command's options. Every command takes\n"
    "--encoding utf-8: output to a pipe or file in UTF-8, for scripts.\n"
    "Exit status: 0 done, 1 a failure ended the run, 2 bad usage or folder problems,\n"
    "3 (repair) something that needed the change was left unchanged or a folder\n"
    "could not be read, 130 stopped by a signal.\n");

using Command = int (*)(const Args&);

}  // namespace

int PrintVersion() {
    PrintText(stdout, "tagfix-cli %s\n", TAGFIX_VERSION);
    return kExitDone;
}

int main(int argc, char** argv) {
    PrepareStandardStreams();
    // Must come before the first Tr or TrFormat call below, since usage errors and help are
    // translated.
    InitMessages();
    const Args all = ProgramArguments(argc, argv);
    const std::map<std::string, Command> commands = {
        {"repair", RunRepairCommand},
        {"undo", RunUndoCommand},
        {"inspect", RunInspectCommand},
    };
    // This check has to stay ahead of every read of all[0], which is undefined on an empty list.
    if (all.empty()) return UsageError(nullptr, Tr("a command is missing (repair, undo or inspect)"));
    if (all[0] == "--help" || all[0] == "-h" || all[0] == "/?") {
        PrintText(stdout, "%s", Tr(kUsage));
        return kExitDone;
    }
    if (all[0] == "--version") {
        return PrintVersion();
    }
    const auto it = commands.find(all[0]);
    if (it == commands.end()) {
        // A lone "-" fails the size test and is reported as an unknown command, while "-x" is
        // reported as an unknown option.
        if (all[0].size() > 1 && all[0][0] == '-')
            return UsageError(nullptr, TrFormat("unknown option '%s'", all[0].c_str()));
        return UsageError(nullptr, TrFormat("unknown command '%s'", all[0].c_str()));
    }
    // The handler gets only what follows its name: "repair -n Music" hands over {"-n", "Music"},
    // and "repair" alone an empty list. Its return value becomes the exit status.
    return it->second(Args(all.begin() + 1, all.end()));
}
