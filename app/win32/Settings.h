// What the dialog remembers between starts: the last folder and whether
// subfolders were included, under HKEY_CURRENT_USER\Software\tagfix.
#pragma once

#include "platform/CString.h"

struct DialogSettings {
    CString folder;
    bool includeSubfolders = false;
};

// Nothing remembered (or nothing readable): the empty field, the box clear.
DialogSettings LoadDialogSettings();
// Quietly does nothing where the key cannot be written.
void SaveDialogSettings(const DialogSettings& settings);

// The key under HKEY_CURRENT_USER.
extern const wchar_t kSettingsKey[];
