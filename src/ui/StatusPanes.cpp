#include "ui/StatusPanes.h"

#include <QResizeEvent>

StatusPanes::StatusPanes(bool japanese, QWidget* parent) : QStatusBar(parent), japanese_(japanese) {
    setSizeGripEnabled(true);
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        panes_[i] = new QLabel(this);
        panes_[i]->setTextFormat(Qt::PlainText);
        panes_[i]->setIndent(4);
        // Panes 0 and 3 are drawn without borders.
        panes_[i]->setFrameShape(i == 1 || i == 2 ? QFrame::StyledPanel : QFrame::NoFrame);
    }
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    setMinimumHeight(progress_->sizeHint().height() + 6);
}

void StatusPanes::SetText(int pane, const QString& text) {
    if (pane >= 0 && pane < 4) panes_[static_cast<std::size_t>(pane)]->setText(text);
}

void StatusPanes::Split(bool initial) {
    const int left = 0, right = width();
    if (initial) {
        edges_ = japanese_ ? std::array<int, 3>{left + 350, left + 485, right - 50}
                           : std::array<int, 3>{left + 165, left + 300, right - 50};
    } else {
        edges_ = japanese_ ? std::array<int, 3>{left + 300, left + 435, right - 100}
                           : std::array<int, 3>{left + 150, left + 350, right - 100};
    }
    split_ = true;
    const int grip = isSizeGripEnabled() ? 16 : 0;
    int x = 0;
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        const int end = i < 3 ? std::max(edges_[i], x) : right - grip;
        panes_[i]->setGeometry(x, 2, std::max(end - x - 2, 0), height() - 4);
        x = end;
    }
    // The progress bar lies over panes 1 and 2.
    const QRect one = panes_[1]->geometry(), two = panes_[2]->geometry();
    progress_->setGeometry(QRect(one.topLeft(), QPoint(two.right(), two.bottom())).adjusted(1, 1, -1, -1));
    progress_->raise();
}

void StatusPanes::ShowProgress(bool visible) { progress_->setVisible(visible); }

void StatusPanes::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    Split(!split_);
}
