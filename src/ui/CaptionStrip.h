// A caption strip above a pane: the background picture stretched over it, a one-pixel frame and
// the pane's title in white, bold, 10 pixels from the left and centred in height.
#pragma once

#include <QPixmap>
#include <QWidget>

class CaptionStrip : public QWidget {
public:
    CaptionStrip(const QString& title, const QPixmap& background, QWidget* parent);
    QString title() const { return title_; }
    static constexpr int kHeight = 25;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QPixmap background_;
    QFont font_;
};
