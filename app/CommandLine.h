// What `tagfix` takes on its command line besides Qt's own options: a
// folder for the folder field (what a desktop entry's %f or a file
// manager's "open with" hands over), --help and --version.
#pragma once

#include <string>
#include <vector>

struct DialogArguments {
    bool help = false;
    bool version = false;
    std::string unknownOption;         // the first option not ours ("" where none)
    std::vector<std::string> folders;  // everything else, in order ("--" ends the options)
};

// args: the program's arguments without its name, as bytes.
DialogArguments ParseDialogArguments(const std::vector<std::string>& args);

// The texts --help and --version print (UTF-8, in the user's language).
std::string DialogUsage();
std::string DialogVersion();

// What the folder field starts with for the arguments: in folder, the one
// folder they name, made absolute. Where they name no folder or more than
// one, what is wrong, for the error box. No arguments: None, folder "".
enum class StartProblem { None, SeveralArguments, NoSuchFolder, NotAFolder };
StartProblem StartFolder(const std::vector<std::string>& folders, std::string& folder);
