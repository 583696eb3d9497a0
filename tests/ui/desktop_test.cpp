// The desktop program end to end, in-process and offscreen: start-up and its failures, the start
// modes, search mode, the report path from a real search of the NTFS fixture, the status panes,
// context menus, the splitter, the about pages' links and the engine boxes.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QLocale>
#include <QSplitter>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QSpinBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "collect.h"
#include "desktop_support.h"
#include "engine/common/MessageBoxes.h"
#include "engine/fat/FueDel.h"
#include "engine/ntfs/NueDel.h"
#include "fixtures.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "platform/host/system.h"
#include "platform/win/wstring.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/AboutPage.h"
#include "ui/DesktopResources.h"
#include "ui/Startup.h"

namespace {

using desktoptest::Box;
using desktoptest::BoxRecorder;

QString ModuleString(UINT id) { return DesktopResources::Resources().String(id); }

// Status pane 1 with `rows` files selected, `whole` of them whole.
QString SelectedText(qsizetype rows, qsizetype whole) {
    const QLocale locale = QLocale::system();
    return ModuleString(ResourceIds::kStrPaneSelectedWhole)
        .replace(QStringLiteral("%d"), locale.toString(static_cast<qlonglong>(rows)))
        .replace(QStringLiteral("%s"), locale.toString(static_cast<qlonglong>(whole)));
}

std::vector<BYTE> Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    return {p, p + size};
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // Without its resource module the program says so once and ends with 0 before any window.
    void startUpWithoutTheResourceModule() {
        BoxRecorder recorder;
        platform::modules_testing::FailLoad(u"FendrelRes", ERROR_MOD_NOT_FOUND);
        auto window = desktoptest::Start();
        QVERIFY(window == nullptr);
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QCOMPARE(recorder.boxes[0].text, QStringLiteral("Failed to initialize the Resource DLL"));
        QCOMPARE(recorder.boxes[0].caption, QStringLiteral("Kestrun - ERROR"));
        QCOMPARE(recorder.boxes[0].type, MB_ICONHAND);
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(qobject_cast<MainWindow*>(w) == nullptr);
    }

