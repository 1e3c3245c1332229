// Between the core's multibyte text (the system's code page) and Qt's
// strings; the code-page side goes through platform/CodePage.h.
#pragma once

#include <QString>

#include "platform/CString.h"

QString ToQString(const CString& text);
QString ToQString(const std::string& text);
CString FromQString(const QString& text);
