#include "DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <cstdlib>

QFont DialogFont(const char* face, int pointSize) {
    QString family = QString::fromUtf8(face);
    // The Windows dialog font has no Linux counterpart; IPA P Gothic has its
    // proportional Latin and its Japanese glyphs. Fontconfig knows it by its
    // Latin and its Japanese name; either may be the one Qt registered.
    if (family == QLatin1String("MS UI Gothic")) {
        const QStringList installed = QFontDatabase::families();
        for (const QString& name : {QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
                                    QStringLiteral("IPAPゴシック")}) {
            if (installed.contains(name)) {
                family = name;
                break;
            }
        }
    }
    QFont font(family);
    // Names hold Hangul and Chinese too, which the IPA fonts lack: those
    // characters come from Noto Sans CJK (Debian fonts-noto-cjk) rather than
    // from whatever font the system would pick, so that they match the rest.
    font.setFamilies({family, QStringLiteral("Noto Sans CJK JP")});
    font.setPointSize(pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogBaseUnits GetDialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = std::llabs(static_cast<long long>(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
    const int left = MulDiv(x, units.cx, 4);
    const int top = MulDiv(y, units.cy, 8);
    const int right = MulDiv(x + cx, units.cx, 4);
    const int bottom = MulDiv(y + cy, units.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}
