// The results list as people use lists, in-process and offscreen after real searches of the
// fixtures: the state column and the search dialog's state choice, Ctrl+C, the context menu,
// Properties (double click, Alt+Enter, the menu), tips on cut-off texts, and the column widths a
// run before the state column kept.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <map>
#include <set>

#include "desktop_support.h"
#include "fixtures.h"
#include "frontend/ResultRows.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/CutOffTips.h"
#include "ui/FileProperties.h"
#include "ui/Settings.h"

namespace {

// The full paths listed, each with its state's word as the state column shows it.
std::map<QString, QString> ListedStates(const MainWindow& window) {
    std::map<QString, QString> listed;
    const ResultsModel& model = *window.Results();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString path = QString::fromStdU16String(std::u16string(model.Files().FullName(model.FileAt(row))));
        listed[path] = model.index(row, ResultsModel::kState).data().toString();
    }
    return listed;
}

bool SearchWithState(MainWindow& window, int choice) {
    window.Search()->Combo(SearchDialog::kStates)->setCurrentIndex(choice);
    return desktoptest::RunSearch(window, QStringLiteral("X:"));
}

QDialog* OpenProperties(const MainWindow& window) { return window.findChild<QDialog*>(QStringLiteral("fileProperties")); }

// The value of a Properties field by its label.
QString FieldValue(const std::vector<FileProperties::Field>& fields, const QString& label) {
    for (const FileProperties::Field& field : fields) {
        if (field.label == label) return field.value;
    }
    return {};
}

}  // namespace

class ResultsListTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // The state choice keeps what kestrex-cli's --state keeps: every file; the whole ones and
    // those partly taken (and any not measured); only the whole ones. Each fixture holds files
    // of each kind, so every choice leaves some out.
    void theStateChoiceFiltersAsTheCommandLineDoes_data() {
        QTest::addColumn<QString>("image");
        QTest::newRow("ntfs") << QStringLiteral("ntfs");
        QTest::newRow("fat32") << QStringLiteral("fat32");
    }
    void theStateChoiceFiltersAsTheCommandLineDoes() {
        QFETCH(QString, image);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage(image.toStdString()));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QComboBox* states = window->Search()->Combo(SearchDialog::kStates);
        QVERIFY(states != nullptr);
        QCOMPARE(states->currentIndex(), 0);  // any, at start
        QVERIFY(SearchWithState(*window, 0));
        const std::map<QString, QString> all = ListedStates(*window);
        std::map<QString, int> kinds;
        for (const auto& [path, state] : all) ++kinds[state.endsWith(u'%') ? QStringLiteral("partial") : state];
        QVERIFY(kinds["whole"] > 0);
        QVERIFY(kinds["partial"] + kinds["overwritten"] > 0);
        QVERIFY(kinds["overwritten"] + kinds["empty"] > 0);

        const auto expected = [&](bool partialToo) {
            std::map<QString, QString> kept;
            for (const auto& [path, state] : all) {
                if (state == u"whole" || (partialToo && (state.endsWith(u'%') || state == u"unknown"))) kept[path] = state;
            }
            return kept;
        };
        QVERIFY(SearchWithState(*window, 1));
        QCOMPARE(ListedStates(*window), expected(true));
        QVERIFY(SearchWithState(*window, 2));
        QCOMPARE(ListedStates(*window), expected(false));
        QVERIFY(SearchWithState(*window, 0));
        QCOMPARE(ListedStates(*window), all);
    }

    // Ctrl+C copies the selected rows' full paths in list order (not the current cell); the
    // context menu (right click or Shift+F10) offers the list's commands in search mode, and its
    // Select All selects every row; Properties opens from a double click, from Alt+Enter and from
    // the menus, for the row clicked or the current one, with the exact size.
    void theListsCommands() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QTableView* list = window->List();
        const ResultsModel& model = *window->Results();
        QVERIFY(model.rowCount() >= 3);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!window->MenuAction(ResourceIds::kCmdProperties)->isEnabled());  // nothing selected

        const auto pathAt = [&](int row) { return QString::fromStdU16String(std::u16string(model.Files().FullName(model.FileAt(row)))); };
        list->setFocus();
        list->selectionModel()->select(model.index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        list->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->setCurrentIndex(model.index(2, ResultsModel::kSize), QItemSelectionModel::NoUpdate);
        QApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), pathAt(0) + u'\n' + pathAt(2));

        auto menu = window->ContextMenuFor(list);
        QVERIFY(menu != nullptr);
        std::map<UINT, QAction*> items;
        for (QAction* action : menu->actions()) items[DesktopResources::CommandOf(action)] = action;
        for (UINT command : {ResourceIds::kCmdRecover, ResourceIds::kCmdCopyFullPath, ResourceIds::kCmdSelectAll, ResourceIds::kCmdProperties}) {
            QVERIFY2(items.count(command) == 1 && items[command]->isEnabled(), qPrintable(QString::number(command)));
        }
        // Shift+F10 opens the same menu under the current row.
        QStringList shown;
        QTimer::singleShot(0, [&] {
            if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : popup->actions()) shown << action->text();
                popup->close();
            }
        });
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(desktoptest::WaitFor([&] { return !shown.isEmpty(); }, 5));
        QVERIFY(shown.contains(items[ResourceIds::kCmdCopyFullPath]->text()));
        items[ResourceIds::kCmdSelectAll]->trigger();
        desktoptest::Settle(*window);
        QCOMPARE(list->selectionModel()->selectedRows().size(), qsizetype{model.rowCount()});
        QVERIFY(window->MenuAction(ResourceIds::kCmdProperties)->isEnabled());

        // The sizes the manifest gives, in bytes, as Properties shows them.
        std::map<QString, std::uint64_t> sizes;
        for (const auto& row : testsupport::ReadManifest("ntfs")) sizes[QStringLiteral("X:") + QString::fromStdU16String(row.path)] = row.size;
        int sized = -1;
        for (int row = 0; row < model.rowCount() && sized < 0; ++row) {
            if (const auto it = sizes.find(pathAt(row)); it != sizes.end() && it->second >= 1000) sized = row;
        }
        QVERIFY(sized >= 0);
        const QString exact = QLocale::system().toString(static_cast<qulonglong>(sizes[pathAt(sized)])) + QStringLiteral(" bytes");

        list->scrollTo(model.index(sized, 0));
        const QPoint at = list->visualRect(model.index(sized, ResultsModel::kName)).center();
        // A double click as the window system gives it: a click, then the second press.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QDialog* page = nullptr;
        QVERIFY(desktoptest::WaitFor([&] { return (page = OpenProperties(*window)) != nullptr; }));
        const std::vector<FileProperties::Field> fields = FileProperties::Fields(model.Files(), model.FileAt(sized), window->Search()->SearchedEngine());
        QVERIFY(FieldValue(fields, QStringLiteral("Size:")).startsWith(exact));
        QVERIFY(page->windowTitle().contains(model.index(sized, ResultsModel::kName).data().toString()));
        QList<QLabel*> labels = page->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text().startsWith(exact); }));
        page->close();
        QVERIFY(desktoptest::WaitFor([&] { return OpenProperties(*window) == nullptr; }));

        // Alt+Enter: the current row's.
        list->selectionModel()->setCurrentIndex(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window->activateWindow();  // the window's keys act in the active window, as the closed page leaves it
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return, Qt::AltModifier);
        QVERIFY(desktoptest::WaitFor([&] { return (page = OpenProperties(*window)) != nullptr; }));
        QVERIFY(page->windowTitle().contains(model.index(1, ResultsModel::kName).data().toString()));
        page->close();
    }

    // A text the column cuts off shows whole in the cell's tip; one that fits gives none; the
    // state cell tells what its state means.
    // Properties names the file system of the volume searched: a FAT and an exFAT record alike
    // carry two keys, the search that listed them tells them apart.
    void propertiesNameTheFileSystemSearched_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("name");
        QTest::newRow("NTFS") << QStringLiteral("ntfs") << QStringLiteral("NTFS");
        QTest::newRow("FAT32") << QStringLiteral("fat32") << QStringLiteral("FAT");
        QTest::newRow("exFAT") << QStringLiteral("exfat") << QStringLiteral("exFAT");
    }
    void propertiesNameTheFileSystemSearched() {
        QFETCH(QString, image);
        QFETCH(QString, name);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage(image.toStdString()));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const ResultsModel& model = *window->Results();
        QVERIFY(model.rowCount() > 0);
        const auto fields = FileProperties::Fields(model.Files(), model.FileAt(0), window->Search()->SearchedEngine());
        QCOMPARE(FieldValue(fields, QStringLiteral("File system:")), name);
    }

    void cutOffTextsShowWholeInTheirTips() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTableView* list = window->List();
        const auto* tips = dynamic_cast<const CutOffTips*>(list->itemDelegate());
        QVERIFY(tips != nullptr);
        const QModelIndex name = window->Results()->index(0, ResultsModel::kName);
        list->setColumnWidth(ResultsModel::kName, 30);
        QCOMPARE(tips->TipFor(list, name), name.data().toString());
        list->setColumnWidth(ResultsModel::kName, 30 + list->fontMetrics().horizontalAdvance(name.data().toString()) + 60);
        QCOMPARE(tips->TipFor(list, name), QString());
        const QModelIndex state = window->Results()->index(0, ResultsModel::kState);
        QVERIFY(!tips->TipFor(list, state).isEmpty());
        QCOMPARE(tips->TipFor(list, state), state.data(Qt::ToolTipRole).toString());
    }

    // Files reported in the same slice as the search's end are in the list when the end is
    // handled: the focus goes to the list (not back to Files named) and its count is right.
    void theLastSlicesRowsShowBeforeTheEnd() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->Dispatch(ENG_SEARCH_STARTED, {});
        for (const std::u16string path : {u"X:\\a.txt", u"X:\\b.txt"}) {
            FendrelUiRecordHeader header{};
            header.RecordId2 = RECORD_ID_NONE;
            std::vector<BYTE> block(FileFoundBlockSize(path.size()));
            std::memcpy(block.data(), &header, sizeof header);
            std::memcpy(block.data() + kFendrelNameOffset, path.data(), 2 * path.size());
            window->Dispatch(ENG_FILE_FOUND, block);
        }
        window->Dispatch(ENG_SEARCH_DONE, {});
        QCOMPARE(window->Results()->rowCount(), 2);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window->List()));
    }

    // A run before the state column kept four widths: they still apply, the state column gets a
    // width of its own, shows after the size as kestrex-cli's table has it, and the next run
    // keeps all five.
    void widthsKeptBeforeTheStateColumnStillApply() {
        const int old[4] = {111, 82, 133, 244};
        QVERIFY(Settings::WriteColumnWidths(old, 4, Settings::ColumnList::SearchDlg));
        Settings::ClearCaches();
        int widths[ResultsModel::kSearchColumnCount] = {};
        {
            auto window = desktoptest::Start({QStringLiteral("--no-discover")});
            QTableView* list = window->List();
            // The folder, shown last, stretches to the window's edge.
            for (int c : {ResultsModel::kName, ResultsModel::kSize, ResultsModel::kTime}) QCOMPARE(list->columnWidth(c), old[c]);
            QVERIFY(list->columnWidth(ResultsModel::kState) > 20);
            QCOMPARE(list->horizontalHeader()->visualIndex(ResultsModel::kState), 2);
            QCOMPARE(list->horizontalHeader()->logicalIndex(4), int(ResultsModel::kFolder));  // last, taking the rest
            list->setColumnWidth(ResultsModel::kState, 97);
            for (int c = 0; c < ResultsModel::kSearchColumnCount; ++c) widths[c] = list->columnWidth(c);
            window->close();
        }
        Settings::ClearCaches();
        auto again = desktoptest::Start({QStringLiteral("--no-discover")});
        for (int c : {ResultsModel::kName, ResultsModel::kSize, ResultsModel::kTime}) QCOMPARE(again->List()->columnWidth(c), widths[c]);
        QCOMPARE(again->List()->columnWidth(ResultsModel::kState), 97);
    }
};

QTEST_MAIN(ResultsListTest)
#include "results_list_test.moc"
