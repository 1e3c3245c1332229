// tagfix-cli: the repair and the inspection from a terminal.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>

#include "Commands.h"

namespace {

const char kUsage[] =
    "Usage: tagfix-cli COMMAND [OPTIONS] ...\n"
    "\n"
    "Repairs the year frame of ID3v2.3 tags: in every .mp3 file whose tag is\n"
    "version 2.3, the first \"TDRC\" frame identifier becomes \"TYER\", in place.\n"
    "\n"
    "Commands:\n"
    "  repair [-rnvL0] FOLDER        repair the .mp3 files in FOLDER\n"
    "  undo JOURNAL                  put back what a repair's journal records\n"
    "  inspect [--json] FILE...      show what a load finds in each FILE\n"
    "\n"
    "Run 'tagfix-cli COMMAND --help' for a command's options.\n"
    "Exit status: 0 done, 1 a failure ended the run, 2 bad usage or folder problems,\n"
    "3 (repair) something that needed the change was left unchanged or a folder\n"
    "could not be read, 130 stopped by a signal.\n";

using Command = int (*)(const Args&);

}  // namespace

int PrintVersion() {
    std::printf("tagfix-cli %s\n", TAGFIX_VERSION);
    return kExitDone;
}

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::map<std::string, Command> commands = {
        {"repair", RunRepairCommand},
        {"undo", RunUndoCommand},
        {"inspect", RunInspectCommand},
    };
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitDone;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return PrintVersion();
    }
    const auto it = commands.find(argv[1]);
    if (it == commands.end()) {
        std::fprintf(stderr, "tagfix-cli: unknown command '%s'\n\n%s", argv[1], kUsage);
        return kExitUsage;
    }
    return it->second(Args(argv + 2, argv + argc));
}
