/*
 * Draws a progress bar on standard error, only when standard error is a console, redrawn in place
 * by a carriage return and an erase-to-end-of-line sequence. Update writes the bar, the percent
 * and a text cut to the console width. Clear wipes the line only after something was drawn, and
 * the destructor calls it.
 */
#include "cli/CliProgress.h"

#include <algorithm>
#include <cstdio>

#include "platform/host/console.h"

namespace CliProgress {

Line::Line() {
    DWORD mode = 0;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // GetConsoleMode fails when standard error is redirected, so a redirected run gets no bar.
    shown_ = GetConsoleMode(error, &mode) != FALSE;
    columns_ = platform::ConsoleColumns(error);
}

Line::~Line() { Clear(); }

void Line::Update(unsigned percent, const std::string& text) {
    if (!shown_) return;
    percent = std::min(percent, 100u);
    constexpr unsigned kBar = 20;
    // For example, 47% gives 47 * 20 / 100 = 9 '#' and 11 '.'.
    const unsigned filled = percent * kBar / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3u%% ", percent);
    line += number;
    // Cut to the width by characters, not bytes, so a name is never split inside a character.
    const auto width = static_cast<std::size_t>(std::max(columns_ - 1, 10));
    // The prefix is ASCII, so its byte count is its character count.
    std::size_t shownChars = line.size();
    for (std::size_t i = 0; i < text.size() && shownChars < width; ++i) {
        line += text[i];
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++shownChars;
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) line += text[++i];
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    // Lets Clear skip the erase when no line was drawn.
    dirty_ = true;
}

void Line::Clear() {
    if (!shown_ || !dirty_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
}

}  // namespace CliProgress
