#include "Progress.h"

#include <cstdio>

#include "platform/System.h"

namespace {
// A short run shows no line at all; a long one is redrawn this often.
constexpr std::chrono::milliseconds kFirstDrawAfter{500};
constexpr std::chrono::milliseconds kRedrawEvery{250};
}  // namespace

ProgressLine::ProgressLine() : m_on(IsTerminal(stderr)), m_start(Clock::now()), m_lastDraw(m_start) {}

void ProgressLine::Folder(const char* folder) {
    if (!m_on) return;
    m_folder = folder;
    MaybeDraw();
}

void ProgressLine::FileSeen() {
    if (!m_on) return;
    ++m_files;
    MaybeDraw();
}

void ProgressLine::Clear() {
    if (!m_shown) return;
    PrintText(stderr, "\r\x1b[K");
    m_shown = false;
}

void ProgressLine::MaybeDraw() {
    const Clock::time_point now = Clock::now();
    if (now - m_start < kFirstDrawAfter || (m_drawn && now - m_lastDraw < kRedrawEvery)) return;
    m_lastDraw = now;
    // With the terminal's line wrap off while the line is written, a folder
    // wider than the window is cut at its edge instead of wrapping onto a
    // line that the next redraw could not reach.
    PrintText(stderr, "\r\x1b[K\x1b[?7l%llu files seen  %s\x1b[?7h", static_cast<unsigned long long>(m_files),
              m_folder.c_str());
    std::fflush(stderr);
    m_shown = true;
    m_drawn = true;
}
