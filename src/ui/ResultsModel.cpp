#include "ui/ResultsModel.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "frontend/FileStates.h"
#include "frontend/ResultRows.h"
#include "frontend/ShownText.h"
#include "ui/StateIcons.h"

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

void ResultsModel::SetColumns(const QStringList& labels) {
    beginResetModel();
    labels_ = labels;
    endResetModel();
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !SearchColumns() ? 0 : static_cast<int>(order_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(labels_.size()); }

namespace {
// The locale's short date, a blank and its time without seconds.
QString DateAndTime(const QDate& date, const QTime& clock) {
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    timeFormat.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return locale.toString(date, QLocale::ShortFormat) + u' ' + locale.toString(clock, timeFormat);
}

FILETIME FileTimeOf(const FendrelUiRecordHeader& header) {
    return FILETIME{static_cast<DWORD>(header.FileTime), static_cast<DWORD>(header.FileTime >> 32)};
}

// A name or folder from the volume as the list shows it: its controls and direction characters
// escaped, so that none breaks a row or turns the text around. Sorting uses the names as they are.
QString Shown(std::u16string_view text) {
    if (!ShownText::NeedsEscape(text)) return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromStdU16String(ShownText::Escape(text));
}
}  // namespace

QString ResultsModel::TimeText(const FILETIME& time) {
    SYSTEMTIME t{};
    if (!FileTimeToSystemTime(&time, &t)) return {};
    return DateAndTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute));
}

QString ResultsModel::WidestTimeText() { return DateAndTime(QDate(2000, 12, 28), QTime(22, 58)); }

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
        case Qt::DisplayRole: {
            const std::size_t file = FileAt(index.row());
            const FendrelUiRecordHeader header = files_.Header(file);
            switch (index.column()) {
                case kState:
                    return QString::fromStdString(FileStates::Cell(files_.State(file)));
                case kSize:
                    return QString::fromStdU16String(ResultRows::SizeText(header.DataSize));
                case kTime:
                    return TimeText(FileTimeOf(header));
                case kName:
                case kFolder: {
                    const ResultRows::NameParts parts = ResultRows::SplitFullName(files_.FullName(file), header);
                    return index.column() == kName ? Shown(parts.name) : Shown(ResultRows::FolderText(parts));
                }
                default:
                    return {};
            }
        }
        case Qt::DecorationRole:
            if (index.column() == kState) return StateIcons::For(files_.State(FileAt(index.row())));
            return index.column() == kName ? QVariant(foundIcon_) : QVariant();
        case Qt::ToolTipRole:
            return index.column() == kState ? StateIcons::Meaning(files_.State(FileAt(index.row()))) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() == kTime ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        default:
            return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= labels_.size()) return {};
    if (role == Qt::DisplayRole) return labels_[section];
    if (role == Qt::TextAlignmentRole && SearchColumns() && section == kTime) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool ResultsModel::Add(std::span<const BYTE> block) { return files_.Add(block); }

void ResultsModel::RowsAppended() {
    const std::size_t before = order_.size();
    const std::size_t count = files_.Count();
    if (count <= taken_) return;
    const std::size_t first = taken_;
    taken_ = count;
    std::vector<std::size_t> kept;
    if (keep_) {
        for (std::size_t file = first; file < count; ++file) {
            if (keep_(file)) kept.push_back(file);
        }
        if (kept.empty()) return;
    }
    const std::size_t added = keep_ ? kept.size() : count - first;
    const bool shown = SearchColumns();
    if (shown) beginInsertRows({}, static_cast<int>(before), static_cast<int>(before + added - 1));
    if (keep_) {
        order_.insert(order_.end(), kept.begin(), kept.end());
    } else {
        for (std::size_t file = first; file < count; ++file) order_.push_back(file);
    }
    RebuildSums(before);
    if (shown) endInsertRows();
}

void ResultsModel::ShowOnly(std::function<bool(std::size_t file)> keep) {
    if (!keep) return;
    beginResetModel();
    std::erase_if(order_, [&](std::size_t file) { return !keep(file); });
    if (keep_) {
        keep_ = [first = std::move(keep_), second = std::move(keep)](std::size_t file) { return first(file) && second(file); };
    } else {
        keep_ = std::move(keep);
    }
    RebuildSums(0);
    endResetModel();
}

