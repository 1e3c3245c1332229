/*
 * Converts text both ways with UTF-8 as the pivot; ConvertCharset runs only where the system code
 * page is something else.
 */
#include "TextConvert.h"

#include "platform/CodePage.h"

QString ToQString(const std::string& text) {
    if (SystemCodePageIsUtf8()) return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string utf8 = ConvertCharset(text, GetSystemCodePage().c_str(), "UTF-8");
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString ToQString(const CString& text) { return ToQString(text.str()); }

CString FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // The view borrows utf8's buffer, so utf8 must outlive it; the explicit length keeps embedded
    // nulls.
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (SystemCodePageIsUtf8()) return CString(bytes);
    return CString(ConvertCharset(bytes, "UTF-8", GetSystemCodePage().c_str()));
}
