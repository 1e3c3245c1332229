// What tagfix.exe was started with: no argument, one folder (typed after the
// program's name, or a folder dropped on tagfix.exe, which Explorer hands
// over the same way), or a request for the usage or the version. A folder
// dropped on the window is checked by the same rule.
#pragma once

#include <string>
#include <vector>

#include "platform/CString.h"

struct StartRequest {
    enum class Kind { Window, Usage, Version, Error };
    Kind kind = Kind::Window;
    CString folder;   // Window: the absolute folder for the field, or "" for none
    CString message;  // Usage, Version, Error: the box's text
};

// args: without the program's name, in UTF-8.
StartRequest ReadStartArguments(const std::vector<std::string>& args);

// One path given for the field: its absolute form where it names a folder;
// else "" with the error box's text in error.
CString CheckGivenFolder(const CString& path, CString& error);

// The boxes' caption for the usage and the version.
extern const char kStartBoxCaption[];
