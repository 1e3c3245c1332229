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

// A path as Windows takes it: UTF-16, and, for an absolute path longer than
// the classic limit, in the "\\?\" form, which has no such limit (that form
// takes no forward slash, so they become backslashes there).
std::wstring WidePath(const CString& path);

// The errno value that stands for a Win32 error, for CFileException.
int ErrnoFromWin32(DWORD error);
