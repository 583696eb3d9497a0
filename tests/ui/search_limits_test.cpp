// The search dialog's size and date limits, in-process and offscreen after real searches of the
// fixtures: each limit lists what the unlimited search lists with the limit applied by hand, a
// "to" day is taken in whole, and a size that cannot be read keeps the search from starting.
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTime>
#include <QLineEdit>
#include <QtTest>
#include <algorithm>
#include <map>
#include <vector>

#include "desktop_support.h"
#include "fixtures.h"
#include "resources/FendrelRes/ResourceIds.h"

namespace {

struct Listed {
    ULONGLONG size, time;
};

// The full paths listed, each with the size and time its record holds.
std::map<QString, Listed> ListedFiles(const MainWindow& window) {
    std::map<QString, Listed> listed;
    const ResultsModel& model = *window.Results();
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::size_t file = model.FileAt(row);
        const FendrelUiRecordHeader header = model.Files().Header(file);
        listed[QString::fromStdU16String(std::u16string(model.Files().FullName(file)))] = {header.DataSize, header.FileTime};
    }
    return listed;
}

// Ticks of 100 ns since 1601, as the records count time, of a day's start and back.
constexpr qint64 kUnixEpochTicks = 116444736000000000LL;
ULONGLONG DayStartTicks(QDate day) {
    return static_cast<ULONGLONG>(QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() * 10000 + kUnixEpochTicks);
}
QDate DayOf(ULONGLONG ticks) {
    return QDateTime::fromMSecsSinceEpoch((static_cast<qint64>(ticks) - kUnixEpochTicks) / 10000, Qt::UTC).date();
}

template <typename T>
T* Control(const MainWindow& window, int id) {
    return window.Search()->findChild<T*>(QStringLiteral("c%1").arg(id));
}

// Sets a bound's check box and date.
void SetDay(const MainWindow& window, int on, int date, const QDate* day) {
    Control<QCheckBox>(window, on)->setChecked(day != nullptr);
    QCOMPARE(Control<QDateEdit>(window, date)->isEnabled(), day != nullptr);
    if (day != nullptr) Control<QDateEdit>(window, date)->setDate(*day);
}

}  // namespace

class SearchLimitsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // Bounds taken from the files the fixture lists (the median size, the median day), so that
    // each limit keeps some files and leaves some out.
    void limitsListWhatTheUnlimitedSearchKeeps_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("minSize");    // at least the median size, typed in bytes
        QTest::addColumn<bool>("maxSizeK");   // at most the median size in K, rounded up
        QTest::addColumn<bool>("from");       // from the median day
        QTest::addColumn<bool>("to");         // to the median day, taking that whole day in
        for (const char* image : {"ntfs", "fat32"}) {
            QTest::addRow("%s at least", image) << QString::fromLatin1(image) << true << false << false << false;
            QTest::addRow("%s at most K", image) << QString::fromLatin1(image) << false << true << false << false;
            QTest::addRow("%s from", image) << QString::fromLatin1(image) << false << false << true << false;
            QTest::addRow("%s to", image) << QString::fromLatin1(image) << false << false << false << true;
            QTest::addRow("%s size and day", image) << QString::fromLatin1(image) << true << false << false << true;
        }
    }
    void limitsListWhatTheUnlimitedSearchKeeps() {
        QFETCH(QString, image);
        QFETCH(bool, minSize);
        QFETCH(bool, maxSizeK);
        QFETCH(bool, from);
        QFETCH(bool, to);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage(image.toStdString()));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const std::map<QString, Listed> all = ListedFiles(*window);
        QVERIFY(all.size() > 2);
        std::vector<ULONGLONG> sizes, times;
        for (const auto& [path, file] : all) {
            sizes.push_back(file.size);
            times.push_back(file.time);
        }
        std::sort(sizes.begin(), sizes.end());
        std::sort(times.begin(), times.end());
        const ULONGLONG medianSize = sizes[sizes.size() / 2];
        const ULONGLONG maxK = (medianSize + 1023) / 1024;
        const QDate medianDay = DayOf(times[times.size() / 2]);

        if (minSize) Control<QLineEdit>(*window, SearchDialog::kMinSize)->setText(QString::number(medianSize));
        if (maxSizeK) Control<QLineEdit>(*window, SearchDialog::kMaxSize)->setText(QStringLiteral("%1K").arg(maxK));
        SetDay(*window, SearchDialog::kFromOn, SearchDialog::kFrom, from ? &medianDay : nullptr);
        SetDay(*window, SearchDialog::kToOn, SearchDialog::kTo, to ? &medianDay : nullptr);
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));

        std::map<QString, Listed> expected;
        for (const auto& [path, file] : all) {
            const bool kept = (!minSize || file.size >= medianSize) && (!maxSizeK || file.size <= maxK * 1024) &&
                              (!from || file.time >= DayStartTicks(medianDay)) &&
                              (!to || file.time < DayStartTicks(medianDay.addDays(1)));
            if (kept) expected[path] = file;
        }
        QVERIFY(!expected.empty());
        const std::map<QString, Listed> limited = ListedFiles(*window);
        QCOMPARE(limited.size(), expected.size());
        for (const auto& [path, file] : expected) QVERIFY2(limited.count(path) == 1, qPrintable(path));

        // Cleared, the limits list everything again.
        Control<QLineEdit>(*window, SearchDialog::kMinSize)->clear();
        Control<QLineEdit>(*window, SearchDialog::kMaxSize)->clear();
        SetDay(*window, SearchDialog::kFromOn, SearchDialog::kFrom, nullptr);
        SetDay(*window, SearchDialog::kToOn, SearchDialog::kTo, nullptr);
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QCOMPARE(ListedFiles(*window).size(), all.size());
    }

    // A size that is not one: a box names it, nothing is searched (the last list stays), and the
    // focus waits in the box that holds it.
    void aSizeThatCannotBeReadKeepsTheDialog_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<QString>("typed");
        QTest::newRow("at least") << SearchDialog::kMinSize << QStringLiteral("12Q");
        QTest::newRow("at most") << SearchDialog::kMaxSize << QStringLiteral("K");
    }
    void aSizeThatCannotBeReadKeepsTheDialog() {
        QFETCH(int, control);
        QFETCH(QString, typed);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("fat32"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        const int rows = window->Results()->rowCount();
        QVERIFY(rows > 0);
        desktoptest::BoxRecorder recorder;
        Control<QLineEdit>(*window, control)->setText(typed);
        window->Search()->Button(SearchDialog::kSearch)->click();
        desktoptest::Settle(*window);
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QVERIFY(recorder.boxes[0].text.contains(u'"' + typed + u'"'));
        QVERIFY(!window->Search()->SearchRunning());
        QCOMPARE(window->Results()->rowCount(), rows);
        QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(*window, control));
        QVERIFY(window->Search()->Button(SearchDialog::kSearch)->isEnabled());
    }
};

QTEST_MAIN(SearchLimitsTest)
#include "search_limits_test.moc"
