// The results list's model over the found files: the texts of a row, the order of each column's
// sort (smaller first on a column's first click, then reversed; names and folders without case
// and with numbers by value), the selection and the current row kept on their files across a
// sort, the selection's count and exact byte total from its ranges, and a quarter of a million
// files.
#include <QItemSelectionModel>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <QtTest>
#include <cstddef>
#include <cstring>

#include "frontend/ResultRows.h"
#include "platform/win/wstring.h"
#include "ui/ResultsModel.h"

namespace {

const QStringList kSearchLabels = {"Name", "Size", "Modified", "Folder", "State"};

std::vector<BYTE> Block(const std::u16string& path, ULONGLONG size, ULONGLONG ticks, DWORD flags = RECORD_FLAG_NTFS,
                        FoundState state = {}) {
    FendrelUiRecordHeader header{};
    header.RecordFlags = flags;
    header.RecordId1 = 70;
    header.RecordId2 = RECORD_ID_NONE;
    header.DataSize = size;
    header.FileTime = ticks;
    std::vector<BYTE> block(FileFoundBlockSize(path.size()));
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + kFendrelNameOffset, path.data(), 2 * path.size());
    block[block.size() - kFoundStateFromEnd] = state.state;
    block[block.size() - kFoundStateFromEnd + 1] = state.freePercent;
    return block;
}

QStringList Column(const ResultsModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, column).data().toString();
    return texts;
}

// A search list with four files.
struct Fixture {
    ResultsModel model{nullptr};
    Fixture() {
        model.SetColumns(kSearchLabels);
        model.Add(Block(u"X:\\b\\beta", 2048, 300));                   // 2KB
        model.Add(Block(u"X:\\a\\alpha", 1234567, 100));               // 1,206KB: by value, not by text
        model.Add(Block(u"X:\\c\\gamma", 10, 0x1'0000'0000ULL));       // 1KB, the high half larger
        model.Add(Block(u"X:\\d\\delta", 1025, 0xFFFF'FFFF'0000'0000ULL));  // 2KB as beta; the high half negative
        model.RowsAppended();
    }
};

}  // namespace

class ResultsModelTest : public QObject {
    Q_OBJECT
private slots:
    void aRowsTexts() {
        ResultsModel model(nullptr);
        model.SetColumns(kSearchLabels);
        QVERIFY(model.Add(Block(u"X:\\Docs\\a.txt", 1048576, 132450000000000000ULL)));
        QVERIFY(model.Add(Block(u"lost.txt", 1, 0, RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN)));
        QVERIFY(!model.Add(std::span<const BYTE>(Block(u"cut", 1, 0).data(), kFendrelNameOffset + 2)));  // no NUL inside
        QCOMPARE(model.rowCount(), 0);  // until the slice's end tells the view
        model.RowsAppended();
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(Column(model, ResultsModel::kName), QStringList({"a.txt", "lost.txt"}));
        QCOMPARE(Column(model, ResultsModel::kSize), QStringList({"1,024KB", "1KB"}));
        QCOMPARE(model.index(0, ResultsModel::kFolder).data().toString(), QStringLiteral("X:\\Docs\\"));
        QCOMPARE(model.index(1, ResultsModel::kFolder).data().toString(),
                 QString::fromStdU16String(std::u16string(ResultRows::FolderText(ResultRows::SplitFullName(u"lost.txt", 3)))));
        FILETIME time{static_cast<DWORD>(132450000000000000ULL), static_cast<DWORD>(132450000000000000ULL >> 32)};
        QCOMPARE(model.index(0, ResultsModel::kTime).data().toString(), ResultsModel::TimeText(time));
        // The Recovery Bin's seven columns show no found files.
        model.SetColumns({"1", "2", "3", "4", "5", "6", "7"});
        QCOMPARE(model.rowCount(), 0);
        model.Clear();
        QCOMPARE(model.Files().Count(), std::size_t{0});
    }

