/*
 * Sorts the dialog's arguments, builds its help and version texts, and settles which folder it
 * starts with. ParseDialogArguments looks at the words alone and touches no file. StartFolder
 * takes the folders gathered there, has the single one made absolute, and asks the file system
 * about it.
 */
#include "CommandLine.h"

#include <sys/stat.h>

#include "FolderText.h"
#include "platform/Messages.h"

DialogArguments ParseDialogArguments(const std::vector<std::string>& args) {
    DialogArguments parsed;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            parsed.help = true;
        } else if (options && arg == "--version") {
            parsed.version = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // Parsing goes on after an unknown option, so a later --help still counts. A lone "-"
            // is too short for this case and becomes a folder.
            if (parsed.unknownOption.empty()) parsed.unknownOption = arg;
        } else {
            parsed.folders.push_back(arg);
        }
    }
    return parsed;
}

std::string DialogUsage() {
    return Tr("Usage: tagfix [FOLDER]\n"
              "Repairs the year frame of ID3v2.3 tags for the Kavio MP3 player: in each .mp3\n"
              "file of a folder (and, where the box is ticked, of the folders below it) whose\n"
              "ID3v2 tag is version 2.3, the frame identifier TDRC becomes TYER, in place.\n"
              "Opens the dialog, with FOLDER in its folder field where one is given.\n"
              "\n"
              "  -h, --help     show this help and exit\n"
              "      --version  show the version and exit\n"
              "Qt's own options (-platform, -display, -style...) work as well.\n"
              "\n"
              "Each run that changes files keeps a journal of them; tagfix-cli undo --last\n"
              "puts the files of the newest run back. tagfix-cli does the same work without\n"
              "a window.\n");
}

std::string DialogVersion() { return std::string("tagfix ") + TAGFIX_VERSION + "\n"; }

StartProblem StartFolder(const std::vector<std::string>& folders, std::string& folder) {
    folder.clear();
    if (folders.empty()) return StartProblem::None;
    if (folders.size() > 1) return StartProblem::SeveralArguments;
    // An empty argument stays empty here, so stat fails on it and the answer is NoSuchFolder.
    const std::string path = ExpandFolderText(CString(folders[0])).str();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return StartProblem::NoSuchFolder;
    if (!S_ISDIR(st.st_mode)) return StartProblem::NotAFolder;
    // Set only once both checks have passed: with each problem the caller gets an empty folder.
    folder = path;
    return StartProblem::None;
}
