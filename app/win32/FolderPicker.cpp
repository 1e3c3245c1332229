// The shell's folder picker: the Vista one (IFileOpenDialog picking
// folders), opened at the folder the field names; the old tree picker only
// where the new one cannot be made.
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "Resource.h"
#include "TagFixDlg.h"

namespace {

// A folder's path as the shell parses it: without the \\?\ prefix the core
// gives absolute paths, "" where it names no folder.
std::wstring ExistingFolder(const CString& folder) {
    if (folder.IsEmpty()) return std::wstring();
    const std::wstring wide = WidenUtf8(folder.str());
    const DWORD attributes = ::GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::wstring();
    return wide;
}

template <class T>
struct ComReleaser {
    T* p = nullptr;
    ~ComReleaser() {
        if (p) p->Release();
    }
};

// S_OK with the chosen path, S_FALSE when cancelled, a failure where the
// picker cannot be made (the caller falls back to the old one).
HRESULT PickWithFileDialog(HWND owner, const std::wstring& start, std::wstring& chosen) {
    ComReleaser<IFileOpenDialog> dialog;
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(&dialog.p));
    if (FAILED(hr)) return hr;
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog.p->GetOptions(&options)))
        dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    dialog.p->SetTitle(WidenUtf8(Tr(kBrowseTitle)).c_str());
    if (!start.empty()) {
        ComReleaser<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder.p))))
            dialog.p->SetFolder(folder.p);
    }
    hr = dialog.p->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return S_FALSE;
    if (FAILED(hr)) return S_FALSE;  // shown and failed: not a reason for a second picker
    ComReleaser<IShellItem> result;
    if (FAILED(dialog.p->GetResult(&result.p))) return S_FALSE;
    PWSTR path = nullptr;
    if (FAILED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &path))) return S_FALSE;
    chosen = path;
    ::CoTaskMemFree(path);
    return S_OK;
}

int CALLBACK SelectStart(HWND picker, UINT message, LPARAM /*lParam*/, LPARAM start) {
    if (message == BFFM_INITIALIZED && start) ::SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

std::wstring PickWithTree(HWND owner, const std::wstring& start) {
    const std::wstring title = WidenUtf8(Tr(kBrowseTitle));
    wchar_t displayName[MAX_PATH] = L"";
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pszDisplayName = displayName;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = SelectStart;
    info.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    if (!chosen) return std::wstring();
    // Long paths as well as short ones.
    std::wstring path(32768, L'\0');
    const bool ok = ::SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
    ::CoTaskMemFree(chosen);
    if (!ok) return std::wstring();
    path.resize(std::wcslen(path.c_str()));
    return path;
}

}  // namespace

CString BrowseForFolder(HWND owner, const CString& startFolder) {
    // The dialog owns the picker, so that no second picker or run can be
    // started from the dialog while it is open.
    const std::wstring start = ExistingFolder(startFolder);
    std::wstring chosen;
    if (FAILED(PickWithFileDialog(owner, start, chosen))) chosen = PickWithTree(owner, start);
    return CString(NarrowToUtf8(chosen));
}