    // Names from a volume: controls and direction characters show escaped, a name's own "\" and
    // NUL stay inside the name (the record says where the name starts and how long the path is).
    void hostileNamesShowEscaped() {
        ResultsModel model(nullptr);
        model.SetColumns(kSearchLabels);
        const std::u16string paths[] = {u"X:\\D\x1b[2J\\\x1b]0;PWNED\x07.txt", u"X:\\Docs\\photo\u202Egpj.exe", u"X:\\Docs\\C:\\Windows",
                                        std::u16string(u"X:\\Docs\\nul\0name", 16)};
        const std::size_t nameChars[] = {14, 13, 10, 8};
        for (std::size_t i = 0; i < 4; ++i) {
            std::vector<BYTE> block = Block(paths[i], 1, 0);
            StoreLE<WORD>(block.data() + offsetof(FendrelUiRecordHeader, NameChars), static_cast<WORD>(nameChars[i]));
            StoreLE<WORD>(block.data() + offsetof(FendrelUiRecordHeader, PathChars), static_cast<WORD>(paths[i].size()));
            QVERIFY(model.Add(block));
        }
        model.RowsAppended();
        QCOMPARE(Column(model, ResultsModel::kName),
                 QStringList({R"(\x1b]0;PWNED\x07.txt)", R"(photo\u202egpj.exe)", R"(C:\Windows)", R"(nul\x00name)"}));
        QCOMPARE(Column(model, ResultsModel::kFolder), QStringList({R"(X:\D\x1b[2J\)", R"(X:\Docs\)", R"(X:\Docs\)", R"(X:\Docs\)"}));
    }

    void eachColumnSortsItsOwnWay_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("smaller");  // the first click
        QTest::addColumn<QStringList>("larger");   // the next click on the same column
        QTest::newRow("names") << int(ResultsModel::kName) << QStringList{"alpha", "beta", "delta", "gamma"}
                               << QStringList{"gamma", "delta", "beta", "alpha"};
        // Whole KB, equal ones (beta and delta, both 2KB) in the order they were before.
        QTest::newRow("sizes") << int(ResultsModel::kSize) << QStringList{"gamma", "beta", "delta", "alpha"}
                               << QStringList{"alpha", "beta", "delta", "gamma"};
        QTest::newRow("times") << int(ResultsModel::kTime) << QStringList{"delta", "alpha", "beta", "gamma"}
                               << QStringList{"gamma", "beta", "alpha", "delta"};
        QTest::newRow("folders") << int(ResultsModel::kFolder) << QStringList{"alpha", "beta", "gamma", "delta"}
                                 << QStringList{"delta", "gamma", "beta", "alpha"};
    }
    void eachColumnSortsItsOwnWay() {
        QFETCH(int, column);
        QFETCH(QStringList, smaller);
        QFETCH(QStringList, larger);
        Fixture f;
        f.model.SortBy(column);
        QVERIFY(!f.model.Descending());
        QCOMPARE(Column(f.model, ResultsModel::kName), smaller);
        f.model.SortBy(column);
        QVERIFY(f.model.Descending());
        QCOMPARE(Column(f.model, ResultsModel::kName), larger);
    }

    // The direction is the column's: a click on another column, or the first after a new list,
    // sorts smaller first whatever the clicks before did.
    void aClickOnAnotherColumnSortsItSmallerFirst() {
        Fixture f;
        f.model.SortBy(ResultsModel::kSize);
        f.model.SortBy(ResultsModel::kSize);
        QVERIFY(f.model.Descending());
        f.model.SortBy(ResultsModel::kName);
        QVERIFY(!f.model.Descending());
        QCOMPARE(Column(f.model, ResultsModel::kName), QStringList({"alpha", "beta", "delta", "gamma"}));
        f.model.Clear();
        f.model.Add(Block(u"X:\\b\\Zulu", 1, 0));
        f.model.Add(Block(u"X:\\a\\echo", 1, 0));
        f.model.RowsAppended();
        f.model.SortBy(ResultsModel::kName);
        QVERIFY(!f.model.Descending());
        QCOMPARE(Column(f.model, ResultsModel::kName), QStringList({"echo", "Zulu"}));
    }

