#include "ui/CaptionStrip.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>

namespace {
// The strips' colour where there is no picture, and their frame.
const QColor kStripColour(0, 126, 140);
const QColor kFrameColour(224, 226, 235);

// The named face when it is installed, else the desktop's own small bold title font.
QFont StripFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    if (QFontDatabase::families().contains(QStringLiteral("Trebuchet MS"))) font.setFamily(QStringLiteral("Trebuchet MS"));
    font.setWeight(QFont::Bold);
    return font;
}
}  // namespace

CaptionStrip::CaptionStrip(const QString& title, const QPixmap& background, QWidget* parent)
    : QWidget(parent), title_(title), background_(background), font_(StripFont()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(kHeight);
}

void CaptionStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    if (background_.isNull()) {
        painter.fillRect(area, kStripColour);
    } else {
        painter.drawPixmap(area, background_);
    }
    painter.setPen(kFrameColour);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::white);
    painter.setFont(font_);
    painter.drawText(area.adjusted(10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(title_, Qt::ElideRight, area.width() - 14));
}