void ResultsModel::Clear() {
    beginResetModel();
    files_.Release();
    order_ = {};
    taken_ = 0;
    keep_ = nullptr;
    bytesBefore_ = {};
    wholeBefore_ = {};
    lastColumn_ = -1;
    endResetModel();
}

void ResultsModel::RebuildSums(std::size_t from) {
    bytesBefore_.resize(order_.size() + 1);
    wholeBefore_.resize(order_.size() + 1);
    bytesBefore_[0] = 0;
    wholeBefore_[0] = 0;
    for (std::size_t row = from; row < order_.size(); ++row) {
        bytesBefore_[row + 1] = bytesBefore_[row] + files_.Header(order_[row]).DataSize;
        wholeBefore_[row + 1] = wholeBefore_[row] + (files_.State(order_[row]).state == FILE_STATE_WHOLE ? 1 : 0);
    }
}

void ResultsModel::SortBy(int column) {
    if (column < kName || column > kState) return;
    const bool again = column == lastColumn_ && lastOrder_ == Qt::AscendingOrder;
    sort(column, again ? Qt::DescendingOrder : Qt::AscendingOrder);
}

namespace {

// A row's sort key, found once before the sort, and the row it was shown at: 16 bytes, so that
// a quarter of a million of them sort quickly.
struct TextKey {
    const char16_t* text;
    std::uint32_t length;
    std::uint32_t row;
    std::u16string_view View() const { return {text, length}; }
};
struct NumberKey {
    LONGLONG number;
    std::uint32_t row;
};
static_assert(sizeof(TextKey) == 16 && sizeof(NumberKey) == 16);

// Appends the sort key of a name or folder to `out`: the text case-folded, and each run of digits
// written as '0', the number of its digits without leading zeros, and those digits. Two keys
// compared unit by unit then order their texts without regard to case and with numbers by value
// ("file2" before "file11"; "file002" and "file2" equal), so the sort compares plain texts and
// the work is done once per row. False, and nothing appended, when the key is the text itself
// (no capitals, no digits, nothing beyond ASCII).
bool AppendNaturalKey(std::u16string_view text, std::u16string& out) {
    const auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    std::size_t first = 0;
    while (first < text.size() && text[first] < 0x80 && (text[first] < u'A' || text[first] > u'Z') && !digit(text[first])) ++first;
    if (first == text.size()) return false;
    out.append(text.substr(0, first));
    for (std::size_t i = first; i < text.size(); ++i) {
        char32_t c = text[i];
        if (digit(static_cast<char16_t>(c))) {
            std::size_t start = i;
            while (start < text.size() && text[start] == u'0') ++start;
            std::size_t end = start;
            while (end < text.size() && digit(text[end])) ++end;
            out.push_back(u'0');  // compares with other characters as a digit would
            out.push_back(static_cast<char16_t>(std::min<std::size_t>(end - start, 0xFFFF)));
            out.append(text.substr(start, end - start));
            i = end - 1;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c));
            continue;
        }
        // Code points fold one by one, a pair of surrogates as one.
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1]);
        if (pair) c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        const char32_t f = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(f)) {
            out.push_back(QChar::highSurrogate(f));
            out.push_back(QChar::lowSurrogate(f));
        } else {
            out.push_back(static_cast<char16_t>(f));
        }
        if (pair) ++i;
    }
    return true;
}

// Sorts the keys (equal ones keep their order; larger first when `descending`) and returns the
// rows in their new order.
template <typename Key, typename Compare>
std::vector<std::uint32_t> SortedRows(std::vector<Key>& keys, bool descending, Compare compare) {
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        const int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
    std::vector<std::uint32_t> rows(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) rows[i] = keys[i].row;
    return rows;
}

// A state's place in the state column's order: the more of a file is left, the smaller.
LONGLONG StateRank(FoundState state) {
    switch (state.state) {
        case FILE_STATE_WHOLE:
            return 0;
        case FILE_STATE_PARTIAL:
            return 100 - state.freePercent;  // 1 to 99
        case FILE_STATE_OVERWRITTEN:
            return 100;
        case FILE_STATE_NO_DATA:
            return 101;
        default:
            return 102;
    }
}

}  // namespace