    // Names and folders as a reader orders them: case ignored, a run of digits by its value,
    // other characters by code unit; equal ones keep their order.
    void namesAndFoldersSortAsReadersExpect_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("paths");    // as the engine reported them
        QTest::addColumn<QStringList>("expected");  // the names, smaller first
        QTest::newRow("numbers by value") << int(ResultsModel::kName)
                                          << QStringList{"X:\\f\\file11", "X:\\f\\file3", "X:\\f\\file1", "X:\\f\\file13", "X:\\f\\file2"}
                                          << QStringList{"file1", "file2", "file3", "file11", "file13"};
        QTest::newRow("case ignored") << int(ResultsModel::kName)
                                      << QStringList{"X:\\f\\beta", "X:\\f\\alpha2", "X:\\f\\Alpha", "X:\\f\\ALPHA1", "X:\\f\\Beta"}
                                      << QStringList{"Alpha", "ALPHA1", "alpha2", "beta", "Beta"};
        QTest::newRow("leading zeros") << int(ResultsModel::kName)
                                       << QStringList{"X:\\f\\v010.txt", "X:\\f\\v9.txt", "X:\\f\\v0011.txt", "X:\\f\\v10a.txt"}
                                       << QStringList{"v9.txt", "v010.txt", "v10a.txt", "v0011.txt"};
        QTest::newRow("beyond ASCII") << int(ResultsModel::kName)
                                      << QStringList{"X:\\f\\\u00E4rger", "X:\\f\\Zebra", "X:\\f\\\u00C4pfel", "X:\\f\\\u03A9mega", "X:\\f\\\u03C9"}
                                      << QStringList{"Zebra", "\u00C4pfel", "\u00E4rger", "\u03C9", "\u03A9mega"};
        QTest::newRow("folders") << int(ResultsModel::kFolder)
                                 << QStringList{"X:\\Dir10\\a", "X:\\dir9\\b", "X:\\DIR9\\c", "X:\\dir09x\\d"}
                                 << QStringList{"b", "c", "d", "a"};
    }
    void namesAndFoldersSortAsReadersExpect() {
        QFETCH(int, column);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, expected);
        ResultsModel model(nullptr);
        model.SetColumns(kSearchLabels);
        for (const QString& path : paths) QVERIFY(model.Add(Block(path.toStdU16String(), 1, 0)));
        model.RowsAppended();
        model.SortBy(column);
        QCOMPARE(Column(model, ResultsModel::kName), expected);
    }

    void aSortKeepsTheSelectionAndTheCurrentRow() {
        Fixture f;
        QItemSelectionModel selection(&f.model);
        const auto select = [&](int row) {
            selection.select(f.model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        select(0);  // beta
        select(2);  // gamma
        selection.setCurrentIndex(f.model.index(3, 0), QItemSelectionModel::NoUpdate);  // delta
        const auto selectedNames = [&] {
            QStringList names;
            for (const QModelIndex& index : selection.selectedRows()) names << index.data().toString();
            names.sort();
            return names;
        };
        for (int column : {int(ResultsModel::kName), int(ResultsModel::kSize), int(ResultsModel::kTime), int(ResultsModel::kFolder),
                           int(ResultsModel::kState)}) {
            f.model.SortBy(column);
            QCOMPARE(selectedNames(), QStringList({"beta", "gamma"}));
            QCOMPARE(selection.currentIndex().data().toString(), QStringLiteral("delta"));
            const ResultsModel::Sums sums = f.model.SumsOf(selection.selection());
            QCOMPARE(sums.rows, qsizetype{2});
            QCOMPARE(sums.bytes, ULONGLONG{2048 + 10});  // exact: not 2KB and 1KB
        }
        // The files of the selection, in the order the list shows them now (names, smaller first).
        f.model.SortBy(ResultsModel::kName);
        QCOMPARE(Column(f.model, ResultsModel::kName).first(), QStringLiteral("alpha"));
        const std::vector<std::size_t> files = f.model.FilesOf(selection.selection());
        QCOMPARE(files, (std::vector<std::size_t>{0, 2}));  // beta, then gamma
    }

    // Overlapping and adjacent ranges count each row once.
    void theSelectionsSumsFromItsRanges() {
        Fixture f;
        QItemSelection selection;
        selection.select(f.model.index(0, 0), f.model.index(1, 3));
        selection.append(QItemSelectionRange(f.model.index(1, 0), f.model.index(2, 3)));
        const ResultsModel::Sums sums = f.model.SumsOf(selection);
        QCOMPARE(sums.rows, qsizetype{3});
        QCOMPARE(sums.bytes, ULONGLONG{2048 + 1234567 + 10});
        QCOMPARE(f.model.FilesOf(selection), (std::vector<std::size_t>{0, 1, 2}));
    }

    // The state column: the word or the share still free, a picture per state (one per share
    // for partial files), a tip saying what the state means; sorted from the most of a file left
    // to the least, and the selection's count of whole files from its ranges.
    void theStateColumnShowsAndSortsWhatIsLeft() {
        ResultsModel model(nullptr);
        model.SetColumns(kSearchLabels);
        struct File {
            const char16_t* path;
            FoundState state;
            const char* cell;
        };
        const File files[] = {
            {u"X:\\f\\gone", {FILE_STATE_OVERWRITTEN, 0}, "overwritten"}, {u"X:\\f\\few", {FILE_STATE_PARTIAL, 3}, "3%"},
            {u"X:\\f\\blank", {FILE_STATE_NO_DATA, 0}, "empty"},          {u"X:\\f\\all", {FILE_STATE_WHOLE, 100}, "whole"},
            {u"X:\\f\\most", {FILE_STATE_PARTIAL, 97}, "97%"},            {u"X:\\f\\odd", {FILE_STATE_UNKNOWN, 0}, "unknown"},
            {u"X:\\f\\also", {FILE_STATE_WHOLE, 100}, "whole"},
        };
        for (const File& file : files) QVERIFY(model.Add(Block(file.path, 1, 0, RECORD_FLAG_NTFS, file.state)));
        model.RowsAppended();
        std::vector<QImage> pictures;  // the different ones
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex cell = model.index(row, ResultsModel::kState);
            QCOMPARE(cell.data().toString(), QString::fromLatin1(files[row].cell));
            const QPixmap picture = cell.data(Qt::DecorationRole).value<QPixmap>();
            QVERIFY(!picture.isNull());
            if (std::find(pictures.begin(), pictures.end(), picture.toImage()) == pictures.end()) pictures.push_back(picture.toImage());
            QVERIFY(!cell.data(Qt::ToolTipRole).toString().isEmpty());
        }
        QCOMPARE(pictures.size(), std::size_t{6});  // the two whole files share theirs
        QVERIFY(model.index(1, ResultsModel::kState).data(Qt::ToolTipRole).toString().contains(QStringLiteral("3%")));

        QItemSelection selection;
        selection.select(model.index(2, 0), model.index(6, 0));  // blank, all, most, odd, also
        QCOMPARE(model.SumsOf(selection).whole, qsizetype{2});
        model.SortBy(ResultsModel::kState);
        QCOMPARE(Column(model, ResultsModel::kName), QStringList({"all", "also", "most", "few", "gone", "blank", "odd"}));
        model.SortBy(ResultsModel::kState);
        QCOMPARE(Column(model, ResultsModel::kName), QStringList({"odd", "blank", "gone", "few", "most", "all", "also"}));
        selection.clear();
        selection.select(model.index(3, 0), model.index(5, 0));  // few, most, all
        QCOMPARE(model.SumsOf(selection).whole, qsizetype{1});
        QCOMPARE(model.SumsOf(selection).rows, qsizetype{3});
    }

    void aQuarterOfAMillionFilesGrowSortAndReadBack() {
        ResultsModel model(nullptr);
        model.SetColumns(kSearchLabels);
        constexpr int kFiles = 250000;
        for (int i = 0; i < kFiles; ++i) {
            const auto name = Utf8ToUtf16(std::to_string((static_cast<unsigned>(i) * 7919u) % kFiles));
            QVERIFY(model.Add(Block(u"X:\\f\\" + name, static_cast<ULONGLONG>(i) * 1024, 0)));
            if (i % 10000 == 9999) model.RowsAppended();  // a slice's worth at a time
        }
        QCOMPARE(model.rowCount(), kFiles);
        QItemSelectionModel selection(&model);
        selection.select(QItemSelection(model.index(0, 0), model.index(kFiles - 1, ResultsModel::kSearchColumnCount - 1)), QItemSelectionModel::Select);
        QCOMPARE(model.SumsOf(selection.selection()).bytes, ULONGLONG{1024} * kFiles * (kFiles - 1) / 2);
        model.SortBy(ResultsModel::kSize);
        model.SortBy(ResultsModel::kSize);
        QCOMPARE(model.index(0, ResultsModel::kSize).data().toString(), QStringLiteral("249,999KB"));
        QCOMPARE(model.index(kFiles - 1, ResultsModel::kSize).data().toString(), QStringLiteral("0KB"));
        model.SortBy(ResultsModel::kName);  // the names are the numbers 0 to 249,999: by value
        for (int row : {0, 9, 10, 99999, kFiles - 1}) QCOMPARE(model.index(row, ResultsModel::kName).data().toString(), QString::number(row));
        QCOMPARE(selection.selectedRows().size(), qsizetype{kFiles});
    }
};

QTEST_MAIN(ResultsModelTest)
#include "results_model_test.moc"
