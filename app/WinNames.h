// The Windows names the dialog keeps from its MFC original (BOOL, TRUE,
// IDOK, MB_OK, BST_CHECKED), with the values Windows gives them, in a
// namespace of their own: <windows.h> defines the same names as macros, and
// whatever includes a dialog header must not find them in the global
// namespace. The dialog's own files say `using namespace winapi;`.
#pragma once

namespace winapi {

using BOOL = int;
constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// Dialog command identifiers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Check states (BM_GETCHECK).
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

// Message box types.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

}  // namespace winapi
