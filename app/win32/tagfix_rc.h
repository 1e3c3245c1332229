// Identifiers for the resource script: the values of app/Resource.h, which
// the code uses and the resource compiler cannot read.
#pragma once

#define IDD_TAGFIX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_FOLDER 1000
#define IDC_BROWSE 1001
#define IDC_SUBFOLDERS 1002
#define IDC_LOG 1003
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
