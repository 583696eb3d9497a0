// The status bar's four panes and the progress bar laid over panes 1 and 2. Pane 0 carries the
// state text, panes 1 and 2 the counts and sizes, pane 3 the percentage. Pane 0 ends 150 pixels
// from the bar's left edge, pane 1 at 350, and pane 3 takes the last 100 (the panes start at
// 165, 300 and 50 until the window first lays them out; 300 and 435 for a Japanese resource
// module, 350 and 485 at first); pane 2 takes what the window's width leaves.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <array>

class StatusPanes : public QStatusBar {
public:
    StatusPanes(bool japanese, QWidget* parent);
    void SetText(int pane, const QString& text);
    QString Text(int pane) const;
    QProgressBar* Progress() const { return progress_; }
    // Where a pane lies in the bar.
    QRect PaneGeometry(int pane) const;
    // The panes' widths by the rule above; `initial` for the widths before the first layout.
    void Split(bool initial = false);
    // The progress bar is shown while `visible`.
    void ShowProgress(bool visible);

private:
    class Pane;
    std::array<Pane*, 4> panes_{};
    QProgressBar* progress_;
    bool japanese_;
};
