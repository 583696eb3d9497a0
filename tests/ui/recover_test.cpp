// The desktop program's recovery, in-process and offscreen: the destination checks of the recover
// dialog, the progress dialog (overall progress, noted reports shown at ticks, Stop by every key)
// and the results dialog (summary, failures first, files written under another name, the
// destination opened through the desktop's folder handler).
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "desktop_support.h"
#include "fixtures.h"
#include "platform/host/hostfiles.h"
#include "platform/win/messages.h"
#include "platform/win/wstring.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"
#include "ui/RecoverCommand.h"

namespace {

QString ModuleString(UINT id) { return DesktopResources::Resources().String(id); }

// A resource string with its "%s" fields filled in turn.
QString Filled(UINT id, const QStringList& values) {
    QString text = ModuleString(id);
    for (const QString& value : values) text.replace(text.indexOf(QStringLiteral("%s")), 2, value);
    return text;
}

// Records every box instead of showing it.
class Boxes {
public:
    Boxes() {
        previous_ = platform::SetMessageBoxPresenter([this](HWND, LPCWSTR text, LPCWSTR, UINT) {
            texts << QString::fromStdU16String(text);
            return IDOK;
        });
    }
    ~Boxes() { platform::SetMessageBoxPresenter(previous_); }
    QStringList texts;

private:
    platform::MessageBoxPresenter previous_;
};

QDialog* ActiveDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

QLabel* Summary(QDialog* results) { return results->findChild<QLabel*>(QStringLiteral("summary")); }

// Recovers every row the search listed into `out`, each report slowed by `delay` ms, and waits
// until the progress dialog is up and `lines` files have a result.
void RecoverAllSlowly(MainWindow& window, const QString& out, long delay, std::size_t lines) {
    window.SelectAllRows();
    QTimer::singleShot(0, [&] {
        DesktopResources::Control<QComboBox>(ActiveDialog(), ResourceIds::kCtlDestination)->setEditText(out);
        DesktopResources::Control<QPushButton>(ActiveDialog(), ResourceIds::kCtlOk)->click();
    });
    platform::messages_testing::SetPostDelay(delay);
    window.Search()->Button(SearchDialog::kRecover)->click();
    RecoverCommand* recover = window.Recovery();
    QVERIFY(desktoptest::WaitFor([&] { return recover->Log().size() >= lines && recover->ProgressDialog() != nullptr; }));
}

}  // namespace

class RecoverTest : public QObject {
    Q_OBJECT
private slots:
    // The folder picker opens at the typed folder, or the nearest one above it that exists.
    void thePickerOpensAtTheTypedFolder() {
        const QString base = QString::fromStdString(testsupport::FreshFolder("ui-browse"));
        QDir().mkpath(base + QStringLiteral("/there"));
        const std::pair<QString, QString> cases[] = {
            {base + QStringLiteral("/there"), base + QStringLiteral("/there")},
            {base + QStringLiteral("/there/"), base + QStringLiteral("/there")},
            {base + QStringLiteral("/there/not/yet/"), base + QStringLiteral("/there")},
            {QStringLiteral("/no-such-folder-here/at/all"), QStringLiteral("/")},
            {QStringLiteral("F:\\Recovered"), QDir::homePath()},
            {QStringLiteral("relative/folder"), QDir::homePath()},
        };
        for (const auto& [typed, start] : cases) QCOMPARE(RecoverCommand::BrowseStart(typed), start);
    }

