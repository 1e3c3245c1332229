// The bridge between the core's narrow texts and Windows' UTF-16 calls.
//
// On Windows the core keeps paths in UTF-8, so that a name outside the
// system's code page (a Korean or emoji name on a Japanese system) is found,
// logged and opened like any other; it becomes UTF-16 only where it meets a
// Win32 call. Texts read from tags stay in the system's code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/CString.h"

// UTF-8 to UTF-16 and back (invalid sequences become U+FFFD).
std::wstring WidenUtf8(std::string_view utf8);
std::string NarrowToUtf8(std::wstring_view wide);
// The same for one piece of a stream of UTF-8 (text written to a console a
// call at a time): a sequence the piece leaves unfinished at its end is kept
// in pending and finished by the next piece; pending starts empty.
std::wstring WidenUtf8Piece(std::string& pending, std::string_view piece);

// A path made absolute as text: against the working folder where it is
// relative ("x", "C:x", "\\x"), separators as backslashes, "." and ".."
// resolved and doubled separators dropped, every other name kept as written
// (a name ending in a dot or a space, "CON", "aux"); the long-path prefix
// taken off ("\\?\C:\x" is "C:\x", "\\?\UNC\s\x" is "\\s\x"). A volume or
// device path ("\\?\Volume{...}\", "\\.\x") stays as given. Empty where
// the working folder cannot be had (errno set).
std::wstring FullPathText(std::wstring_view path);
// The path without the long-path prefix, as a user would type it.
std::wstring WithoutLongPrefix(std::wstring_view path);
// A path as Windows is to take it: FullPathText's, in the "\\?\" form
// ("\\?\UNC\server\share\..." for a share), which the system takes as it
// stands, without its limit of 259 characters and without reading a
// trailing dot or a device name its own way. Every path the platform layer
// hands to Windows goes through here.
std::wstring WidePath(const CString& path);

// The errno value that stands for a Win32 error, for CFileException.
int ErrnoFromWin32(DWORD error);
