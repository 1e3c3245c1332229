// The dialog's font. The template names "MS UI Gothic", which every Japanese
// Windows has; where it is missing (Wine, a Windows without the Japanese
// fonts), the stand-in the system would take draws the Japanese texts in a
// font whose widths do not match the layout, and cuts them.
#include "Afx.h"

#include <algorithm>
#include <vector>

namespace {

int CALLBACK NoteFamily(const LOGFONTW* font, const TEXTMETRICW* /*metric*/, DWORD /*type*/, LPARAM found) {
    // Vertical faces ("@MS UI Gothic") are for vertical text only.
    if (font->lfFaceName[0] == L'@') return 1;
    *reinterpret_cast<std::wstring*>(found) = font->lfFaceName;
    return 0;
}

int CALLBACK NoteProportionalFamily(const LOGFONTW* font, const TEXTMETRICW* metric, DWORD type, LPARAM found) {
    if (!(metric->tmPitchAndFamily & TMPF_FIXED_PITCH)) return 1;  // set means variable pitch
    return NoteFamily(font, metric, type, found);
}

// A family of that face with glyphs of that character set (DEFAULT_CHARSET:
// any), or "" where the system has none; "" as the face: any family.
std::wstring FindFamily(HDC dc, const std::wstring& face, BYTE charset, bool proportional) {
    LOGFONTW wanted{};
    wanted.lfCharSet = charset;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    std::wstring found;
    ::EnumFontFamiliesExW(dc, &wanted, proportional ? NoteProportionalFamily : NoteFamily,
                          reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring ChooseDialogFace(const std::wstring& templateFace) {
    const HDC dc = ::GetDC(nullptr);
    std::wstring chosen;
    if (!FindFamily(dc, templateFace, DEFAULT_CHARSET, false).empty()) {
        chosen = templateFace;
    } else {
        // The system's UI font, where it has Japanese glyphs (Windows' own
        // is "Yu Gothic UI" or "Meiryo UI"), then those two by name, then
        // any proportional family with Japanese glyphs.
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        std::wstring system;
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            system = metrics.lfMessageFont.lfFaceName;
        for (const std::wstring& face : {system, std::wstring(L"Yu Gothic UI"), std::wstring(L"Meiryo UI")}) {
            if (!face.empty() && !FindFamily(dc, face, SHIFTJIS_CHARSET, false).empty()) {
                chosen = face;
                break;
            }
        }
        if (chosen.empty()) chosen = FindFamily(dc, L"", SHIFTJIS_CHARSET, true);
        if (chosen.empty()) chosen = system.empty() ? templateFace : system;
    }
    ::ReleaseDC(nullptr, dc);
    return chosen;
}

namespace {

// The width a control's text needs in its own font, and the room the control
// gives it (a check box draws its mark before the text).
struct TextFit {
    int needed = 0;
    int room = 0;
};

TextFit MeasureLabel(HWND control, bool checkBox) {
    TextFit fit;
    if (::GetWindowTextLengthW(control) == 0) return fit;
    TEXTMETRICW metrics{};
    const SIZE extent = TextExtentInControl(control, &metrics);
    RECT client{};
    ::GetClientRect(control, &client);
    fit.needed = extent.cx;
    fit.room = client.right - (checkBox ? CheckMarkWidth(metrics) : 0);
    // Common controls 6 say what a check box needs, mark and margins included.
    SIZE ideal{};
    if (checkBox && ::SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) && ideal.cx > 0)
        fit.needed = std::max<int>(fit.needed, ideal.cx - (client.right - fit.room));
    return fit;
}

}  // namespace

SIZE TextExtentInControl(HWND control, TEXTMETRICW* metrics) {
    const std::wstring text = WidenUtf8(GetWindowTextUtf8(control).str());
    const HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    if (metrics) ::GetTextMetricsW(dc, metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return extent;
}

int CheckMarkWidth(const TEXTMETRICW& metrics) {
    // The mark is the menu check's size; the text begins about half a
    // character after it.
    return ::GetSystemMetrics(SM_CXMENUCHECK) + metrics.tmAveCharWidth / 2;
}

void WidenCutLabels(HWND dialog) {
    const std::vector<HWND> children = GetChildWindows(dialog);
    RECT client{};
    ::GetClientRect(dialog, &client);
    const auto placeOf = [dialog](HWND control) {
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    for (HWND control : children) {
        wchar_t kind[16] = L"";
        ::GetClassNameW(control, kind, 16);
        const LONG style = ::GetWindowLongW(control, GWL_STYLE);
        const bool label = _wcsicmp(kind, L"Static") == 0 && (style & SS_TYPEMASK) == SS_LEFT;
        const bool checkBox = _wcsicmp(kind, L"Button") == 0 && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        if (!label && !checkBox) continue;
        const TextFit fit = MeasureLabel(control, checkBox);
        int missing = fit.needed - fit.room;
        if (missing <= 0) continue;
        // The free room on the control's row: up to its neighbours (a pixel
        // apart) and the window's edges (a pixel in).
        RECT place = placeOf(control);
        int right = client.right - 1, left = 1;
        for (HWND other : children) {
            if (other == control) continue;
            const RECT o = placeOf(other);
            if (o.bottom <= place.top || o.top >= place.bottom) continue;
            if (o.left >= place.right) right = std::min<int>(right, o.left - 1);
            if (o.right <= place.left) left = std::max<int>(left, o.right + 1);
        }
        const int toRight = std::max(0, std::min<int>(missing, right - place.right));
        place.right += toRight;
        missing -= toRight;
        place.left -= std::max(0, std::min<int>(missing, place.left - left));
        ::SetWindowPos(control, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
