/*
 * Keeps two values under one per-user registry key: the folder as a UTF-16 string and the box as a
 * DWORD. Loading starts from a default DialogSettings and overwrites a member only when its own
 * value reads back with the expected type, so one can fail without the other.
 */
#include "Settings.h"

#include <string>

#include "platform/win32/Wide.h"

const wchar_t kSettingsKey[] = L"Software\\tagfix";

namespace {
constexpr wchar_t kFolderValue[] = L"Folder";
constexpr wchar_t kSubfoldersValue[] = L"IncludeSubfolders";
}  // namespace

DialogSettings LoadDialogSettings() {
    DialogSettings settings;
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kFolderValue, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) ==
            ERROR_SUCCESS &&
        bytes >= sizeof(wchar_t)) {
        // The first call only asked for the size in bytes, terminator included: 22 bytes make room
        // for 11 characters.
        std::wstring folder(bytes / sizeof(wchar_t), L'\0');
        if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kFolderValue, RRF_RT_REG_SZ, nullptr, folder.data(),
                           &bytes) == ERROR_SUCCESS) {
            // Cuts the string at its first null, so the terminator doesn't become part of the
            // folder.
            folder.resize(std::wcslen(folder.c_str()));
            settings.folder = CString(NarrowToUtf8(folder));
        }
    }
    DWORD include = 0;
    // RegGetValueW takes the buffer's size in bytes and writes back to it, so the folder's count
    // must not be left there.
    bytes = sizeof include;
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kSubfoldersValue, RRF_RT_REG_DWORD, nullptr, &include,
                       &bytes) == ERROR_SUCCESS)
        settings.includeSubfolders = include != 0;
    return settings;
}

void SaveDialogSettings(const DialogSettings& settings) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // A REG_SZ size counts bytes with the terminator: six characters are stored as 14.
    const std::wstring folder = WidenUtf8(settings.folder.str());
    ::RegSetValueExW(key, kFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    const DWORD include = settings.includeSubfolders ? 1 : 0;
    ::RegSetValueExW(key, kSubfoldersValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&include), sizeof include);
    ::RegCloseKey(key);
}
