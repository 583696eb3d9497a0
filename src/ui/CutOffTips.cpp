/*
 * Works out each results cell's tip: a tip from the model wins; otherwise the full text, only when
 * its measured width exceeds the room the style leaves for it. helpEvent shows that tip or hides
 * the one showing. The public TipFor builds the style option the view would paint with, for
 * callers outside a help event, and passes it to the private overload.
 */
#include "ui/CutOffTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

QString CutOffTips::TipFor(const QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid()) return {};
    // A model tip is returned even when its text is empty, so such a cell never falls back to the
    // width test.
    if (const QVariant own = index.data(Qt::ToolTipRole); own.isValid()) return own.toString();
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The room the style gives the text: the cell less the picture and the text's margins.
    const QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view).width() - 2 * margin;
    // Example: text 130 pixels wide in a 120-pixel text rect with a margin of 3 leaves room 114,
    // so the tip is the text.
    return cell.fontMetrics.horizontalAdvance(cell.text) > room ? cell.text : QString();
}

QString CutOffTips::TipFor(const QAbstractItemView* view, const QModelIndex& index) const {
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    const QSize icons = view->iconSize();
    const int small = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = icons.isValid() ? icons : QSize(small, small);
    option.showDecorationSelected = true;
    return TipFor(view, option, index);
}

bool CutOffTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const QString tip = TipFor(view, option, index);
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}