void ResultsModel::sort(int column, Qt::SortOrder order) {
    if (column < kName || column > kState) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const bool descending = order == Qt::DescendingOrder;
    std::vector<std::uint32_t> sorted;  // the rows as they were, in their new order
    if (column == kName || column == kFolder) {
        // Each row's key is made once, here, not at every comparison; a text that is its own key
        // is used where it lies.
        std::vector<TextKey> keys;
        keys.reserve(order_.size());
        std::u16string keyTexts;  // the keys that are not their texts, one after another
        std::vector<std::size_t> keyAt;  // per key, where its key begins in `keyTexts`, or npos
        keyAt.reserve(order_.size());
        for (std::size_t row = 0; row < order_.size(); ++row) {
            const std::size_t file = order_[row];
            const ResultRows::NameParts parts = ResultRows::SplitFullName(files_.FullName(file), files_.Header(file));
            const std::u16string_view text = column == kName ? parts.name : ResultRows::FolderText(parts);
            const std::size_t start = keyTexts.size();
            const bool changed = AppendNaturalKey(text, keyTexts);
            keyAt.push_back(changed ? start : std::u16string::npos);
            const std::size_t length = changed ? keyTexts.size() - start : text.size();
            keys.push_back({text.data(), static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(row)});
        }
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keyAt[k] != std::u16string::npos) keys[k].text = keyTexts.data() + keyAt[k];
        }
        sorted = SortedRows(keys, descending, [](const TextKey& a, const TextKey& b) { return a.View().compare(b.View()); });
    } else {
        std::vector<NumberKey> keys;
        keys.reserve(order_.size());
        for (std::size_t row = 0; row < order_.size(); ++row) {
            const std::size_t file = order_[row];
            const FendrelUiRecordHeader header = files_.Header(file);
            // Sizes as their whole-KB texts read; times with the high half signed, then the low
            // half: the 64-bit value read as signed.
            const LONGLONG number = column == kState  ? StateRank(files_.State(file))
                                    : column == kSize ? static_cast<LONGLONG>(ResultRows::WholeKb(header.DataSize))
                                                      : static_cast<LONGLONG>(header.FileTime);
            keys.push_back({number, static_cast<std::uint32_t>(row)});
        }
        sorted = SortedRows(keys, descending, [](const NumberKey& a, const NumberKey& b) {
            return (a.number > b.number) - (a.number < b.number);
        });
    }
    std::vector<std::size_t> shown(sorted.size());
    std::vector<int> rowNow(sorted.size());
    for (std::size_t row = 0; row < sorted.size(); ++row) {
        shown[row] = order_[sorted[row]];
        rowNow[sorted[row]] = static_cast<int>(row);
    }
    order_ = std::move(shown);
    // The selection and the current row follow their files.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        after.push_back(index.isValid() && index.row() < static_cast<int>(rowNow.size())
                            ? createIndex(rowNow[static_cast<std::size_t>(index.row())], index.column())
                            : QModelIndex());
    }
    changePersistentIndexList(before, after);
    RebuildSums(0);
    lastColumn_ = column;
    lastOrder_ = order;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<std::pair<int, int>> ResultsModel::RowSpans(const QItemSelection& selection) const {
    std::vector<std::pair<int, int>> spans;
    const int rows = rowCount();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.model() != this) continue;
        const int top = std::max(range.top(), 0), bottom = std::min(range.bottom(), rows - 1);
        if (top <= bottom) spans.emplace_back(top, bottom);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

ResultsModel::Sums ResultsModel::SumsOf(const QItemSelection& selection) const {
    Sums sums;
    for (const auto& [top, bottom] : RowSpans(selection)) {
        sums.rows += bottom - top + 1;
        sums.bytes += bytesBefore_[static_cast<std::size_t>(bottom) + 1] - bytesBefore_[static_cast<std::size_t>(top)];
        sums.whole += wholeBefore_[static_cast<std::size_t>(bottom) + 1] - wholeBefore_[static_cast<std::size_t>(top)];
    }
    return sums;
}

std::vector<std::size_t> ResultsModel::FilesOf(const QItemSelection& selection) const {
    std::vector<std::size_t> files;
    for (const auto& [top, bottom] : RowSpans(selection)) {
        for (int row = top; row <= bottom; ++row) files.push_back(FileAt(row));
    }
    return files;
}
