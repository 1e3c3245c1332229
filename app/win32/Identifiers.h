// The resource identifiers for the Win32 code: the Qt dialog's table
// (app/Resource.h) holds them once for both. That table keeps the Windows
// names it uses (TRUE, IDOK, MB_OK...) in a namespace of its own, which
// <windows.h>'s macros of the same names would break: they step aside while
// it is read, and are Windows' own again after.
#pragma once

#include "Afx.h"

#pragma push_macro("TRUE")
#undef TRUE
#pragma push_macro("FALSE")
#undef FALSE
#pragma push_macro("IDOK")
#undef IDOK
#pragma push_macro("IDCANCEL")
#undef IDCANCEL
#pragma push_macro("BST_UNCHECKED")
#undef BST_UNCHECKED
#pragma push_macro("BST_CHECKED")
#undef BST_CHECKED
#pragma push_macro("MB_OK")
#undef MB_OK
#pragma push_macro("MB_ICONHAND")
#undef MB_ICONHAND
#pragma push_macro("MB_ICONERROR")
#undef MB_ICONERROR
#pragma push_macro("MB_ICONQUESTION")
#undef MB_ICONQUESTION
#pragma push_macro("MB_ICONEXCLAMATION")
#undef MB_ICONEXCLAMATION
#pragma push_macro("MB_ICONINFORMATION")
#undef MB_ICONINFORMATION
#include "Resource.h"
#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")
#pragma pop_macro("IDOK")
#pragma pop_macro("IDCANCEL")
#pragma pop_macro("BST_UNCHECKED")
#pragma pop_macro("BST_CHECKED")
#pragma pop_macro("MB_OK")
#pragma pop_macro("MB_ICONHAND")
#pragma pop_macro("MB_ICONERROR")
#pragma pop_macro("MB_ICONQUESTION")
#pragma pop_macro("MB_ICONEXCLAMATION")
#pragma pop_macro("MB_ICONINFORMATION")
