#include "StartArguments.h"

#include "FolderText.h"
#include "Resource.h"
#include "platform/win32/Wide.h"

const char kStartBoxCaption[] = "Kavio MP3 Player ID3タグ修正ツール";

namespace {

const char kUsage[] =
    "使い方: tagfix.exe [フォルダ]\n"
    "\n"
    "フォルダを指定すると、「対象フォルダ」にそのフォルダを入れて開きます。"
    "フォルダを tagfix.exe やこのウィンドウにドロップしても同じです。\n"
    "\n"
    "/?, --help\tこの説明を表示します\n"
    "--version\tバージョンを表示します";

StartRequest Box(StartRequest::Kind kind, const std::string& text) {
    StartRequest request;
    request.kind = kind;
    request.message = CString(text);
    return request;
}

}  // namespace

CString CheckGivenFolder(const CString& path, CString& error) {
    const CString full = ExpandFolderText(path);
    const DWORD attributes = ::GetFileAttributesW(WidePath(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = CString("フォルダが存在しません:\n" + full.str());
        return CString();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = CString("フォルダではなくファイルが指定されました。MP3ファイルのあるフォルダを指定してください:\n" +
                        full.str());
        return CString();
    }
    return full;
}

StartRequest ReadStartArguments(const std::vector<std::string>& args) {
    std::vector<std::string> folders;
    for (const std::string& arg : args) {
        if (arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help") return Box(StartRequest::Kind::Usage, kUsage);
        if (arg == "--version")
            return Box(StartRequest::Kind::Version, std::string(kStartBoxCaption) + "\nバージョン " + kTagFixVersion);
        if (arg.size() > 1 && arg[0] == '-')
            return Box(StartRequest::Kind::Error, "不明なオプションです: " + arg + "\n\n" + kUsage);
        folders.push_back(arg);
    }
    if (folders.size() > 1)
        return Box(StartRequest::Kind::Error, std::string("フォルダは一つだけ指定できます。\n\n") + kUsage);
    StartRequest request;
    if (folders.empty()) return request;
    CString error;
    request.folder = CheckGivenFolder(CString(folders.front()), error);
    if (request.folder.IsEmpty()) return Box(StartRequest::Kind::Error, error.str());
    return request;
}
