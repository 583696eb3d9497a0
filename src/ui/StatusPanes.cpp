#include "ui/StatusPanes.h"

#include <QGridLayout>
#include <QHBoxLayout>

namespace {
constexpr int kPaneGap = 2;  // between two panes
// Where the status bar's own layout puts the row of panes: 2 pixels in from its left edge, and
// 6 before the size grip (16 wide).
constexpr int kBarLeft = 2, kBarRightSpacing = 6, kGripWidth = 16;
}  // namespace

// A pane asks for the width the rule gives it; it may be squeezed down to nothing when the
// window is narrower than the panes.
class StatusPanes::Pane : public QLabel {
public:
    explicit Pane(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void SetHintWidth(int width) {
        hintWidth_ = std::max(width, 0);
        updateGeometry();
    }
    QSize sizeHint() const override { return {hintWidth_, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

private:
    int hintWidth_ = 0;
};

StatusPanes::StatusPanes(bool japanese, QWidget* parent) : QStatusBar(parent), japanese_(japanese) {
    setSizeGripEnabled(true);
    // One row of panes; panes 1 and 2 share a cell with the progress bar, which lies over them.
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kPaneGap);
    auto* middle = new QWidget(row);
    auto* middleLayout = new QGridLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(kPaneGap);
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        panes_[i] = new Pane(i == 1 || i == 2 ? middle : row);
        panes_[i]->setIndent(4);
        // Panes 0 and 3 are drawn without borders.
        panes_[i]->setFrameShape(i == 1 || i == 2 ? QFrame::StyledPanel : QFrame::NoFrame);
    }
    // Pane 2 takes the width the others leave.
    panes_[2]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    counts->addWidget(panes_[1]);
    counts->addWidget(panes_[2]);
    middleLayout->addLayout(counts, 0, 0);
    progress_ = new QProgressBar(middle);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    auto* over = new QHBoxLayout;
    over->setContentsMargins(1, 1, 1, 1);
    over->addWidget(progress_);
    middleLayout->addLayout(over, 0, 0);
    progress_->raise();
    rowLayout->addWidget(panes_[0]);
    rowLayout->addWidget(middle, 1);
    rowLayout->addWidget(panes_[3]);
    addWidget(row, 1);
    setMinimumHeight(progress_->sizeHint().height() + 6);
    Split(true);
}

void StatusPanes::SetText(int pane, const QString& text) {
    if (pane >= 0 && pane < 4) panes_[static_cast<std::size_t>(pane)]->setText(text);
}

QString StatusPanes::Text(int pane) const { return panes_[static_cast<std::size_t>(pane)]->text(); }

QRect StatusPanes::PaneGeometry(int pane) const {
    const QWidget* label = panes_[static_cast<std::size_t>(pane)];
    return {label->mapTo(this, QPoint(0, 0)), label->size()};
}

void StatusPanes::Split(bool initial) {
    // Right edges of panes 0 and 1 from the bar's left edge, and pane 3's share at the right.
    struct Edges {
        int first, second, last;
    };
    const Edges edges = initial ? (japanese_ ? Edges{350, 485, 50} : Edges{165, 300, 50})
                                : (japanese_ ? Edges{300, 435, 100} : Edges{150, 350, 100});
    panes_[0]->SetHintWidth(edges.first - kBarLeft - kPaneGap);
    panes_[1]->SetHintWidth(edges.second - edges.first - kPaneGap);
    const int grip = isSizeGripEnabled() ? kGripWidth : 0;
    panes_[3]->SetHintWidth(edges.last - grip - kBarRightSpacing - kPaneGap);
}

void StatusPanes::ShowProgress(bool visible) { progress_->setVisible(visible); }
