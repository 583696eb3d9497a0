#include "ui/ResultsModel.h"

#include <QDateTime>
#include <QLocale>

ResultsModel::ResultsModel(RowStore& store, QObject* parent) : QAbstractTableModel(parent), store_(store) {}

void ResultsModel::SetColumns(const QStringList& labels) {
    beginResetModel();
    labels_ = labels;
    shown_ = static_cast<int>(store_.Count());
    endResetModel();
}

int ResultsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(labels_.size()); }

namespace {
// The locale's short date, a blank and its time without seconds.
QString DateAndTime(const QDate& date, const QTime& clock) {
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return locale.toString(date, QLocale::ShortFormat) + u' ' + locale.toString(clock, timeFormat);
}
}  // namespace

QString ResultsModel::TimeText(const FILETIME& time) {
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&time, &t)) return {};
    return DateAndTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute));
}

QString ResultsModel::WidestTimeText() { return DateAndTime(QDate(2000, 12, 28), QTime(22, 58)); }

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_ || labels_.size() != 4) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == RowStore::kTime) return TimeText(store_.Time(row));
            return QString::fromStdU16String(store_.Text(row, index.column()));
        case Qt::DecorationRole:
            return index.column() == 0 ? QVariant(foundIcon_) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == RowStore::kTime ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                      : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= labels_.size()) return {};
    if (role == Qt::DisplayRole) return labels_[section];
    if (role == Qt::TextAlignmentRole && labels_.size() == 4 && section == RowStore::kTime) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void ResultsModel::RowsAppended() {
    const int count = labels_.size() == 4 ? static_cast<int>(store_.Count()) : 0;
    if (count > shown_) {
        beginInsertRows({}, shown_, count - 1);
        shown_ = count;
        endInsertRows();
    } else if (count < shown_) {
        Reset();
    }
}

void ResultsModel::Reset() {
    beginResetModel();
    shown_ = labels_.size() == 4 ? static_cast<int>(store_.Count()) : 0;
    endResetModel();
}