    void startModes_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("properties");
        QTest::addColumn<bool>("emptyBin");
        QTest::addColumn<bool>("pathMode");
        QTest::newRow("normal") << QString() << true << false << false << false;
        QTest::newRow("properties") << QStringLiteral("?PropertiesOnly") << false << true << false << true;
        QTest::newRow("empty bin") << QStringLiteral("?EmptyBinOnly") << false << false << true << false;
        QTest::newRow("path") << QStringLiteral("ignored?/home/ann/Docs") << false << false << false << true;
    }

    // In the three start modes the window is never shown, even when asked; everything else runs.
    void startModes() {
        QFETCH(QString, argument);
        QFETCH(bool, shown);
        QFETCH(bool, properties);
        QFETCH(bool, emptyBin);
        QFETCH(bool, pathMode);
        const auto modes = MainWindow::ParseStartModes(argument.toStdU16String());
        QCOMPARE(modes.propertiesOnly, properties);
        QCOMPARE(modes.emptyBinOnly, emptyBin);
        QCOMPARE(modes.pathMode, pathMode);
        auto window = desktoptest::Start(argument.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--no-discover"), argument});
        QVERIFY(window != nullptr);
        QCOMPARE(window->isVisible(), shown);
        window->show();
        QCOMPARE(window->isVisible(), shown);
        QVERIFY(window->Search() != nullptr);  // search mode all the same
    }

    // An administrator gets search mode; anyone else message 137, once, and the tree view.
    void searchModeForAdministratorsOnly() {
        {
            auto window = desktoptest::Start({QStringLiteral("--no-discover")});
            QVERIFY(window->Administrator());
            QVERIFY(window->Search() != nullptr);
            QCOMPARE(window->windowTitle(), ModuleString(ResourceIds::kStrCaptionSearch));
            QVERIFY(!window->Tree()->isVisible());
            QVERIFY(window->MenuAction(ResourceIds::kCmdSearchMode)->isEnabled());  // brings the search to the front
            QCOMPARE(window->List()->model()->columnCount(), ResultsModel::kSearchColumnCount);
        }
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(!window->Administrator());
        QVERIFY(window->Search() == nullptr);
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QCOMPARE(recorder.boxes[0].text, ModuleString(ResourceIds::kStrSearchNeedsAdministrator));
        QCOMPARE(recorder.boxes[0].type, MB_ICONHAND | MB_TOPMOST);
        QCOMPARE(window->List()->model()->columnCount(), 7);
        QVERIFY(window->MenuAction(ResourceIds::kCmdSearchMode)->isEnabled());
    }

    // A real search of the NTFS fixture through the search dialog fills the list with what the
    // engine reports, and the status bar follows the search's reports.
    void aSearchFillsTheListAndTheStatusBar() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        const auto direct = testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
        QVERIFY(!direct.files.empty());

        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QCOMPARE(window->List()->model()->rowCount(), static_cast<int>(direct.files.size()));
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateDone));
        QCOMPARE(window->Status()->Text(3), QString());
        QCOMPARE(window->Status()->Progress()->value(), 0);
        QVERIFY(!window->Status()->Progress()->isVisibleTo(window.get()));  // the count shows again
        QVERIFY(window->windowTitle().contains(QStringLiteral("X:")));
        QCOMPARE(window->Status()->Text(1),
                 QString::fromStdU16String(DesktopResources::Resources().Text(ResourceIds::kStrPaneFileCount)).replace(QStringLiteral("%d"),
                                                                                          QString::number(direct.files.size())));
        // Every row's texts are those of its report, in the order reported; the deleted files the
        // manifest lists show its sizes; the hidden values are the record numbers.
        std::map<std::u16string, std::uint64_t> sizes;
        for (const auto& row : testsupport::ReadManifest("ntfs")) sizes[u"X:" + row.path] = row.size;
        const auto* model = window->List()->model();
        const ResultsModel& results = *window->Results();
        for (int i = 0; i < model->rowCount(); ++i) {
            const FileFoundReport& file = direct.files[static_cast<std::size_t>(i)];
            const QString name = model->index(i, 0).data().toString();
            QVERIFY2(QString::fromStdU16String(file.fullName).endsWith(name), qPrintable(name));
            if ((file.header.RecordFlags & RECORD_FLAG_FOLDER_UNKNOWN) == 0) {
                QCOMPARE(model->index(i, 3).data().toString() + name, QString::fromStdU16String(file.fullName));
            } else {
                QCOMPARE(model->index(i, 3).data().toString(), ModuleString(ResourceIds::kStrFolderUnknown));
            }
            QCOMPARE(model->index(i, 1).data().toString(), QString::fromStdU16String(ResultRows::SizeText(file.header.DataSize)));
            if (const auto it = sizes.find(file.fullName); it != sizes.end()) QCOMPARE(file.header.DataSize, it->second);
            const FendrelUiRecordHeader kept = results.Files().Header(results.FileAt(i));
            QCOMPARE(kept.RecordId1, file.header.RecordId1);
            QCOMPARE(kept.RecordId2, RECORD_ID_NONE);
        }
        // Sorting by size twice: smaller first, then larger first; the selection and the current
        // row stay on their files, and the status bar's count with them.
        auto* header = window->List()->horizontalHeader();
        auto* selection = window->List()->selectionModel();
        selection->select(model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(model->index(1, 0), QItemSelectionModel::NoUpdate);
        const std::set<std::size_t> selectedFiles = {results.FileAt(0), results.FileAt(2)};
        const std::size_t currentFile = results.FileAt(1);
        const auto selectionKept = [&] {
            std::set<std::size_t> files;
            for (const QModelIndex& index : selection->selectedRows()) files.insert(results.FileAt(index.row()));
            return files == selectedFiles && results.FileAt(selection->currentIndex().row()) == currentFile;
        };
        const auto kilobytes = [&](int row) { return ResultRows::WholeKb(results.Files().Header(results.FileAt(row)).DataSize); };
        emit header->sectionClicked(1);
        for (int i = 1; i < model->rowCount(); ++i) QVERIFY(kilobytes(i - 1) <= kilobytes(i));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QVERIFY(selectionKept());
        emit header->sectionClicked(1);
        for (int i = 1; i < model->rowCount(); ++i) QVERIFY(kilobytes(i - 1) >= kilobytes(i));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(selectionKept());
        const auto wholeAmong = [&](const std::set<std::size_t>& files) {
            return std::count_if(files.begin(), files.end(), [&](std::size_t f) { return results.Files().State(f).state == FILE_STATE_WHOLE; });
        };
        QCOMPARE(window->Status()->Text(1), SelectedText(2, wholeAmong(selectedFiles)));
        selection->clearSelection();
        QVERIFY(window->Search()->Button(SearchDialog::kSearch)->isEnabled());
        QVERIFY(!window->Search()->Button(SearchDialog::kStop)->isEnabled());
        QVERIFY(window->Search()->Button(SearchDialog::kSearch)->isDefault());
        QVERIFY(!window->Search()->Button(SearchDialog::kClose)->isDefault());

        // The search's own reports, one by one.
        window->Dispatch(ENG_SEARCH_STARTED, {});
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateSearching));
        QVERIFY(window->Status()->Progress()->isVisibleTo(window.get()));
        QVERIFY(window->Search()->Button(SearchDialog::kStop)->isEnabled());
        QVERIFY(!window->Search()->Button(SearchDialog::kClose)->isEnabled());
        ProgressRecord progress{};
        progress.Percent = 42;
        const auto block = Bytes(&progress, sizeof progress);
        window->Dispatch(ENG_SEARCH_PROGRESS, block);
        QCOMPARE(window->Status()->Text(3), QStringLiteral("42%"));
        QCOMPARE(window->Status()->Progress()->value(), 42);
        window->Dispatch(ENG_SEARCH_DONE, {});
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateDone));
        QCOMPARE(window->Status()->Progress()->value(), 0);

        // The context menu of the list: Preview and Show Only Files With This Name only for
        // exactly one selected row.
        auto* list = window->List();
        const auto oneRowItemsEnabled = [](const QMenu& menu) {
            int enabled = 0;
            for (const QAction* item : menu.actions()) {
                const UINT command = DesktopResources::CommandOf(item);
                if ((command == ResourceIds::kCmdNameFilter || command == ResourceIds::kCmdPreview) && item->isEnabled()) ++enabled;
            }
            return enabled;
        };
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        auto one = window->ContextMenuFor(list);
        QVERIFY(one != nullptr);
        QCOMPARE(oneRowItemsEnabled(*one), 2);
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        auto two = window->ContextMenuFor(list);
        QCOMPARE(oneRowItemsEnabled(*two), 0);
        QCOMPARE(window->Status()->Text(1), SelectedText(2, wholeAmong({results.FileAt(0), results.FileAt(1)})));

        // Ctrl+A selects every row and enables the two commands.
        list->clearSelection();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedRows().size(), static_cast<qsizetype>(direct.files.size()));
        ULONGLONG bytes = 0;
        for (const FileFoundReport& file : direct.files) bytes += file.header.DataSize;
        QCOMPARE(window->Status()->Text(2), MainWindow::SelectedSizeText(bytes));
        QVERIFY(window->MenuAction(ResourceIds::kCmdRecover)->isEnabled());
        QVERIFY(window->MenuAction(ResourceIds::kCmdProperties)->isEnabled());  // of the current or first selected row
    }

    // As a user would: search the NTFS fixture, select the deleted files it holds whole, press
    // Recover, keep the folders, and find every file written byte for byte and listed in the
    // results dialog in the order the engine reported them.
    void aSearchThenARecoveryOfTheIntactFiles() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        std::map<QString, testsupport::ManifestRow> intact;
        for (const auto& row : testsupport::ReadManifest("ntfs")) {
            if (row.state == "deleted") intact[QStringLiteral("X:") + QString::fromStdU16String(row.path)] = row;
        }
        auto* list = window->List();
        const auto* model = list->model();
        int selected = 0;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QString path = model->index(i, 3).data().toString() + model->index(i, 0).data().toString();
            if (intact.count(path) == 0) continue;
            list->selectionModel()->select(model->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            ++selected;
        }
        QVERIFY(selected >= 10);
        QPushButton* recover = window->Search()->Button(SearchDialog::kRecover);
        QVERIFY(recover->isEnabled());

        const QString out = QString::fromStdString(testsupport::FreshFolder("desktop-recover"));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            auto* combo = DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination);
            QVERIFY(combo->currentText().endsWith(QStringLiteral("/Recovered_Files/")));  // the proposal
            combo->setEditText(out);
            DesktopResources::Control<QRadioButton>(dialog, ResourceIds::kCtlRecreateFolders)->setChecked(true);
            DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
        });
        recover->click();
        QVERIFY(!window->Search()->Button(SearchDialog::kClose)->isEnabled());  // while the files are written
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return window->Recovery()->ResultsDialog() != nullptr;
        }));
        auto* lines = DesktopResources::Control<QListView>(window->Recovery()->ResultsDialog(), ResourceIds::kCtlResultLines);
        QCOMPARE(lines->model()->rowCount(), selected);
        for (int i = 0; i < lines->model()->rowCount(); ++i) {
            const QString line = lines->model()->index(i, 0).data().toString();
            QString written;  // the path the line names, after the text of string 101 before its %s
            const QString format = ModuleString(ResourceIds::kStrLineRecovered);
            QVERIFY2(line.startsWith(format.left(format.indexOf(QStringLiteral("%s")))), qPrintable(line));
            written = line.mid(format.indexOf(QStringLiteral("%s")));
            QVERIFY(written.startsWith(out));
            const QString relative = written.mid(out.size()).replace(u'/', u'\\');
            const auto it = intact.find(QStringLiteral("X:") + relative);
            QVERIFY2(it != intact.end(), qPrintable(written));
            QCOMPARE(QString::fromStdString(testsupport::Sha256File(written.toStdString())), QString::fromStdString(it->second.sha256));
        }
        QVERIFY(window->Search()->Button(SearchDialog::kClose)->isEnabled());
        QVERIFY(window->Recovery()->ProgressDialog() == nullptr);  // closed by the end of the run
        DesktopResources::Control<QPushButton>(window->Recovery()->ResultsDialog(), ResourceIds::kCtlOk)->click();
        QVERIFY(window->Recovery()->Log().empty());  // OK frees the log

        // The same files again into the same folder, skipping what is already there: every
        // file is listed as skipped, and no second copy is written.
        QVERIFY(desktoptest::WaitFor([&] { return window->Recovery()->ResultsDialog() == nullptr; }));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            auto* skip = DesktopResources::Control<QCheckBox>(dialog, ResourceIds::kCtlSkipExisting);
            QVERIFY(skip != nullptr && !skip->isChecked());
            DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(out);
            DesktopResources::Control<QRadioButton>(dialog, ResourceIds::kCtlRecreateFolders)->setChecked(true);
            skip->setChecked(true);
            DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
        });
        recover->click();
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return window->Recovery()->ResultsDialog() != nullptr;
        }));
        const QString skipped = ModuleString(ResourceIds::kStrLineSkipped);
        const auto& again = window->Recovery()->Log();
        QCOMPARE(again.size(), static_cast<std::size_t>(selected));
        for (const std::u16string& line : again) {
            QVERIFY2(QString::fromStdU16String(line).startsWith(skipped.left(skipped.indexOf(QStringLiteral("%s")))),
                     qPrintable(QString::fromStdU16String(line)));
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(out.toStdString())) {
            QVERIFY2(e.path().filename().string().find(';') == std::string::npos, e.path().c_str());
        }
        DesktopResources::Control<QPushButton>(window->Recovery()->ResultsDialog(), ResourceIds::kCtlOk)->click();
    }

    // Stop half-way through a search: the rows so far stay, the buttons come back.
    void aSearchStoppedHalfWayKeepsItsRows() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        SearchDialog* search = window->Search();
        search->Combo(SearchDialog::kFolder)->setEditText(QStringLiteral("X:"));
        platform::messages_testing::SetPostDelay(20);
        search->Button(SearchDialog::kSearch)->click();
        QVERIFY(desktoptest::WaitFor([&] { return window->List()->model()->rowCount() >= 3; }));
        QVERIFY(search->Button(SearchDialog::kStop)->isEnabled());
        search->Button(SearchDialog::kStop)->click();
        platform::messages_testing::SetPostDelay(0);
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return !search->SearchRunning();
        }));
        desktoptest::Settle(*window);
        const int rows = window->List()->model()->rowCount();
        QVERIFY(rows >= 3);
        QVERIFY(rows < 20);  // the fixture lists more; the stop came first
        QVERIFY(search->Button(SearchDialog::kSearch)->isEnabled());
        QVERIFY(!search->Button(SearchDialog::kStop)->isEnabled());
        QVERIFY(search->Button(SearchDialog::kClose)->isEnabled());
        QCOMPARE(Controller::StateOf(Controller::Engine::Ntfs).load(), ENGINE_IDLE);
        // The status says the list is cut short, and how long it is; a search run to its end
        // afterwards says done again.
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateStopped));
        QCOMPARE(window->Status()->Text(1), MainWindow::CountText(ResourceIds::kStrPaneFileCount, rows));
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateDone));
    }

    // The keys of the search panel after a search: Enter where the search leaves the focus, or
    // on Close, closes nothing; Enter in Files named or Look in searches again; Esc there keeps
    // the panel and what was typed; Ctrl+F brings the focus back to Files named.
    void keysInTheSearchPanel_data() {
        QTest::addColumn<int>("control");  // where the key goes; 0: where the search left the focus
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("searches");
        QTest::newRow("Enter after the search") << 0 << int{Qt::Key_Return} << false;
        QTest::newRow("Enter on Close") << SearchDialog::kClose << int{Qt::Key_Return} << false;
        QTest::newRow("Enter in Files named") << SearchDialog::kPattern << int{Qt::Key_Return} << true;
        QTest::newRow("Enter in Look in") << SearchDialog::kFolder << int{Qt::Key_Enter} << true;
        QTest::newRow("Esc in Files named") << SearchDialog::kPattern << int{Qt::Key_Escape} << false;
        QTest::newRow("Esc in Look in") << SearchDialog::kFolder << int{Qt::Key_Escape} << false;
    }
    void keysInTheSearchPanel() {
        QFETCH(int, control);
        QFETCH(int, key);
        QFETCH(bool, searches);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        SearchDialog* search = window->Search();
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const int rows = window->List()->model()->rowCount();
        QVERIFY(rows > 0);
        if (control == SearchDialog::kClose) {
            search->Button(SearchDialog::kClose)->setFocus();
        } else if (control != 0) {
            search->Combo(control)->setFocus();
            window->ClearResults();  // a search that runs fills the list again
        }
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        if (searches) {
            QVERIFY(desktoptest::WaitFor([&] {
                window->HandlePosted();
                return !search->SearchRunning() && window->List()->model()->rowCount() == rows;
            }));
        }
        desktoptest::Settle(*window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->List()->model()->rowCount(), control == 0 || control == SearchDialog::kClose || searches ? rows : 0);
        QVERIFY(search->Combo(SearchDialog::kPattern)->isVisibleTo(window.get()));
        QCOMPARE(search->Combo(SearchDialog::kFolder)->currentText(), QStringLiteral("X:"));
        QVERIFY(!search->Button(SearchDialog::kClose)->isDefault());
        window->List()->setFocus();
        QTest::keyClick(window->List(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), search->Combo(SearchDialog::kPattern));
    }

    // What is typed in Look in is what is searched: the history does not complete it.
    void lookInSearchesWhatWasTyped() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const int all = window->List()->model()->rowCount();
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:\\Trash")));
        QVERIFY(window->List()->model()->rowCount() < all);
        QComboBox* folder = window->Search()->Combo(SearchDialog::kFolder);
        folder->setFocus();
        folder->lineEdit()->clear();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("X:"));
        QCOMPARE(folder->currentText(), QStringLiteral("X:"));
        window->Search()->Button(SearchDialog::kSearch)->click();
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return !window->Search()->SearchRunning() && window->Search()->Button(SearchDialog::kSearch)->isEnabled();
        }));
        desktoptest::Settle(*window);
        QCOMPARE(folder->currentText(), QStringLiteral("X:"));
        QCOMPARE(window->List()->model()->rowCount(), all);
        // Nor does Enter put the history's spelling in place of what was typed.
        folder->setFocus();
        folder->lineEdit()->clear();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x:\\trash"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(folder->currentText(), QStringLiteral("x:\\trash"));
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return !window->Search()->SearchRunning() && window->Search()->Button(SearchDialog::kSearch)->isEnabled();
        }));
    }

    // Cancel half-way through a recovery: the engine stops after the file in hand, the results
    // list what was done, and those files are whole.
    void aRecoveryCancelledHalfWay() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const int all = window->List()->model()->rowCount();
        window->SelectAllRows();
        const QString out = QString::fromStdString(testsupport::FreshFolder("desktop-cancel"));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(out);
            DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
        });
        platform::messages_testing::SetPostDelay(20);
        window->Search()->Button(SearchDialog::kRecover)->click();
        QVERIFY(desktoptest::WaitFor([&] { return window->Recovery()->Log().size() >= 2; }));
        QDialog* progress = window->Recovery()->ProgressDialog();
        QVERIFY(progress != nullptr);
        DesktopResources::Control<QPushButton>(progress, ResourceIds::kCtlCancel)->click();
        platform::messages_testing::SetPostDelay(0);
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return window->Recovery()->ResultsDialog() != nullptr;
        }));
        const std::size_t done = window->Recovery()->Log().size();
        QVERIFY(done >= 2);
        QVERIFY(static_cast<int>(done) < all);
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out.toStdString())) files += entry.is_regular_file();
        // The results' files, and at most the one the stop cut short (kept, as the engines do).
        QVERIFY(files == done || files == done + 1);
        std::map<std::string, std::string> intact;
        for (const auto& row : testsupport::ReadManifest("ntfs")) {
            if (row.state == "deleted") intact[Utf16ToUtf8(row.path)] = row.sha256;
        }
        const QString format = ModuleString(ResourceIds::kStrLineRecovered);
        for (const std::u16string& line : window->Recovery()->Log()) {
            const QString text = QString::fromStdU16String(line);
            if (!text.startsWith(format.left(format.indexOf(QStringLiteral("%s"))))) continue;
            const QString written = text.mid(format.indexOf(QStringLiteral("%s")));
            const std::string relative = QString(written.mid(out.size())).replace(u'/', u'\\').toStdString();
            if (intact.count(relative) != 0) QCOMPARE(testsupport::Sha256File(written.toStdString()), intact[relative]);
        }
        QCOMPARE(Controller::StateOf(Controller::Engine::Ntfs).load(), ENGINE_IDLE);
    }

    // Browse offers the attached volumes and puts the chosen one's root into the folder box.
    void browsePicksAnAttachedVolume() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QTimer picker;
        QStringList seen;
        connect(&picker, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                auto* list = dialog != nullptr && dialog->isVisible() ? dialog->findChild<QTreeWidget*>() : nullptr;
                if (list == nullptr || list->topLevelItemCount() == 0) continue;
                for (int c = 0; c < 4; ++c) seen << list->topLevelItem(0)->text(c);
                dialog->accept();
            }
        });
        picker.start(20);
        window->Search()->Button(SearchDialog::kBrowse)->click();  // returns while the volumes are read
        QVERIFY(desktoptest::WaitFor([&] { return !seen.isEmpty(); }, 10));
        picker.stop();
        QCOMPARE(seen.value(0), QStringLiteral("X:\\"));
        QCOMPARE(seen.value(2), QStringLiteral("NTFS"));
        QVERIFY(seen.value(3).endsWith(QStringLiteral("ntfs.img")));
        QCOMPARE(window->Search()->Combo(SearchDialog::kFolder)->currentText(), QStringLiteral("X:\\"));
    }

    // The Recovery Bin view's find dialog: its pages, their enabling rules, and a Find that
    // ends at once, there being no service to answer it.
    void theFindDialogsPagesAndStates() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->Dispatch(ResourceIds::kCmdFindInBin, {});
        FindDialog* find = window->Find();
        QVERIFY(find != nullptr);
        QCOMPARE(find->Tabs()->count(), 3);
        QCOMPARE(find->Tabs()->tabText(1), ModuleString(ResourceIds::kStrTabDate));
        QVERIFY(find->PageControl<QCheckBox>(ResourceIds::kCtlFindSubfolders)->isChecked());
        QCOMPARE(find->PageControl<QDateEdit>(ResourceIds::kCtlFindFrom)->date(), QDate::currentDate().addDays(-1));
        QCOMPARE(find->PageControl<QSpinBox>(ResourceIds::kCtlFindDays)->maximum(), 10000);
        QCOMPARE(find->PageControl<QComboBox>(ResourceIds::kCtlFindDateKind)->currentText(), ModuleString(ResourceIds::kStrDateDeleted));
        // Dates only while "find by date" is set: the two pickers with "between", days with the other option.
        QVERIFY(!find->PageControl<QWidget>(ResourceIds::kCtlFindFrom)->isEnabled());
        find->PageControl<QCheckBox>(ResourceIds::kCtlFindByDate)->setChecked(true);
        QVERIFY(find->PageControl<QWidget>(ResourceIds::kCtlFindFrom)->isEnabled());
        QVERIFY(!find->PageControl<QWidget>(ResourceIds::kCtlFindDays)->isEnabled());
        find->PageControl<QRadioButton>(ResourceIds::kCtlFindInLast)->setChecked(true);
        QVERIFY(!find->PageControl<QWidget>(ResourceIds::kCtlFindFrom)->isEnabled());
        QVERIFY(find->PageControl<QWidget>(ResourceIds::kCtlFindDays)->isEnabled());
        QVERIFY(!find->PageControl<QWidget>(ResourceIds::kCtlFindOwner)->isEnabled());
        find->PageControl<QCheckBox>(ResourceIds::kCtlFindByOwner)->setChecked(true);
        QVERIFY(find->PageControl<QWidget>(ResourceIds::kCtlFindOwner)->isEnabled());

        // A folder on no volume the bin knows: the warning, and nothing goes out.
        find->PageControl<QComboBox>(ResourceIds::kCtlFindFolder)->setEditText(QStringLiteral("Q:\\Docs"));
        QVERIFY(!find->Find());
        QVERIFY(!find->Running());
        QCOMPARE(recorder.boxes.back().caption, ModuleString(MSG_BIN_LOCATION_CAPTION));
        // Everywhere: it goes out and ends at once, with nothing found (no service answers it).
        find->PageControl<QComboBox>(ResourceIds::kCtlFindFolder)->setEditText(QStringLiteral("*"));
        QVERIFY(find->Find());
        QVERIFY(!find->Running());
        QVERIFY(find->Button(ResourceIds::kCtlFind)->isEnabled());
        QVERIFY(find->Button(ResourceIds::kCtlFindClose)->isEnabled());
        QVERIFY(!find->Button(ResourceIds::kCtlFindStop)->isEnabled());
        QCOMPARE(window->Status()->Text(0), ModuleString(ResourceIds::kStrStateDone));
        QVERIFY(find->Button(ResourceIds::kCtlFindClose)->isDefault());
        find->Button(ResourceIds::kCtlFindClose)->click();
        QVERIFY(desktoptest::WaitFor([&] { return window->Find() == nullptr; }, 5));
    }

    // Folder texts the search refuses: one in neither form, and a drive that is not attached.
    void searchRefusals() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        SearchDialog* search = window->Search();
        BoxRecorder recorder;
        recorder.window = window.get();
        search->Combo(SearchDialog::kFolder)->setEditText(QStringLiteral("\\\\?\\Volume{0123456789abcdef0123456789abcdef012}\\"));
        search->Button(SearchDialog::kSearch)->click();
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QCOMPARE(recorder.boxes[0].text, ModuleString(SearchSetup::MSG_FOLDER_TEXT_INVALID));
        QCOMPARE(recorder.boxes[0].caption, ModuleString(SearchSetup::MSG_FOLDER_TEXT_CAPTION));
        QVERIFY(!search->SearchRunning());
        QVERIFY(search->Button(SearchDialog::kSearch)->isEnabled());

        search->Combo(SearchDialog::kFolder)->setEditText(QStringLiteral("Q:\\Docs"));
        search->Button(SearchDialog::kSearch)->click();
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return !search->SearchRunning() && search->Button(SearchDialog::kSearch)->isEnabled();
        }));
        QCOMPARE(recorder.boxes.size(), std::size_t{2});
        QCOMPARE(recorder.boxes[1].text, ModuleString(SearchSetup::MSG_DRIVE_UNUSABLE));
        QCOMPARE(recorder.boxes[1].caption, QStringLiteral("Kestrex"));
        // Each refusal's box is the interface thread's own, shown while no search runs: no worker
        // waits for it.
        for (const Box& box : recorder.boxes) {
            QVERIFY(box.onInterfaceThread);
            QVERIFY(!box.searchRunning);
        }
        QVERIFY(search->Button(SearchDialog::kSearch)->isDefault());
        QVERIFY(!search->Button(SearchDialog::kClose)->isDefault());
        QCOMPARE(window->List()->model()->rowCount(), 0);
    }

    // The FAT32 fixture once: the list holds what the engine finds, an intact file comes back.
    void aFatSearchAndRecovery() {
        testsupport::AttachedFixture y(u'Y', testsupport::FixtureImage("fat32"));
        const auto direct = testsupport::RunShell(FueDel::GetDeletedFileHeadersShell,
                                                  BuildSearchPayload(testsupport::Search(u"Y:\\")));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("Y:")));
        QCOMPARE(window->List()->model()->rowCount(), static_cast<int>(direct.files.size()));
        QCOMPARE(window->Search()->SearchedEngine(), Controller::Engine::Fat);
        auto* list = window->List();
        int row = -1;
        for (int i = 0; i < list->model()->rowCount() && row < 0; ++i) {
            if (list->model()->index(i, 3).data().toString() == QStringLiteral("Y:\\") &&
                list->model()->index(i, 0).data().toString().endsWith(QStringLiteral("iny.txt"), Qt::CaseInsensitive)) {
                row = i;
            }
        }
        QVERIFY(row >= 0);
        list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QString out = QString::fromStdString(testsupport::FreshFolder("desktop-fat"));
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(out);
            DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
        });
        window->Search()->Button(SearchDialog::kRecover)->click();
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return window->Recovery()->ResultsDialog() != nullptr;
        }));
        QCOMPARE(window->Recovery()->Log().size(), std::size_t{1});
        const std::string data = testsupport::ReadWholeFile(Utf8ToUtf16(out.toStdString()) + u"/" +
                                                             list->model()->index(row, 0).data().toString().toStdU16String());
        QCOMPARE(data.size(), std::size_t{100});
    }

    // The lost-folder box: off at start, greyed while only known folders are asked for, and when
    // ticked the search lists the files of a FAT folder nothing leads to any more.
    void theLostFolderScanIsAChoice() {
        testsupport::AttachedFixture y(u'Y', testsupport::FixtureImage("fat32-folders"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        SearchDialog* search = window->Search();
        auto* lost = DesktopResources::Control<QCheckBox>(window.get(), SearchDialog::kLostFolders);
        auto* knownOnly = DesktopResources::Control<QCheckBox>(window.get(), SearchDialog::kKnownOnly);
        QVERIFY(lost != nullptr && knownOnly != nullptr);
        QVERIFY(!lost->isChecked());
        QVERIFY(lost->isEnabled());
        const auto lostRows = [&] {
            int rows = 0;
            for (int i = 0; i < window->List()->model()->rowCount(); ++i) {
                rows += window->List()->model()->index(i, 3).data().toString().startsWith(QStringLiteral("Y:\\Lost folder "));
            }
            return rows;
        };
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("Y:")));
        const int plain = window->List()->model()->rowCount();
        QCOMPARE(lostRows(), 0);
        lost->setChecked(true);
        knownOnly->setChecked(true);
        QVERIFY(!lost->isEnabled());  // a greyed tick asks for nothing
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("Y:")));
        QCOMPARE(lostRows(), 0);
        knownOnly->setChecked(false);
        QVERIFY(lost->isEnabled() && lost->isChecked());
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("Y:")));
        QCOMPARE(lostRows(), 3);
        QCOMPARE(window->List()->model()->rowCount(), plain + 3);
        QVERIFY(search->Button(SearchDialog::kSearch)->isEnabled());
    }

    // A report whose block cannot be had is dropped; a flood of reports is taken in slices, all
    // of them in order.
    void reportsAreTakenInSlicesAndBadOnesDropped() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->Post(ENG_FILE_FOUND, 0x7FFF1234);  // names no block
        window->Post(ENG_FILE_FOUND, 0);
        desktoptest::Settle(*window);
        QCOMPARE(window->List()->model()->rowCount(), 0);

        constexpr int kReports = 60000;
        FendrelUiRecordHeader header{};
        header.RecordId2 = RECORD_ID_NONE;
        for (int i = 0; i < kReports; ++i) {
            header.RecordId1 = static_cast<DWORD>(i + 1);
            header.DataSize = static_cast<ULONGLONG>(i);
            const std::u16string name = u"X:\\Folder\\file" + Utf8ToUtf16(std::to_string(i)) + u".txt";
            void* address = nullptr;
            const auto handle = OrvAlloc::Heap().AllocateFilling(FileFoundBlockSize(name.size()), &address);
            QVERIFY(handle != 0);
            std::memset(address, 0, FileFoundBlockSize(name.size()));
            std::memcpy(address, &header, sizeof header);
            std::memcpy(static_cast<BYTE*>(address) + kFendrelNameOffset, name.data(), 2 * name.size());
            if (i % 3 == 0) static_cast<BYTE*>(address)[FileFoundBlockSize(name.size()) - kFoundStateFromEnd] = FILE_STATE_WHOLE;
            window->Post(ENG_FILE_FOUND, static_cast<LPARAM>(handle));
        }
        QApplication::processEvents();  // one slice: the window gets to paint between slices
        const int afterOneSlice = window->List()->model()->rowCount();
        QVERIFY2(afterOneSlice < kReports, qPrintable(QString::number(afterOneSlice)));
        QVERIFY(desktoptest::WaitFor([&] { return window->List()->model()->rowCount() == kReports; }));
        const auto* model = window->List()->model();
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("file0.txt"));
        QCOMPARE(model->index(kReports - 1, 0).data().toString(), QStringLiteral("file%1.txt").arg(kReports - 1));
        QCOMPARE(model->index(kReports - 1, 3).data().toString(), QStringLiteral("X:\\Folder\\"));
        // Counts with the locale's digit groups; the selection's size from the exact bytes
        // (0 + 1 + ... + 59,999), not from each row's KB rounded up.
        const QLocale locale = QLocale::system();
        QCOMPARE(window->Status()->Text(1), ModuleString(ResourceIds::kStrPaneFileCount).replace(QStringLiteral("%d"), locale.toString(kReports)));
        window->SelectAllRows();
        QCOMPARE(window->Status()->Text(1), SelectedText(kReports, kReports / 3));  // every third one whole
        QCOMPARE(window->Status()->Text(2), ModuleString(ResourceIds::kStrPaneSelectedGigabytes).replace(QStringLiteral("%s"), locale.toString(1.68, 'f', 2)));
    }

    // The selection's size pane: whole KB below a megabyte (rounded up, as the rows show them),
    // then megabytes and gigabytes, written as the locale writes numbers.
    void selectedSizeTexts_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<UINT>("format");
        QTest::addColumn<QString>("amount");
        const QLocale locale = QLocale::system();
        QTest::newRow("nothing") << 0ULL << UINT{ResourceIds::kStrPaneSelectedSize} << QStringLiteral("0");
        QTest::newRow("one byte") << 1ULL << UINT{ResourceIds::kStrPaneSelectedSize} << QStringLiteral("1");
        QTest::newRow("a byte short of a megabyte") << 1048575ULL << UINT{ResourceIds::kStrPaneSelectedSize} << locale.toString(1024);
        QTest::newRow("a megabyte") << 1048576ULL << UINT{ResourceIds::kStrPaneSelectedMegabytes} << locale.toString(1.0, 'f', 1);
        QTest::newRow("324,342 KB") << 332126208ULL << UINT{ResourceIds::kStrPaneSelectedMegabytes} << locale.toString(316.7, 'f', 1);
        QTest::newRow("5.5 GB") << 5905580032ULL << UINT{ResourceIds::kStrPaneSelectedGigabytes} << locale.toString(5.5, 'f', 2);
    }
    void selectedSizeTexts() {
        QFETCH(qulonglong, bytes);
        QFETCH(UINT, format);
        QFETCH(QString, amount);
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        const QString placeholder = format == ResourceIds::kStrPaneSelectedSize ? QStringLiteral("%d") : QStringLiteral("%s");
        QCOMPARE(MainWindow::SelectedSizeText(bytes), ModuleString(format).replace(placeholder, amount));
    }

    void statusPaneSizes_data() {
        QTest::addColumn<qlonglong>("bytes");
        QTest::addColumn<UINT>("format");
        QTest::addColumn<int>("shown");
        QTest::newRow("1,024 bytes") << 1024LL << UINT{ResourceIds::kStrSizeBytes} << 1024;
        QTest::newRow("1,025 bytes") << 1025LL << UINT{ResourceIds::kStrSizeKilobytes} << 1;
        QTest::newRow("1,048,577 bytes") << 1048577LL << UINT{ResourceIds::kStrSizeMegabytes} << 1;
        QTest::newRow("3,000,000 bytes") << 3000000LL << UINT{ResourceIds::kStrSizeMegabytes} << 3;
        QTest::newRow("negative") << -5LL << UINT{ResourceIds::kStrSizeBytes} << -5;
    }

    void statusPaneSizes() {
        QFETCH(qlonglong, bytes);
        QFETCH(UINT, format);
        QFETCH(int, shown);
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        const QString expected = ModuleString(format).replace(QStringLiteral("%d"), QString::number(shown));
        QCOMPARE(QString::fromStdU16String(MainWindow::VolumeSizeText(bytes)), expected);
    }

    // The option item shows its check mark exactly while the option is off: each use flips it once.
    void theOptionItemFlipsOncePerUse() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QAction* option = window->MenuAction(ResourceIds::kCmdShowAllUsers);
        QVERIFY(option != nullptr && option->isEnabled());
        QVERIFY(option->isChecked());
        option->trigger();
        QVERIFY(!option->isChecked());
        option->trigger();
        QVERIFY(option->isChecked());
    }

    // The split between tree and list keeps its limits whether set or dragged; Esc during a drag
    // puts it back; a resize of the window leaves the tree its width.
    void theSplitterKeepsItsLimits() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->resize(644, 480);
        window->show();
        desktoptest::Settle(*window);
        const int start = window->TreeWidth();
        QVERIFY(!window->SplitAt(50));                      // 50 from the left edge: refused
        QVERIFY(!window->SplitAt(window->width() - 100));  // 100 from the right: refused
        QCOMPARE(window->TreeWidth(), start);
        QVERIFY(window->SplitAt(51));
        QVERIFY(window->SplitAt(200));
        QCOMPARE(window->Tree()->width(), 200);

        // The handle lies over the tree's edge; grabbed at its left, the split follows the mouse.
        QSplitter* splitter = window->Splitter();
        QWidget* handle = splitter->handle(1);
        QVERIFY(handle->geometry().contains(QPoint(200, 100)));
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(0, 100));
        QVERIFY(window->Dragging());
        const auto dragTo = [&](int x) {
            const QPointF global = splitter->mapToGlobal(QPointF(x, 100));
            QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(handle, &move);
        };
        dragTo(300);
        QCOMPARE(window->TreeWidth(), 300);
        QCOMPARE(window->Tree()->width(), 300);
        for (int refused : {30, 50, window->width() - 100, window->width() - 20}) {  // beyond a limit: the split stays
            dragTo(refused);
            QCOMPARE(window->TreeWidth(), 300);
            QCOMPARE(window->Tree()->width(), 300);
        }
        QTest::keyClick(window->Tree(), Qt::Key_Escape);
        QVERIFY(!window->Dragging());
        QCOMPARE(window->TreeWidth(), 200);
        QCOMPARE(window->Tree()->width(), 200);
        dragTo(400);  // the drag ended with Esc: the mouse moves nothing
        QCOMPARE(window->Tree()->width(), 200);

        for (int width : {900, 400, 644}) {
            window->resize(width, 480);
            desktoptest::Settle(*window);
            QCOMPARE(window->Tree()->width(), 200);
            QCOMPARE(window->List()->width(), window->centralWidget()->width() - 200 - 3 - 2);  // the gap, the margin
        }
    }

    // The status panes end 150 and 350 pixels from the bar's left edge and 100 from its right,
    // whatever the window's width; a pane leaves 2 pixels before the next.
    void theStatusPanesFollowTheWidth() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        for (int width : {900, 644, 1200}) {
            window->resize(width, 480);
            desktoptest::Settle(*window);
            StatusPanes* status = window->Status();
            const int right = status->width();
            QCOMPARE(status->PaneGeometry(0).right() + 1, 148);
            QCOMPARE(status->PaneGeometry(1).left(), 150);
            QCOMPARE(status->PaneGeometry(1).right() + 1, 348);
            QCOMPARE(status->PaneGeometry(2).left(), 350);
            QCOMPARE(status->PaneGeometry(2).right() + 1, right - 102);
            QCOMPARE(status->PaneGeometry(3).left(), right - 100);
        }
    }

    // A link of an about page, clicked or given Enter or Space, starts the launcher with the
    // address and the product's query in one argument.
    void anAboutLinkStartsTheLauncher_data() {
        QTest::addColumn<int>("key");  // 0 for a click
        QTest::newRow("Enter") << int{Qt::Key_Return};
        QTest::newRow("Space") << int{Qt::Key_Space};
        QTest::newRow("click") << 0;
    }
    void anAboutLinkStartsTheLauncher() {
        QFETCH(int, key);
        QTemporaryDir folder;
        const QString record = folder.filePath(QStringLiteral("arguments"));
        const QString fake = folder.filePath(QStringLiteral("connect"));
        {
            std::ofstream script(fake.toStdString());
            script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record.toStdString() << "'\n";
        }
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", folder.path().toLocal8Bit() + ":" + path);
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QDialog* page = AboutPage::Create(ResourceIds::kDlgAboutKestrex, window.get());
        QVERIFY(page != nullptr);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        auto* link = DesktopResources::Control<QLabel>(page, ResourceIds::kCtlLinkHomePage);
        QVERIFY(link != nullptr);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        if (key != 0) {
            link->setFocus();
            QTest::keyClick(link, static_cast<Qt::Key>(key));
        } else {
            QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, link->height() / 2));
        }
        QVERIFY(desktoptest::WaitFor([&] { return QFile(record).size() > 0; }, 10));
        qputenv("PATH", path);
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QCOMPARE(lines.value(0), QStringLiteral("1"));
        QCOMPARE(lines.value(1), QString::fromStdU16String(AboutPage::LinkAddress()) +
                                     QStringLiteral("?RId=770&PC=3&PE=5&PT=1&MajorVer=0&MinorVer=1&PBN=0&PMBN=0&LCID=0&RID=0"));
        delete page;
    }

    // Tab steps from link to link, one stop each.
    void aboutLinksAreOneTabStopEach() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QDialog* page = AboutPage::Create(ResourceIds::kDlgAboutKestrex, window.get());
        QVERIFY(page != nullptr);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        auto* home = DesktopResources::Control<QLabel>(page, ResourceIds::kCtlLinkHomePage);
        auto* support = DesktopResources::Control<QLabel>(page, ResourceIds::kCtlLinkSupport);
        QVERIFY(home != nullptr && support != nullptr);
        home->setFocus(Qt::TabFocusReason);
        QTest::keyClick(home, Qt::Key_Tab);
        QCOMPARE(page->focusWidget(), support);
        delete page;
    }

    // The results dialog shows every line of a large recovery through a model over the log: no
    // item or widget per line, and OK lets the log go.
    void theResultsDialogReadsTheLogWhereItIs() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        RecoverCommand* recover = window->Recovery();
        constexpr int kLines = 98777;
        for (int i = 0; i < kLines; ++i) {
            recover->Result(i % 2 == 0 ? RESULT_WRITTEN : RESULT_FAILED, u"X:\\lost\\found" + Utf8ToUtf16(std::to_string(i)),
                            u"/out/found" + Utf8ToUtf16(std::to_string(i)));
        }
        recover->Succeeded();
        QDialog* results = recover->ResultsDialog();
        QVERIFY(results != nullptr);
        auto* lines = DesktopResources::Control<QListView>(results, ResourceIds::kCtlResultLines);
        QVERIFY(lines != nullptr);
        QVERIFY(qobject_cast<QListWidget*>(lines) == nullptr);
        QCOMPARE(lines->model()->rowCount(), kLines);
        const auto line = [&](int row) { return lines->model()->index(row, 0).data().toString(); };
        // The files not written first, each part in the order reported.
        constexpr int kFailed = kLines / 2;
        QCOMPARE(line(0), ModuleString(ResourceIds::kStrLineNotRecovered).replace(QStringLiteral("%s"), QStringLiteral("X:\\lost\\found1")));
        QCOMPARE(line(kFailed - 1), ModuleString(ResourceIds::kStrLineNotRecovered).replace(QStringLiteral("%s"), QStringLiteral("X:\\lost\\found98775")));
        QCOMPARE(line(kFailed), ModuleString(ResourceIds::kStrLineRecovered).replace(QStringLiteral("%s"), QStringLiteral("/out/found0")));
        QCOMPARE(line(kLines - 1), ModuleString(ResourceIds::kStrLineRecovered).replace(QStringLiteral("%s"), QStringLiteral("/out/found98776")));
        QVERIFY(results->findChildren<QWidget*>().size() < 100);
        const QPointer<QAbstractItemModel> model = lines->model();
        DesktopResources::Control<QPushButton>(results, ResourceIds::kCtlOk)->click();
        QVERIFY(recover->Log().empty());
        QVERIFY(model == nullptr || model->rowCount() == 0);  // nothing reads the freed log
    }

    // An engine's box shows on the window; another of the same slot while it is open is dropped,
    // one of another slot waits its turn.
    void engineBoxesShowOneAtATime() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        const auto request = [](LONG slot, const char16_t* text) {
            const MessageBoxRequest r = MessageBoxes::MakeRequest(text, u"Kestrex", MB_ICONSTOP, slot);
            return Bytes(&r, sizeof r);
        };
        window->Dispatch(ENG_MESSAGE_BOX, request(3, u"first"));
        window->Dispatch(ENG_MESSAGE_BOX, request(3, u"again"));
        window->Dispatch(ENG_MESSAGE_BOX, request(4, u"other"));
        QCOMPARE(window->MessageBoxesShown(), 1);
        auto* box = window->findChild<QMessageBox*>();
        QVERIFY(box != nullptr);
        QCOMPARE(box->text(), QStringLiteral("first"));
        box->accept();
        QVERIFY(desktoptest::WaitFor([&] { return window->MessageBoxesShown() == 2; }, 5));
        QVERIFY(desktoptest::WaitFor([&] {
            auto* next = window->findChild<QMessageBox*>();
            return next != nullptr && next->text() == QStringLiteral("other");
        }, 5));
        window->Dispatch(ENG_MESSAGE_BOX, {});  // a box request without its block: nothing
        QCOMPARE(window->MessageBoxesShown(), 2);
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
