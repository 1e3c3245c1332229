// The folder field's text before a run, on Windows: "~" and "~\..." name the
// user's profile folder (as PowerShell reads them), and a relative path is
// taken against the working folder, so that the log lists absolute paths.
#include "FolderText.h"

#include <cstdlib>
#include <string>

#include "platform/System.h"
#include "platform/win32/Wide.h"

CString ExpandFolderText(const CString& text) {
    std::string path = text.str();
    // Blanks are not a path: the run reports that no folder has that name.
    if (path.find_first_not_of(' ') == std::string::npos) return text;
    if (path[0] == '~' && (path.size() == 1 || path[1] == '\\' || path[1] == '/')) {
        const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
        if (profile && *profile) path = NarrowToUtf8(profile) + path.substr(1);
    }
    return AbsolutePath(CString(path));
}