    // A destination that cannot take the files is refused in the recover dialog, which stays
    // open with the text as typed; a good one typed with Enter runs the recovery.
    void badDestinationsKeepTheDialogOpen() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        window->SelectAllRows();
        const QString base = QString::fromStdString(testsupport::FreshFolder("ui-destination"));
        QDir().mkpath(base);
        std::ofstream((base + QStringLiteral("/file")).toStdString()) << "x";
        const QString notAbsolute = ModuleString(ResourceIds::kStrDestinationNotAbsolute);
        const QString unusable = ModuleString(ResourceIds::kStrDestinationUnusable);
        struct Case {
            QString typed;
            QString box;
        };
        const Case cases[] = {
            {QStringLiteral("F:\\Recovered"), notAbsolute},
            {QStringLiteral("Recovered"), notAbsolute},
            {QStringLiteral("./out"), notAbsolute},
            {base + QStringLiteral("/file"), unusable},
            {base + QStringLiteral("/file/below"), unusable},
        };
        Boxes boxes;
        const QString good = base + QStringLiteral("/out");
        QStringList kept;
        QTimer::singleShot(0, [&] {
            QDialog* dialog = ActiveDialog();
            QVERIFY(dialog != nullptr);
            auto* combo = DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination);
            for (const Case& c : cases) {
                combo->setEditText(c.typed);
                // Enter in the text, as a user types it: one box, and the dialog stays.
                QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
                kept << (ActiveDialog() == dialog ? combo->currentText() : QString());
            }
            combo->setEditText(good);
            QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        });
        window->Search()->Button(SearchDialog::kRecover)->click();
        QCOMPARE(boxes.texts.size(), static_cast<qsizetype>(std::size(cases)));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            QCOMPARE(boxes.texts[static_cast<qsizetype>(i)], cases[i].box);
            QCOMPARE(kept[static_cast<qsizetype>(i)], cases[i].typed);  // still open, the text kept
        }
        QVERIFY(!std::filesystem::exists("Recovered") && !std::filesystem::exists("F:\\Recovered"));
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return window->Recovery()->ResultsDialog() != nullptr;
        }));
        QVERIFY(window->Recovery()->Counts().recovered + window->Recovery()->Counts().filled > 0);
        QVERIFY(!std::filesystem::is_empty(good.toStdString()));
        DesktopResources::Control<QPushButton>(window->Recovery()->ResultsDialog(), ResourceIds::kCtlOk)->click();
    }

    // Reports are only noted: the progress dialog shows them at its tick, its bar and its line
    // telling of the whole run, not of the file in hand.
    void theProgressDialogShowsTheWholeRun() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const QString all = QLocale::system().toString(window->List()->model()->rowCount());
        RecoverAllSlowly(*window, QString::fromStdString(testsupport::FreshFolder("ui-progress")), 20, 2);
        if (QTest::currentTestFailed()) return;
        RecoverCommand* recover = window->Recovery();
        QDialog* progress = recover->ProgressDialog();
        auto* name = DesktopResources::Control<QLabel>(progress, ResourceIds::kCtlProgressFileName);
        auto* bar = DesktopResources::Control<QProgressBar>(progress, ResourceIds::kCtlProgressBar);
        recover->ShowProgressNow();
        const QString before = name->text();
        recover->Progress(100, u"X:\\noted\\only.txt");
        QCOMPARE(name->text(), before);  // not shown by the report itself
        const int whole = bar->maximum();
        recover->ShowProgressNow();
        QVERIFY(name->text().endsWith(QStringLiteral("only.txt")));
        QVERIFY2(bar->value() < whole, "a file at 100 % is not the whole run");
        const QString line = progress->findChildren<QLabel*>().last()->text();
        QVERIFY2(line.contains(QStringLiteral(" of ") + all + QStringLiteral(" — ")), qPrintable(line));
        platform::messages_testing::SetPostDelay(0);
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return recover->ResultsDialog() != nullptr;
        }));
        QVERIFY(recover->ProgressDialog() == nullptr);
        // Closed by the run's end: a run that was not stopped does not say it was.
        QDialog* results = recover->ResultsDialog();
        QCOMPARE(results->findChild<QLabel*>(QStringLiteral("labelResults"))->text(), ModuleString(ResourceIds::kStrResultsFinished));
        QVERIFY(!Summary(results)->text().contains(ModuleString(ResourceIds::kStrCountNotReached).section(u'%', 0, 0)));
        DesktopResources::Control<QPushButton>(results, ResourceIds::kCtlOk)->click();
    }

    // Stop by its key, Esc, Enter or Space on it, or a click: the run stops after the file in
    // hand and its results say it was stopped and how many files were not reached.
    void stopByEveryKey_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("onButton");
        QTest::newRow("its accelerator") << int(Qt::Key_T) << int(Qt::AltModifier) << false;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
        QTest::newRow("Enter on it") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
        QTest::newRow("Space on it") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
        QTest::newRow("a click") << 0 << 0 << true;
    }
    void stopByEveryKey() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, onButton);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const std::size_t all = static_cast<std::size_t>(window->List()->model()->rowCount());
        RecoverAllSlowly(*window, QString::fromStdString(testsupport::FreshFolder("ui-stop")), 40, 1);
        if (QTest::currentTestFailed()) return;
        RecoverCommand* recover = window->Recovery();
        QDialog* progress = recover->ProgressDialog();
        progress->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(progress));  // shortcuts act in the active window
        auto* stop = DesktopResources::Control<QPushButton>(progress, ResourceIds::kCtlCancel);
        stop->setFocus();
        if (key == 0) {
            stop->click();
        } else {
            QTest::keyClick(onButton ? static_cast<QWidget*>(stop) : progress, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        }
        // A mnemonic clicks its button after the button has shown itself pressed.
        QVERIFY(desktoptest::WaitFor([&] { return recover->ProgressDialog() == nullptr; }));
        platform::messages_testing::SetPostDelay(0);
        QVERIFY(desktoptest::WaitFor([&] {
            window->HandlePosted();
            return recover->ResultsDialog() != nullptr;
        }));
        const std::size_t handled = recover->Counts().Handled();
        QVERIFY(handled < all);
        QDialog* results = recover->ResultsDialog();
        QCOMPARE(results->findChild<QLabel*>(QStringLiteral("labelResults"))->text(), ModuleString(ResourceIds::kStrResultsStopped));
        QVERIFY2(Summary(results)->text().contains(Filled(ResourceIds::kStrCountNotReached, {QString::number(all - handled)})),
                 qPrintable(Summary(results)->text()));
        DesktopResources::Control<QPushButton>(results, ResourceIds::kCtlOk)->click();
    }

    // The results dialog opens on a summary (counts by outcome, the destination, the time), lists
    // the files not written first, says which files took another name, and opens the destination
    // through the desktop's folder handler.
    void theResultsSayWhatHappened() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        RecoverCommand* recover = window->Recovery();
        const QString out = QString::fromStdString(testsupport::FreshFolder("ui-results"));
        QDir().mkpath(out);
        recover->destination = out.toStdU16String();
        struct Row {
            DWORD code;
            std::u16string oldName, newName;
            DWORD reason = 0;
        };
        const std::u16string o = out.toStdU16String();
        const Row rows[] = {
            {RESULT_WRITTEN, u"X:\\Docs\\a.txt", o + u"/a.txt"},
            {RESULT_WRITTEN, u"X:\\Docs\\tiny.txt", o + u"/tiny.txt;0"},
            {RESULT_WRITTEN_FILLED, u"X:\\b.txt", o + u"/b.txt"},
            {RESULT_SKIPPED, u"X:\\c.txt", u""},
            {RESULT_FAILED, u"X:\\d.txt", u"", ERROR_ACCESS_DENIED},
            {RESULT_DEST_FULL, u"X:\\e.txt", u"", ERROR_DISK_FULL},
        };
        for (const Row& row : rows) recover->Result(row.code, row.oldName, row.newName, row.reason);
        recover->Done();
        recover->Succeeded();
        QDialog* results = recover->ResultsDialog();
        QVERIFY(results != nullptr);
        QCOMPARE(results->findChild<QLabel*>(QStringLiteral("labelResults"))->text(), ModuleString(ResourceIds::kStrResultsFinished));
        const QStringList summary = Summary(results)->text().split(u'\n');
        for (const auto& [id, count] : std::initializer_list<std::pair<UINT, int>>{{ResourceIds::kStrCountRecovered, 2},
                                                                                   {ResourceIds::kStrCountRecoveredFilled, 1},
                                                                                   {ResourceIds::kStrCountRenamed, 1},
                                                                                   {ResourceIds::kStrCountFailed, 1},
                                                                                   {ResourceIds::kStrCountNoSpace, 1},
                                                                                   {ResourceIds::kStrCountSkipped, 1}}) {
            QVERIFY2(summary.contains(Filled(id, {QString::number(count)})), qPrintable(summary.join(u'|')));
        }
        QVERIFY(summary.contains(Filled(ResourceIds::kStrResultsDestination, {out})));
        QVERIFY(!summary.join(u'\n').contains(ModuleString(ResourceIds::kStrCountNotReached).left(10)));  // not stopped
        auto* lines = DesktopResources::Control<QListView>(results, ResourceIds::kCtlResultLines);
        const auto line = [&](int row) { return lines->model()->index(row, 0).data().toString(); };
        QCOMPARE(lines->model()->rowCount(), 6);
        // A failure says why; lack of room has a line of its own.
        QCOMPARE(line(0), Filled(ResourceIds::kStrLineNotRecovered, {QStringLiteral("X:\\d.txt")}) +
                              QStringLiteral(" (no permission to write there)"));
        QCOMPARE(line(1), Filled(ResourceIds::kStrLineDestinationFull, {QStringLiteral("X:\\e.txt")}));
        QCOMPARE(line(2), Filled(ResourceIds::kStrLineRecovered, {out + QStringLiteral("/a.txt")}));
        QCOMPARE(line(3), Filled(ResourceIds::kStrLineRecoveredRenamed, {out + QStringLiteral("/tiny.txt;0"), QStringLiteral("tiny.txt")}));

        desktoptest::UrlCatcher urls;
        auto* open = results->findChild<QPushButton*>(QStringLiteral("openDestination"));
        QVERIFY(open != nullptr);
        QCOMPARE(open->text(), ModuleString(ResourceIds::kStrOpenDestinationFolder));
        open->click();
        QCOMPARE(urls.asked, QList<QUrl>{QUrl::fromLocalFile(out)});
        DesktopResources::Control<QPushButton>(results, ResourceIds::kCtlOk)->click();
    }
};

QTEST_MAIN(RecoverTest)
#include "recover_test.moc"
