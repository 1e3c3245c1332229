// Dialog units to pixels, as Windows converts them: a horizontal unit is a
// quarter of the dialog font's average character width (the width of A-Z
// and a-z over 52, rounded), a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int cx;  // average character width, pixels
    int cy;  // character height, pixels
};

// The font a template names, with "MS UI Gothic" mapped to IPA P Gothic
// (Debian fonts-ipafont-gothic) under both its family names, and Noto Sans
// CJK JP for the characters it lacks.
QFont DialogFont(const char* face, int pointSize);

DialogBaseUnits GetDialogBaseUnits(const QFont& font);

// Windows' MulDiv: number * numerator / denominator, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator);

// A rectangle given in dialog units, in pixels; both corners are converted,
// so adjacent controls stay adjacent.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);
