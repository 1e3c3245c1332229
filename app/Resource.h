// The program's resources: control identifiers, the main dialog's template
// in dialog units, the icon, the version. The dialog is built from this one
// table, so that its controls, texts, order and proportions are said once.
#pragma once

#include <cstddef>

// Identifiers, as the Windows resource script numbered them. The OK and
// Exit buttons carry the values of Windows' IDOK and IDCANCEL under names of
// their own: those two are macros of <windows.h>, which the Win32 dialog
// includes with this table. Each control's Qt object name is the name the
// resource script gives it ("IDOK", "IDC_FOLDER").
constexpr int IDC_OK = 1;
constexpr int IDC_CANCEL = 2;
constexpr int IDC_STATIC = -1;
constexpr int IDD_TAGFIX_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDC_FOLDER = 1000;
constexpr int IDC_BROWSE = 1001;
constexpr int IDC_SUBFOLDERS = 1002;
constexpr int IDC_LOG = 1003;
constexpr int IDC_STATUS = 1004;

enum class ControlKind {
    DefPushButton,  // the default button: Enter presses it unless another button has the focus
    PushButton,
    LText,          // static text, left-aligned, no tab stop
    Edit,           // single-line edit, scrolls sideways while typing
    AutoCheckBox,
    ReadOnlyLog,    // multi-line, read-only, scroll bars, lines do not wrap
};

// How a control follows the window when the user makes it larger than the
// template: the log takes the new room, the folder field stretches, the
// buttons keep their places at the right, the rest stays where it is.
enum ControlAnchor : unsigned {
    kAnchorNone = 0,
    kFollowRight = 1,   // moves right with the right edge
    kStretchRight = 2,  // grows with the width
    kFollowBottom = 4,  // moves down with the bottom edge
    kStretchDown = 8,   // grows with the height
};

struct ControlTemplate {
    int id;
    const char* name;  // the object name
    ControlKind kind;
    const char* text;  // a message id (English): shown through Tr()
    int x, y, cx, cy;  // dialog units
    unsigned anchor;   // ControlAnchor flags
};

struct DialogTemplate {
    const char* caption;  // a message id, as text
    int cx, cy;           // client size, dialog units: the size it opens at, and the least
    const char* fontFace;
    int pointSize;
    const ControlTemplate* controls;  // in tab order
    std::size_t count;
};

extern const DialogTemplate kTagFixDialog;

// A control's rectangle (x, y, width, height, in the units it was laid out
// in) in a window dx wider and dy taller than the template, by its anchor.
void FollowResize(unsigned anchor, int dx, int dy, int& x, int& y, int& cx, int& cy);

// The progress line of a run: not part of the template, whose controls
// stay where they are; it takes the free strip below the log box.
extern const ControlTemplate kStatusLine;

// The folder picker's title.
extern const char kBrowseTitle[];

// The error box's texts for a command line that names no folder to start
// with; %1 is the path given, or the number of arguments.
extern const char kTextSeveralArguments[];
extern const char kTextNoSuchFolderGiven[];
extern const char kTextNotAFolderGiven[];

// The version the program shows (application version, .desktop, package).
extern const char kTagFixVersion[];

// The application icon: Qt resource paths of its images, largest first.
extern const char* const kMainFrameIcons[];
extern const std::size_t kMainFrameIconCount;
