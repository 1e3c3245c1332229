#include "Progress.h"

#include <cstdio>

#include "platform/ShownText.h"
#include "platform/Messages.h"
#include "platform/System.h"
#include "platform/Utf8.h"

namespace {
// A short run shows no line at all; a long one is redrawn this often.
constexpr std::chrono::milliseconds kFirstDrawAfter{500};
constexpr std::chrono::milliseconds kRedrawEvery{250};
// Where the width is not known: the classic console's.
constexpr std::size_t kDefaultColumns = 80;

ProgressTerminal StandardError() {
    ProgressTerminal t;
    t.on = IsTerminal(stderr);
    t.takesSequences = t.on && TakesTerminalSequences(stderr);
    t.columns = t.on ? TerminalColumns(stderr) : 0;
    t.write = [](const std::string& text) {
        PrintText(stderr, "%s", text.c_str());
        std::fflush(stderr);
    };
    return t;
}

// Code points that a terminal shows two columns wide: the East Asian wide
// and full-width blocks (Unicode's UAX #11, in broad ranges) and emoji.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}
}  // namespace

std::string FitToColumns(const std::string& text, std::size_t columns, std::size_t* taken) {
    std::size_t used = 0, at = 0;
    while (at < text.size()) {
        // A byte that is no UTF-8 shows as one column (a replacement mark).
        char32_t c = 0;
        std::size_t length = DecodeUtf8(text, at, c);
        if (length == 0) {
            length = 1;
            c = static_cast<unsigned char>(text[at]);
        }
        const std::size_t width = IsWide(c) ? 2 : 1;
        if (used + width > columns) break;
        used += width;
        at += length;
    }
    if (taken) *taken = used;
    return text.substr(0, at);
}

ProgressLine::ProgressLine()
    : m_terminal(StandardError()), m_firstDrawAfter(kFirstDrawAfter), m_redrawEvery(kRedrawEvery),
      m_start(Clock::now()), m_lastDraw(m_start) {}

ProgressLine::ProgressLine(ProgressTerminal terminal)
    : m_terminal(std::move(terminal)), m_firstDrawAfter(0), m_redrawEvery(0), m_start(Clock::now()),
      m_lastDraw(m_start) {}

void ProgressLine::Folder(const char* folder) {
    if (!m_terminal.on) return;
    m_folder = folder;
    MaybeDraw();
}

void ProgressLine::FileSeen() {
    if (!m_terminal.on) return;
    ++m_files;
    MaybeDraw();
}

void ProgressLine::Clear() {
    if (!m_shown) return;
    if (m_terminal.takesSequences) m_terminal.write("\r\x1b[K");
    else m_terminal.write("\r" + std::string(m_shownColumns, ' ') + "\r");
    m_shown = false;
}

void ProgressLine::MaybeDraw() {
    const Clock::time_point now = Clock::now();
    if (now - m_start < m_firstDrawAfter || (m_drawn && now - m_lastDraw < m_redrawEvery)) return;
    m_lastDraw = now;
    // Drawn only on a terminal: the folder's name quoted, so that no
    // sequence in it acts on the terminal.
    const std::string text =
        TrFormat("%llu files seen", static_cast<unsigned long long>(m_files)) + "  " + QuoteForDisplay(m_folder);
    if (m_terminal.takesSequences) {
        // With the terminal's line wrap off while the line is written, a
        // folder wider than the window is cut at its edge instead of
        // wrapping onto a line that the next redraw could not reach.
        m_terminal.write("\r\x1b[K\x1b[?7l" + text + "\x1b[?7h");
    } else {
        // A carriage return alone: the line is cut short of the last column
        // (where a console wraps), and spaces cover what the last one left.
        const std::size_t columns = m_terminal.columns ? m_terminal.columns : kDefaultColumns;
        std::size_t taken = 0;
        const std::string shown = FitToColumns(text, columns - 1, &taken);
        const std::size_t cover = m_shown && m_shownColumns > taken ? m_shownColumns - taken : 0;
        m_terminal.write("\r" + shown + std::string(cover, ' '));
        m_shownColumns = taken + cover;
    }
    m_shown = true;
    m_drawn = true;
}
