/*
 * Holds the dialog's layout, texts and icon paths as constant data, with the rule that fits a
 * control to a larger window. The control table leaves this file only through kTagFixDialog; the
 * status line is a separate template. FollowResize reads neither, and changes the rectangle it is
 * handed.
 */
#include "Resource.h"

#include "platform/Messages.h"



namespace {

// The main dialog, IDD_TAGFIX_DIALOG. The order is the tab order.
const ControlTemplate kTagFixControls[] = {
    {IDC_OK, "IDOK", ControlKind::DefPushButton, N_("OK"), 100, 33, 50, 16, kFollowRight},
    {IDC_CANCEL, "IDCANCEL", ControlKind::PushButton, N_("Exit"), 164, 33, 50, 16, kFollowRight},
    {IDC_STATIC, "IDC_STATIC", ControlKind::LText, N_("Folder"), 3, 13, 37, 11, kAnchorNone},
    {IDC_FOLDER, "IDC_FOLDER", ControlKind::Edit, "", 41, 10, 174, 12, kStretchRight},
    {IDC_BROWSE, "IDC_BROWSE", ControlKind::PushButton, N_("Browse"), 220, 9, 37, 15, kFollowRight},
    {IDC_SUBFOLDERS, "IDC_SUBFOLDERS", ControlKind::AutoCheckBox, N_("Include subfolders too"), 6, 34, 79, 12,
     kAnchorNone},
    {IDC_LOG, "IDC_LOG", ControlKind::ReadOnlyLog, "", 7, 59, 248, 70, kStretchRight | kStretchDown},
};

}  // namespace

const DialogTemplate kTagFixDialog = {
    N_("Kavio MP3 Player ID3 Tag Repair Tool"),
    263,
    137,
    "MS UI Gothic",
    9,
    kTagFixControls,
    sizeof kTagFixControls / sizeof kTagFixControls[0],
};

// The flags act independently and so combine: the log box at 7, 59, 248, 70 with dx 40 and dy 20
// becomes 7, 59, 288, 90.
void FollowResize(unsigned anchor, int dx, int dy, int& x, int& y, int& cx, int& cy) {
    if (anchor & kFollowRight) x += dx;
    if (anchor & kStretchRight) cx += dx;
    if (anchor & kFollowBottom) y += dy;
    if (anchor & kStretchDown) cy += dy;
}

// The strip begins at 129, where the log box ends (59 + 70), and its 8 units reach the dialog's
// height of 137.
const ControlTemplate kStatusLine = {IDC_STATUS, "IDC_STATUS", ControlKind::LText, "", 7, 129, 248, 8,
                                     kStretchRight | kFollowBottom};

const char kBrowseTitle[] = N_("Please choose the folder that holds the MP3 files to repair");

const char kTextSeveralArguments[] = N_("Give one folder only (%1 were given)");
const char kTextNoSuchFolderGiven[] = N_("The folder given does not exist:\n%1");
const char kTextNotAFolderGiven[] = N_("The path given is not a folder:\n%1");

const char kTagFixVersion[] = TAGFIX_VERSION;

const char* const kMainFrameIcons[] = {
    ":/icons/tagfix-256.png", ":/icons/tagfix-48.png", ":/icons/tagfix-32.png", ":/icons/tagfix-16.png",
};
// Counted here because Resource.h declares the array without its size.
const std::size_t kMainFrameIconCount = sizeof kMainFrameIcons / sizeof kMainFrameIcons[0];
