// A progress line on standard error while a long run goes on: files seen and
// the current folder, redrawn in place a few times a second. Only where
// standard error is a terminal; a pipe or a log gets none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    ProgressLine();  // on when standard error is a terminal
    bool IsOn() const { return m_on; }

    void Folder(const char* folder);
    void FileSeen();
    // Erases the line (before other output reaches the terminal); the next
    // redraw brings it back.
    void Clear();

private:
    void MaybeDraw();

    using Clock = std::chrono::steady_clock;
    bool m_on = false;
    bool m_shown = false;  // the line stands on the terminal now
    bool m_drawn = false;  // it was drawn at least once
    std::uint64_t m_files = 0;
    std::string m_folder;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};
