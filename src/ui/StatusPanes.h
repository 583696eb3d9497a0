// The status bar's four panes and the progress bar laid over panes 1 and 2. Pane 0 carries the
// state text, panes 1 and 2 the counts and sizes, pane 3 the percentage. The panes' right edges
// follow the window's width: at creation 165, 300 from the left and 100 from the right (350,
// 485 for a Japanese resource module), at every later split 150, 350 and 100 (300, 435).
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <array>

class StatusPanes : public QStatusBar {
public:
    StatusPanes(bool japanese, QWidget* parent);
    void SetText(int pane, const QString& text);
    QString Text(int pane) const { return panes_[static_cast<std::size_t>(pane)]->text(); }
    QProgressBar* Progress() const { return progress_; }
    // Lays the panes out again (the window's width changed); `initial` for the first time.
    void Split(bool initial = false);
    // The progress bar is shown while `visible`.
    void ShowProgress(bool visible);
    // Right edges of panes 0, 1 and 2 (pane 3 takes the rest).
    std::array<int, 3> Edges() const { return edges_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::array<QLabel*, 4> panes_{};
    QProgressBar* progress_;
    bool japanese_;
    bool split_ = false;
    std::array<int, 3> edges_{};
};
