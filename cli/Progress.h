// A progress line on standard error while a long run goes on: files seen and
// the current folder, redrawn in place a few times a second. Only where
// standard error is a terminal; a pipe or a log gets none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The terminal the line is drawn on.
struct ProgressTerminal {
    bool on = false;              // standard error is a terminal
    bool takesSequences = false;  // it takes escape sequences (a Windows console may refuse them)
    unsigned columns = 0;         // its width; 0 where it is not known
    std::function<void(const std::string&)> write;
};

class ProgressLine {
public:
    ProgressLine();  // standard error, when it is a terminal
    // A terminal of the caller's (tests): drawn at every call, no waiting.
    explicit ProgressLine(ProgressTerminal terminal);
    bool IsOn() const { return m_terminal.on; }

    void Folder(const char* folder);
    void FileSeen();
    // Erases the line (before other output reaches the terminal); the next
    // redraw brings it back.
    void Clear();

private:
    void MaybeDraw();

    using Clock = std::chrono::steady_clock;
    ProgressTerminal m_terminal;
    std::chrono::milliseconds m_firstDrawAfter;
    std::chrono::milliseconds m_redrawEvery;
    bool m_shown = false;  // the line stands on the terminal now
    bool m_drawn = false;  // it was drawn at least once
    std::size_t m_shownColumns = 0;  // the columns it takes, where it is redrawn without sequences
    std::uint64_t m_files = 0;
    std::string m_folder;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};

// The longest start of UTF-8 text that fits in columns (a wide East Asian
// character or an emoji takes two), and the columns it takes.
std::string FitToColumns(const std::string& text, std::size_t columns, std::size_t* taken = nullptr);
