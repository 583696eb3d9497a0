// The one-line progress display on standard error: shown only when standard error is a
// terminal, so pipes and logs stay clean.
#pragma once

#include <string>

namespace CliProgress {

class Line {
public:
    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Whether the line is shown at all (standard error is a terminal).
    bool Shown() const { return shown_; }
    // "[#####.....]  42% X:\Docs\" cut to the terminal's width.
    void Update(unsigned percent, const std::string& text);
    void Clear();

private:
    bool shown_;
    bool dirty_ = false;
    int columns_;
};

}  // namespace CliProgress
