// The results list's model over the found files, kept as the engine posted them (FoundFiles):
// the view asks for the rows it shows and their texts are made then, never stored. New files are
// made known in one step per slice of reports.
//
// The model keeps the order the rows are shown in. Names and folders sort as a reader expects
// them: without regard to case, and runs of digits by their value ("file2" before "file11");
// sizes by whole KB (as the size texts read), time stamps as 64-bit values (the high half
// signed), states from the most left of a file to the least (whole, then partial by the share
// still free, overwritten, empty, unknown); equal values keep their order. A click on a column sorts it smaller first; a click on
// the column sorted last reverses it. A sort keeps the selection and the current row on their
// files. Files that come after a sort are shown at the end.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QItemSelection>
#include <QStringList>
#include <functional>
#include <span>
#include <vector>

#include "frontend/FoundFiles.h"
#include "platform/win/wintime.h"

class ResultsModel : public QAbstractTableModel {
public:
    // The search list's columns, in the model's order (the view may show them in another).
    enum Column { kName = 0, kSize = 1, kTime = 2, kFolder = 3, kState = 4 };
    static constexpr int kSearchColumnCount = 5;

    explicit ResultsModel(QObject* parent);

    // The columns and their labels: five in search mode (name, size, time, folder, state), seven
    // in the Recovery Bin view (which shows no found files).
    void SetColumns(const QStringList& labels);
    void SetFoundIcon(const QIcon& icon) { foundIcon_ = icon; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Larger values first for Qt::DescendingOrder.
    void sort(int column, Qt::SortOrder order) override;

    // Keeps an ENG_FILE_FOUND report's record; false (nothing kept) for a damaged one.
    bool Add(std::span<const BYTE> block);
    // Tells the view about the files added since the last call.
    void RowsAppended();
    // Forgets every file (and gives their memory back) and any filter; the next click sorts
    // smaller first.
    void Clear();
    // Shows only the files `keep` takes (File > Show Only Files...): of the rows shown now, in
    // their order, and of the files still to come. A second filter narrows the first.
    void ShowOnly(std::function<bool(std::size_t file)> keep);
    bool Filtered() const { return static_cast<bool>(keep_); }

    // A click on a column's header: smaller first, or the other way round when the column was
    // the one sorted last.
    void SortBy(int column);
    bool Descending() const { return lastOrder_ == Qt::DescendingOrder; }  // what the last sort gave

    const FoundFiles& Files() const { return files_; }
    // The file shown at `row`.
    std::size_t FileAt(int row) const { return order_[static_cast<std::size_t>(row)]; }

    // The number of selected rows, their sizes' sum in bytes and how many of them are whole,
    // from the selection's ranges (a selection of many rows has few ranges, whatever its size).
    struct Sums {
        qsizetype rows = 0;
        ULONGLONG bytes = 0;
        qsizetype whole = 0;
    };
    Sums SumsOf(const QItemSelection& selection) const;
    // The files of the selected rows, in list order.
    std::vector<std::size_t> FilesOf(const QItemSelection& selection) const;

    // The time stamp as the desktop's locale writes a short date and a time without seconds;
    // the value is shown as it is (no zone conversion).
    static QString TimeText(const FILETIME& time);
    // The widest such text the locale writes (two-digit day, month and hour), for the column.
    static QString WidestTimeText();

private:
    bool SearchColumns() const { return labels_.size() == kSearchColumnCount; }
    // The selected rows as sorted, merged spans [first, last] of shown rows.
    std::vector<std::pair<int, int>> RowSpans(const QItemSelection& selection) const;
    void RebuildSums(std::size_t from);

    FoundFiles files_;
    std::vector<std::size_t> order_;  // per shown row, its file
    std::size_t taken_ = 0;           // the files RowsAppended has seen (all of them shown unless filtered)
    std::function<bool(std::size_t)> keep_;
    // Per shown row and one more: the bytes of the rows above it. Kept modulo 2^64, so the
    // difference of two entries is the exact sum of the rows between whenever that sum fits.
    std::vector<ULONGLONG> bytesBefore_;
    std::vector<std::uint32_t> wholeBefore_;  // likewise, the whole files above each row
    QStringList labels_;
    QIcon foundIcon_;
    int lastColumn_ = -1;  // the column sorted last; none after a clear
    Qt::SortOrder lastOrder_ = Qt::AscendingOrder;
};
