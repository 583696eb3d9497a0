// The results list's model over the row store: the view asks for the rows it shows and the
// texts are read from the store then, never copied per row into the view. New rows are made
// known in one step per batch of reports.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include "ui/RowStore.h"

class ResultsModel : public QAbstractTableModel {
public:
    ResultsModel(RowStore& store, QObject* parent);

    // The columns and their labels: four in search mode (name, size, time, folder), seven in
    // the Recovery Bin view.
    void SetColumns(const QStringList& labels);
    void SetFoundIcon(const QIcon& icon) { foundIcon_ = icon; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Tells the view about rows the store gained since the last call.
    void RowsAppended();
    // The store was emptied or reordered.
    void Reset();

    // The time stamp as the desktop's locale writes a short date and a time without seconds;
    // the value is shown as it is (no zone conversion).
    static QString TimeText(const FILETIME& time);
    // The widest such text the locale writes (two-digit day, month and hour), for the column.
    static QString WidestTimeText();

private:
    RowStore& store_;
    QStringList labels_;
    QIcon foundIcon_;
    int shown_ = 0;
};
