// The results list's cells, drawn as usual; a cell whose text the column is too narrow for
// gives the whole text as its tip when the pointer rests on it (a long name or folder), and a
// cell with a tip of its own (the state's meaning) gives that.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

class CutOffTips : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The tip of the cell at `index` as `view` shows it now; empty when it has none.
    QString TipFor(const QAbstractItemView* view, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override;

private:
    QString TipFor(const QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};
