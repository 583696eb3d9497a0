// The desktop program's window as a new user meets it, in-process and offscreen: the patterns
// and folders of a search, the menu items (help, credits, filters, Recover, items with nothing
// behind them), the Recovery Bin find, a start without a volume, what is kept between runs, the
// focus at start, and the least size of the window and of every dialog.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <set>

#include "collect.h"
#include "desktop_support.h"
#include "engine/ntfs/NueDel.h"
#include "fixtures.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/AboutPage.h"
#include "ui/DesktopResources.h"

namespace {

using desktoptest::BoxRecorder;

// Types the pattern and the folder, presses Search and waits until the dialog is idle again
// (after a search, or at once after a refusal).
bool Search(MainWindow& window, const QString& pattern, const QString& folder) {
    window.Search()->Combo(SearchDialog::kPattern)->setEditText(pattern);
    return desktoptest::RunSearch(window, folder);
}

// The full names the NTFS engine lists below `path` of X: for each pattern of `patterns`.
std::multiset<QString> Direct(const QStringList& patterns, const QString& path) {
    std::multiset<QString> names;
    for (const QString& pattern : patterns) {
        const auto run = testsupport::RunShell(
            NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search(u"X:\\", pattern.toStdU16String(), path.toStdU16String())));
        for (const FileFoundReport& file : run.files) names.insert(QString::fromStdU16String(file.fullName));
    }
    return names;
}

// As wide and as tall as `control` asks to be, or as its template allows ("?" buttons are kept
// narrow).
bool AsBigAsItAsks(const QWidget& control) {
    return control.width() >= qMin(control.minimumSizeHint().width(), control.maximumWidth()) &&
           control.height() >= qMin(control.minimumSizeHint().height(), control.maximumHeight());
}

std::multiset<QString> Listed(const MainWindow& window) {
    std::multiset<QString> names;
    const FoundFiles& files = window.Results()->Files();
    for (int row = 0; row < window.Results()->rowCount(); ++row) {
        names.insert(QString::fromStdU16String(std::u16string(files.FullName(window.Results()->FileAt(row)))));
    }
    return names;
}

QString NameAt(const MainWindow& window, int row) {
    const FoundFiles& files = window.Results()->Files();
    const std::size_t file = window.Results()->FileAt(row);
    return QString::fromStdU16String(std::u16string(ResultRows::SplitFullName(files.FullName(file), files.Header(file)).name));
}

}  // namespace

class DesktopWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // Files named and Look in as a user writes them: blanks around a pattern, a ";" list, a
    // folder in the pattern, a folder the volume does not have (said after the search).
    void patternsAndFoldersListWhatTheyName_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QStringList>("enginePatterns");  // searched one by one, directly
        QTest::addColumn<QString>("enginePath");
        QTest::addColumn<QString>("status");  // the line above the list; empty: none
        QTest::newRow("trailing blank") << QStringLiteral("*.txt ") << QStringLiteral("X:") << QStringList{QStringLiteral("*.txt")}
                                        << QStringLiteral("\\") << QString();
        QTest::newRow("list") << QStringLiteral("*.txt;*.bin") << QStringLiteral("X:")
                              << QStringList{QStringLiteral("*.txt"), QStringLiteral("*.bin")} << QStringLiteral("\\") << QString();
        QTest::newRow("folder in the pattern") << QStringLiteral("X:\\Trash\\*") << QStringLiteral("X:") << QStringList{QStringLiteral("*")}
                                               << QStringLiteral("\\Trash\\") << QString();
        QTest::newRow("folder not on the volume") << QStringLiteral("*") << QStringLiteral("X:\\NoSuchFolder") << QStringList{}
                                                  << QStringLiteral("\\NoSuchFolder\\")
                                                  << QStringLiteral("no files found in X:\\NoSuchFolder");
    }
    void patternsAndFoldersListWhatTheyName() {
        QFETCH(QString, pattern);
        QFETCH(QString, lookIn);
        QFETCH(QStringList, enginePatterns);
        QFETCH(QString, enginePath);
        QFETCH(QString, status);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        const std::multiset<QString> expected = Direct(enginePatterns, enginePath);
        if (status.isEmpty()) QVERIFY(!expected.empty());
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(Search(*window, pattern, lookIn));
        QCOMPARE(Listed(*window), expected);
        QCOMPARE(window->Status()->Text(0), DesktopResources::Resources().String(ResourceIds::kStrStateDone));
        auto* note = window->findChild<QLabel*>(QStringLiteral("listNote"));
        QCOMPARE(note != nullptr && note->isVisibleTo(window.get()), !status.isEmpty());
        if (note != nullptr && !status.isEmpty()) QCOMPARE(note->text(), status);
    }

    // A search that is refused leaves the list and the caption of the last one, and says why.
    void aRefusedSearchKeepsTheLastList_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<bool>("saidAboveTheList");
        QTest::newRow("unknown volume") << QString() << QStringLiteral("Q:\\") << true;
        QTest::newRow("folder in a list") << QStringLiteral("Trash\\*;*.bin") << QStringLiteral("X:") << false;
    }
    void aRefusedSearchKeepsTheLastList() {
        QFETCH(QString, pattern);
        QFETCH(QString, lookIn);
        QFETCH(bool, saidAboveTheList);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(Search(*window, QString(), QStringLiteral("X:")));
        const std::multiset<QString> before = Listed(*window);
        QVERIFY(!before.empty());
        const QString caption = window->windowTitle();
        QVERIFY(recorder.boxes.empty());
        QVERIFY(Search(*window, pattern, lookIn));
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QVERIFY(!recorder.boxes[0].text.isEmpty());
        QCOMPARE(Listed(*window), before);
        QCOMPARE(window->windowTitle(), caption);
        auto* note = window->findChild<QLabel*>(QStringLiteral("listNote"));
        QCOMPARE(note != nullptr && note->isVisibleTo(window.get()), saidAboveTheList);
        if (saidAboveTheList) QCOMPARE(note->text(), recorder.boxes[0].text);
    }

    // Help Topics (and F1) and the search dialog's help buttons open the help file shipped with
    // the program; the about pages' links lead there too, never to a placeholder address.
    void helpOpensTheProgramsHelpFile() {
        desktoptest::UrlCatcher catcher;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(window->MenuAction(ResourceIds::kCmdHelpTopics)->isEnabled());
        window->MenuAction(ResourceIds::kCmdHelpTopics)->trigger();
        QPushButton* help = window->Search()->Button(SearchDialog::kHelpA);
        QVERIFY(help->isVisibleTo(window.get()));
        help->click();
        QCOMPARE(catcher.asked.size(), 2);
        for (const QUrl& url : catcher.asked) {
            QVERIFY(url.isLocalFile());
            QVERIFY(QFileInfo(url.toLocalFile()).isFile());
            QCOMPARE(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("README.md"));
        }
        const QString link = QString::fromStdU16String(AboutPage::LinkAddress());
        QCOMPARE(QUrl(link).toLocalFile(), catcher.asked[0].toLocalFile());
        QVERIFY(!link.contains(QStringLiteral(".example")));
    }

    // File > Open Image... attaches an image's volumes while the program runs (each partition
    // of a whole-disk image): the search looks in the first of them and finds its files, and the
    // image heads File > Recent Images. A file that holds no volume says why and attaches nothing.
    void openingAnImageAttachesItsVolumes_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("volumes");
        QTest::addColumn<bool>("deletedFiles");  // what the first volume's manifest holds
        QTest::newRow("one volume") << QStringLiteral("fat32") << 1 << true;
        // NTFS, and FAT32 in an extended partition; no file deleted.
        QTest::newRow("a whole disk") << QStringLiteral("disk-mbr") << 2 << false;
    }
    void openingAnImageAttachesItsVolumes() {
        QFETCH(QString, image);
        QFETCH(int, volumes);
        QFETCH(bool, deletedFiles);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(window->MenuAction(ResourceIds::kCmdOpenImage)->isEnabled());
        const std::size_t before = platform::ListVolumes().size();
        // With nothing attached, the empty window says how to open a volume.
        auto* note = window->findChild<QLabel*>(QStringLiteral("listNote"));
        QVERIFY(before == 0 && note != nullptr && note->isVisibleTo(window.get()));
        QVERIFY(note->text().contains(QStringLiteral("Open Image")));
        const QString path = QString::fromStdString(testsupport::FixtureImage(image.toStdString()));
        int attached = -1;
        window->OpenImage(path, [&](int n) { attached = n; });
        QVERIFY(desktoptest::WaitFor([&] { return attached >= 0; }));
        QCOMPARE(attached, volumes);
        const std::vector<platform::VolumeInfo> now = platform::ListVolumes();
        QCOMPARE(now.size(), before + static_cast<std::size_t>(volumes));
        QVERIFY(!note->isVisibleTo(window.get()));
        const QString first = window->Search()->Combo(SearchDialog::kFolder)->currentText();
        QVERIFY(desktoptest::RunSearch(*window, first));
        QCOMPARE(window->Results()->rowCount() > 0, deletedFiles);
        QCOMPARE(window->Status()->Text(0), DesktopResources::Resources().String(ResourceIds::kStrStateDone));  // searched, not refused
        QCOMPARE(MainWindow::RecentImages().value(0), QFileInfo(path).absoluteFilePath());
        QMenu* recent = nullptr;
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
            if (menu->title().remove(u'&') == QStringLiteral("Recent Images")) recent = menu;
        }
        QVERIFY(recent != nullptr && recent->isEnabled() && !recent->actions().isEmpty());
        QCOMPARE(recent->actions().front()->text(), QFileInfo(path).absoluteFilePath());
        QVERIFY(recorder.boxes.empty());

        const QString notAnImage = QStringLiteral(KESTREX_FIXTURES_DIR "/disk-mbr.layout");
        attached = -1;
        window->OpenImage(notAnImage, [&](int n) { attached = n; });
        QVERIFY(desktoptest::WaitFor([&] { return attached >= 0; }));
        QCOMPARE(attached, 0);
        QCOMPARE(platform::ListVolumes().size(), now.size());
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QVERIFY(recorder.boxes[0].text.contains(notAnImage));
        QCOMPARE(MainWindow::RecentImages().value(0), QFileInfo(path).absoluteFilePath());
        for (const platform::VolumeInfo& volume : now) {
            if (volume.letter != 0 && platform::SourceText(volume).find(path.toStdString()) != std::string::npos) platform::DetachVolume(volume.letter);
        }
    }

    // Credits shows the about page, where the program's makers are named.
    void creditsShowTheAboutPage() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->MenuAction(ResourceIds::kCmdCredits)->trigger();
        QDialog* page = nullptr;
        QVERIFY(desktoptest::WaitFor([&] {
            for (QDialog* dialog : window->findChildren<QDialog*>()) {
                if (dialog->isVisible() && DesktopResources::Control<QLabel>(dialog, ResourceIds::kCtlVersion) != nullptr) page = dialog;
            }
            return page != nullptr;
        }, 5));
        QVERIFY(page->windowTitle().contains(QStringLiteral("Kestrex")));
        page->close();
    }

    // Items with nothing behind them in this program are greyed, and say why.
    void itemsWithNothingBehindThemAreGreyed() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(window->Search() == nullptr);  // the Recovery Bin view, where they would be enabled
        for (UINT command : {ResourceIds::kCmdOpenBin, ResourceIds::kCmdReloadBin, ResourceIds::kCmdDeleteFromBin,
                             ResourceIds::kCmdLargeIcons, ResourceIds::kCmdSmallIcons, ResourceIds::kCmdDetails}) {
            QAction* item = window->MenuAction(command);
            QVERIFY2(item != nullptr && !item->isEnabled(), qPrintable(QString::number(command)));
            QVERIFY(item->toolTip().startsWith(QStringLiteral("Not available")));
        }
    }

    // Show Only Files of This Type / With This Name keep the rows like the current one.
    void showOnlyFilesFiltersTheList_data() {
        QTest::addColumn<bool>("sameType");
        QTest::newRow("type") << true;
        QTest::newRow("name") << false;
    }
    void showOnlyFilesFiltersTheList() {
        QFETCH(bool, sameType);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(Search(*window, QString(), QStringLiteral("X:")));
        const int all = window->Results()->rowCount();
        int row = -1;
        for (int r = 0; r < all && row < 0; ++r) {
            if (NameAt(*window, r) == QStringLiteral("a.txt")) row = r;
        }
        QVERIFY(row >= 0);
        int expected = 0;
        for (int r = 0; r < all; ++r) {
            const QString name = NameAt(*window, r);
            expected += sameType ? name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive) : name.compare(QStringLiteral("a.txt"), Qt::CaseInsensitive) == 0;
        }
        QVERIFY(expected < all);
        window->List()->setCurrentIndex(window->Results()->index(row, 0));
        const UINT command = sameType ? ResourceIds::kCmdTypeFilter : ResourceIds::kCmdNameFilter;
        QVERIFY(window->MenuAction(command)->isEnabled());
        window->MenuAction(command)->trigger();
        desktoptest::Settle(*window);
        QCOMPARE(window->Results()->rowCount(), expected);
        for (int r = 0; r < expected; ++r) {
            const QString name = NameAt(*window, r);
            QVERIFY2(sameType ? name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive) : name == QStringLiteral("a.txt"), qPrintable(name));
        }
        // A new search shows every file again.
        QVERIFY(Search(*window, QString(), QStringLiteral("X:")));
        QCOMPARE(window->Results()->rowCount(), all);
    }

    // File > Recover follows the selection once the search has ended.
    void fileRecoverFollowsTheSelection() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(Search(*window, QString(), QStringLiteral("X:")));
        QAction* recover = window->MenuAction(ResourceIds::kCmdRecover);
        QVERIFY(!recover->isEnabled());
        auto* list = window->List();
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(recover->isEnabled());
        list->clearSelection();
        QVERIFY(!recover->isEnabled());
    }

    // File > Recover recovers the selected rows; the folder choice made there comes back in the
    // next run.
    void fileRecoverRunsAndItsFolderChoiceIsKept() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        const QString out = QString::fromStdString(testsupport::FreshFolder("window-recover"));
        for (const bool second : {false, true}) {
            auto window = desktoptest::Start({QStringLiteral("--no-discover")});
            QVERIFY(Search(*window, QStringLiteral("a.txt"), QStringLiteral("X:\\Trash")));
            QCOMPARE(window->Results()->rowCount(), 1);
            window->List()->selectRow(0);
            QAction* recover = window->MenuAction(ResourceIds::kCmdRecover);
            QVERIFY(recover->isEnabled());
            bool recreateOffered = !second;
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(dialog != nullptr);
                auto* recreate = DesktopResources::Control<QRadioButton>(dialog, ResourceIds::kCtlRecreateFolders);
                recreateOffered = recreate->isChecked();
                if (second) {
                    DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlCancel)->click();
                    return;
                }
                DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(out);
                recreate->setChecked(true);
                DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
            });
            recover->trigger();
            QCOMPARE(recreateOffered, second);
            if (!second) {
                QVERIFY(desktoptest::WaitFor([&] {
                    window->HandlePosted();
                    return window->Recovery()->ResultsDialog() != nullptr;
                }));
                QVERIFY(QFileInfo(out + QStringLiteral("/Trash/a.txt")).isFile());
                DesktopResources::Control<QPushButton>(window->Recovery()->ResultsDialog(), ResourceIds::kCtlOk)->click();
            }
            window->close();
        }
    }

    // The Recovery Bin find ends (there is no service to answer it) and its dates run forward.
    void theBinFindEndsAndItsDatesRunForward() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->Dispatch(ResourceIds::kCmdFindInBin, {});
        FindDialog* find = window->Find();
        QVERIFY(find != nullptr);
        const QDate from = find->PageControl<QDateEdit>(ResourceIds::kCtlFindFrom)->date();
        const QDate to = find->PageControl<QDateEdit>(ResourceIds::kCtlFindTo)->date();
        QVERIFY2(from < to, qPrintable(from.toString() + QStringLiteral(" to ") + to.toString()));
        QCOMPARE(to, QDate::currentDate());
        QVERIFY(find->Find());
        QVERIFY(desktoptest::WaitFor([&] { return !find->Running(); }, 5));
        QVERIFY(find->Button(ResourceIds::kCtlFind)->isEnabled());
        QCOMPARE(window->Status()->Text(0), DesktopResources::Resources().String(ResourceIds::kStrStateDone));
    }

    // Without a volume it may read, the window says how to open one, and keeps saying it.
    void aStartWithoutAVolumeSaysHowToOpenOne() {
        platform::system_testing::SetAdministrator(0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        auto* hint = window->findChild<QLabel*>(QStringLiteral("startHint"));
        QVERIFY(hint != nullptr);
        QVERIFY(hint->isVisibleTo(window.get()));
        QVERIFY(hint->text().contains(QStringLiteral("--volume X=IMAGE")));
        QVERIFY(hint->text().contains(QStringLiteral("File > Open Device...")));  // the computer's disks, without root
    }

    // The size, the maximised state and the two histories come back in the next run.
    void theWindowAndHistoriesAreKeptBetweenRuns() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        {
            auto window = desktoptest::Start({QStringLiteral("--no-discover")});
            window->resize(900, 700);
            QVERIFY(Search(*window, QStringLiteral("*.txt"), QStringLiteral("X:\\Docs")));
            window->close();
        }
        {
            auto window = desktoptest::Start({QStringLiteral("--no-discover")});
            QCOMPARE(window->size(), QSize(900, 700));
            QVERIFY(!window->isMaximized());
            QVERIFY(window->Search()->Combo(SearchDialog::kPattern)->findText(QStringLiteral("*.txt")) >= 0);
            QVERIFY(window->Search()->Combo(SearchDialog::kFolder)->findText(QStringLiteral("X:\\Docs")) >= 0);
            QCOMPARE(window->Search()->Combo(SearchDialog::kFolder)->currentText(), QString());
            window->setWindowState(Qt::WindowMaximized);
            window->close();
        }
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY((window->windowState() & Qt::WindowMaximized) != 0);
    }

    // At start the keys go to Files named in search mode, to the list in the Recovery Bin view.
    void theFocusStartsWhereTheUserTypes_data() {
        QTest::addColumn<bool>("administrator");
        QTest::newRow("search mode") << true;
        QTest::newRow("Recovery Bin view") << false;
    }
    void theFocusStartsWhereTheUserTypes() {
        QFETCH(bool, administrator);
        platform::system_testing::SetAdministrator(administrator ? 1 : 0);
        BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        desktoptest::Settle(*window);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus != nullptr);
        if (administrator) {
            QComboBox* pattern = window->Search()->Combo(SearchDialog::kPattern);
            QVERIFY2(focus == pattern || pattern->isAncestorOf(focus), qPrintable(focus->metaObject()->className()));
        } else {
            QCOMPARE(focus, static_cast<QWidget*>(window->List()));
        }
    }

    // However small the window is made, every control of the search dialog stays whole.
    void theWindowCannotCutOffItsControls() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        window->resize(120, 90);
        desktoptest::Settle(*window);
        QVERIFY(window->width() >= window->minimumSizeHint().width());
        QVERIFY(window->height() >= window->minimumSizeHint().height());
        const QRect inside = window->rect();
        for (QWidget* control : window->Search()->findChildren<QWidget*>()) {
            // The form's own controls: the parts inside a box or a date field size themselves.
            if (!control->isVisibleTo(window.get()) || control->parentWidget() != window->Search()) continue;
            const QRect at(control->mapTo(window.get(), QPoint(0, 0)), control->size());
            QVERIFY2(inside.contains(at), qPrintable(control->objectName()));
            QVERIFY2(AsBigAsItAsks(*control), qPrintable(control->objectName()));
        }
    }

    // A dialog made as small as the window manager lets it keeps every control at least as wide
    // and as tall as it asks to be (none drawn over its neighbour).
    void aDialogCannotBeSqueezedOverItsControls() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        for (const WORD id : desktoptest::kDialogTemplates) {
            QWidget* form = desktoptest::LoadForm(id, window.get());
            QVERIFY2(form != nullptr, qPrintable(QString::number(id)));
            form->setWindowFlags(Qt::Window);
            form->show();
            form->resize(1, 1);
            QApplication::processEvents();
            QList<QWidget*> controls;
            for (QWidget* control : form->findChildren<QWidget*>()) {
                if (control->isVisibleTo(form) && control->parentWidget() == form) controls.append(control);
            }
            for (qsizetype i = 0; i < controls.size(); ++i) {
                const QWidget* control = controls[i];
                const QString what = QStringLiteral("%1 %2").arg(id).arg(control->objectName());
                QVERIFY2(AsBigAsItAsks(*control), qPrintable(what));
                for (qsizetype j = i + 1; j < controls.size(); ++j) {
                    QVERIFY2(!control->geometry().intersects(controls[j]->geometry()), qPrintable(what + u' ' + controls[j]->objectName()));
                }
            }
            delete form;
        }
    }
};

QTEST_MAIN(DesktopWindowTest)
#include "desktop_window_test.moc"
