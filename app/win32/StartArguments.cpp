/*
 * Turns the argument list into one StartRequest for the caller to act on. Arguments are taken in
 * order and the first option decides at once, so folders are counted and checked only when the
 * list holds no option. The single folder then goes through CheckGivenFolder, whose empty result
 * means refusal and whose error text becomes the message of an Error request.
 */
#include "StartArguments.h"

#include "FolderText.h"
#include "Resource.h"
#include "platform/Messages.h"
#include "platform/win32/Wide.h"

const char kStartBoxCaption[] = N_("Kavio MP3 Player ID3 Tag Repair Tool");

namespace {

// A message box wraps its text itself: paragraphs, no wrapped lines.
const char kUsage[] = N_(
    "Usage: tagfix.exe [FOLDER]\n"
    "\n"
    "Repairs the year frame of ID3v2.3 tags for the Kavio MP3 player: in each .mp3 file of a folder (and, "
    "where the box is ticked, of the folders below it) whose ID3v2 tag is version 2.3, the frame identifier "
    "TDRC becomes TYER, in place.\n"
    "\n"
    "Opens the dialog, with FOLDER in its folder field where one is given; dropping a folder on tagfix.exe or "
    "on the window does the same.\n"
    "\n"
    "/?, --help\tshows this help\n"
    "--version\tshows the version\n"
    "\n"
    "Each run that changes files keeps a journal of them; tagfix-cli.exe undo --last puts the files of the "
    "newest run back.");

// Leaves the folder empty, so a caller that opens the window after the message finds no start
// folder in the request.
StartRequest Box(StartRequest::Kind kind, const std::string& text) {
    StartRequest request;
    request.kind = kind;
    request.message = CString(text);
    return request;
}

}  // namespace

CString CheckGivenFolder(const CString& path, CString& error) {
    // Expanded first, so that the error texts below name the full path that was looked up.
    const CString full = ExpandFolderText(path);
    const DWORD attributes = ::GetFileAttributesW(WidePath(full).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out before that bit is tested.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = CString(std::string(Tr("Folder does not exist")) + ":\n" + full.str());
        return CString();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = CString(std::string(Tr("A file was given, not a folder. Give the folder that holds the MP3 files:")) +
                        "\n" + full.str());
        return CString();
    }
    return full;
}

StartRequest ReadStartArguments(const std::vector<std::string>& args) {
    std::vector<std::string> folders;
    for (const std::string& arg : args) {
        if (arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help")
            return Box(StartRequest::Kind::Usage, Tr(kUsage));
        if (arg == "--version")
            return Box(StartRequest::Kind::Version,
                       std::string(Tr(kStartBoxCaption)) + "\n" + TrFormat("Version %s", kTagFixVersion));
        // A lone "-" passes as a folder name, and so does an argument that starts with a slash,
        // "/?" apart.
        if (arg.size() > 1 && arg[0] == '-')
            return Box(StartRequest::Kind::Error, TrFormat("unknown option '%s'", arg.c_str()) + "\n\n" + Tr(kUsage));
        folders.push_back(arg);
    }
    if (folders.size() > 1)
        return Box(StartRequest::Kind::Error, std::string(Tr("Give one folder only.")) + "\n\n" + Tr(kUsage));
    StartRequest request;
    // The default request: Kind::Window with no folder.
    if (folders.empty()) return request;
    // A folder that ends in a backslash, quoted ("D:\", what Explorer hands
    // over for a drive), reaches us as D:" : the backslash escaped the
    // closing quote. No Windows name holds a quote, so it was that backslash.
    std::string folder = folders.front();
    if (folder.size() > 1 && folder.back() == '"') folder.back() = '\\';
    CString error;
    request.folder = CheckGivenFolder(CString(folder), error);
    if (request.folder.IsEmpty()) return Box(StartRequest::Kind::Error, error.str());
    return request;
}
