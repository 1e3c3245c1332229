#include "Resource.h"



namespace {

// The main dialog, IDD_TAGFIX_DIALOG. The order is the tab order.
const ControlTemplate kTagFixControls[] = {
    {IDC_OK, "IDOK", ControlKind::DefPushButton, "OK", 100, 33, 50, 16, kFollowRight},
    {IDC_CANCEL, "IDCANCEL", ControlKind::PushButton, "終了", 164, 33, 50, 16, kFollowRight},
    {IDC_STATIC, "IDC_STATIC", ControlKind::LText, "対象フォルダ", 3, 13, 37, 11, kAnchorNone},
    {IDC_FOLDER, "IDC_FOLDER", ControlKind::Edit, "", 41, 10, 174, 12, kStretchRight},
    {IDC_BROWSE, "IDC_BROWSE", ControlKind::PushButton, "参照", 220, 9, 37, 15, kFollowRight},
    {IDC_SUBFOLDERS, "IDC_SUBFOLDERS", ControlKind::AutoCheckBox, "サブフォルダも対象にする", 6, 34, 79, 12,
     kAnchorNone},
    {IDC_LOG, "IDC_LOG", ControlKind::ReadOnlyLog, "", 7, 59, 248, 70, kStretchRight | kStretchDown},
};

}  // namespace

const DialogTemplate kTagFixDialog = {
    "Kavio MP3 Player ID3タグ修正ツール",
    263,
    137,
    "MS UI Gothic",
    9,
    kTagFixControls,
    sizeof kTagFixControls / sizeof kTagFixControls[0],
};

void FollowResize(unsigned anchor, int dx, int dy, int& x, int& y, int& cx, int& cy) {
    if (anchor & kFollowRight) x += dx;
    if (anchor & kStretchRight) cx += dx;
    if (anchor & kFollowBottom) y += dy;
    if (anchor & kStretchDown) cy += dy;
}

const ControlTemplate kStatusLine = {IDC_STATUS, "IDC_STATUS", ControlKind::LText, "", 7, 129, 248, 8,
                                     kStretchRight | kFollowBottom};

const char kBrowseTitle[] = "修正するMP3ファイルのあるフォルダを選択してください";

const char kTextSeveralArguments[] = "フォルダは1つだけ指定してください（%1 個指定されました）";
const char kTextNoSuchFolderGiven[] = "指定されたフォルダが存在しません:\n%1";
const char kTextNotAFolderGiven[] = "指定されたパスはフォルダではありません:\n%1";

const char kTagFixVersion[] = TAGFIX_VERSION;

const char* const kMainFrameIcons[] = {
    ":/icons/tagfix-256.png", ":/icons/tagfix-48.png", ":/icons/tagfix-32.png", ":/icons/tagfix-16.png",
};
const std::size_t kMainFrameIconCount = sizeof kMainFrameIcons / sizeof kMainFrameIcons[0];
