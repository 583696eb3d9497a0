/*
 * Draws and caches the 16-pixel state pictures and gives each state's tip sentence. For looks up
 * two function-local caches and draws a picture with Draw on first use. One cache holds a slot per
 * plain state, the other a slot per free share of a partial file. Meaning picks a translated
 * sentence by state.
 */
#include "ui/StateIcons.h"

#include <QCoreApplication>
#include <QPainter>
#include <algorithm>
#include <array>

namespace StateIcons {

namespace {

const QColor kFree(46, 139, 87);    // the part still free
const QColor kTaken(205, 92, 92);   // the part other files took
const QColor kNone(128, 128, 128);  // no data, not measured

QPixmap Draw(FoundState state) {
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc is inset by 1.5, so a 1-pixel outline falls on pixel centres inside the picture;
    // the disc spans 1.5 to 14.5.
    const QRectF disc(1.5, 1.5, kSize - 3, kSize - 3);
    switch (state.state) {
        case FILE_STATE_WHOLE:
            painter.setPen(QPen(kFree.darker(130), 1));
            painter.setBrush(kFree);
            painter.drawEllipse(disc);
            break;
        case FILE_STATE_PARTIAL:
            painter.setPen(Qt::NoPen);
            painter.setBrush(kTaken);
            painter.drawEllipse(disc);
            // Angles are in sixteenths of a degree, and a negative span runs clockwise. A free
            // share of 25 gives -25*360*16/100 = -1440, a quarter turn.
            painter.setBrush(kFree);
            // From twelve o'clock, clockwise, as far as the share still free.
            painter.drawPie(disc, 90 * 16, -state.freePercent * 360 * 16 / 100);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(kTaken.darker(140), 1));
            painter.drawEllipse(disc);
            break;
        case FILE_STATE_OVERWRITTEN:
            painter.setPen(QPen(kTaken.darker(140), 1));
            painter.setBrush(kTaken);
            painter.drawEllipse(disc);
            // A white cross runs from 5.5 to 10.5 on both axes.
            painter.setPen(QPen(Qt::white, 1.6));
            painter.drawLine(QPointF(5.5, 5.5), QPointF(kSize - 5.5, kSize - 5.5));
            painter.drawLine(QPointF(kSize - 5.5, 5.5), QPointF(5.5, kSize - 5.5));
            break;
        case FILE_STATE_NO_DATA:
            painter.setPen(QPen(kNone, 1.5));
            painter.setBrush(Qt::NoBrush);
            // The ring is inset one more pixel to make room for its thicker 1.5 pen.
            painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
            break;
        // Every other state draws a dotted ring.
        default:
            painter.setPen(QPen(kNone, 1.5, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
            break;
    }
    return picture;
}

}  // namespace

QPixmap For(FoundState state) {
    // Made on the interface thread only, as the view asks for its rows: per state, and per share
    // for partial files.
    static std::array<QPixmap, 5> plain;
    static std::array<QPixmap, 100> partial;
    if (state.state == FILE_STATE_PARTIAL) {
        // Shares of 99 and above use slot 99, so a fully free partial file is drawn as a 99%
        // slice.
        const std::size_t share = std::min<std::size_t>(state.freePercent, 99);
        if (partial[share].isNull()) partial[share] = Draw({FILE_STATE_PARTIAL, static_cast<BYTE>(share)});
        return partial[share];
    }
    // States past FILE_STATE_NO_DATA share the FILE_STATE_UNKNOWN slot. Draw ignores freePercent
    // for these states, so the cached picture does not depend on it.
    const std::size_t kind = state.state <= FILE_STATE_NO_DATA ? state.state : FILE_STATE_UNKNOWN;
    if (plain[kind].isNull()) plain[kind] = Draw({static_cast<BYTE>(kind), state.freePercent});
    return plain[kind];
}

QString Meaning(FoundState state) {
    switch (state.state) {
        case FILE_STATE_WHOLE:
            return QCoreApplication::translate("StateIcons", "Whole: no other file has taken its clusters since it was deleted");
        case FILE_STATE_PARTIAL:
            // The tip shows the exact share, unlike the picture, which stops at 99.
            return QCoreApplication::translate("StateIcons", "Partial: %1% of its clusters are still free; other files took the rest")
                .arg(state.freePercent);
        case FILE_STATE_OVERWRITTEN:
            return QCoreApplication::translate("StateIcons", "Overwritten: other files took all of its clusters");
        case FILE_STATE_NO_DATA:
            return QCoreApplication::translate("StateIcons", "Empty: the file held no data, or none of its clusters is known");
        default:
            return QCoreApplication::translate("StateIcons", "Unknown: how much of it is left was not measured");
    }
}

}  // namespace StateIcons
