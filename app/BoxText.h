// A message box as both dialogs show it: a text, a caption, one OK button
// and an icon. Free of any toolkit; each dialog shows it its own way.
#pragma once

#include <string>

// The icons carry the values of the Windows box styles they stand for
// (MB_ICONHAND, MB_ICONEXCLAMATION, MB_ICONINFORMATION), so that the Win32
// dialog hands them on as they are.
enum class BoxIcon : unsigned { Error = 0x10, Warning = 0x30, Information = 0x40 };

struct BoxText {
    std::string text;     // UTF-8, lines parted by "\n"
    std::string caption;  // UTF-8
    BoxIcon icon = BoxIcon::Information;
};
