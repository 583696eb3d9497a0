// The preview, in-process and offscreen after real searches of the fixtures: a picture, a text
// and a binary file show as their kind with the bytes the fixture holds, a file whose clusters
// are taken now says so, the window stays live while it reads, and the command follows the
// selection.
#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QtTest>
#include <fstream>

#include "desktop_support.h"
#include "fixtures.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"
#include "ui/PreviewDialog.h"

namespace {

// A small picture with a colour in each corner, saved as PNG.
QImage Corners() {
    QImage picture(12, 8, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(11, 0, qRgb(0, 255, 0));
    picture.setPixel(0, 7, qRgb(0, 0, 255));
    return picture;
}
QByteArray Png(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A copy of the fat32 fixture whose deleted \Trash\a.txt begins with that PNG: the first cluster
// of its chain (tests/fixtures/fat32.chains.tsv) found from the boot sector's layout.
std::string FatWithPicture() {
    std::ifstream chains(std::string(KESTREX_FIXTURES_DIR) + "/fat32.chains.tsv");
    std::string line;
    std::uint64_t cluster = 0;
    while (std::getline(chains, line)) {
        if (line.starts_with("\\Trash\\a.txt\t<")) cluster = std::stoull(line.substr(line.find('<') + 1));
    }
    const std::vector<BYTE> boot = testsupport::ReadBytes(testsupport::FixtureImage("fat32"), 0, 512);
    const auto word = [&](std::size_t at) { return std::uint64_t{boot[at]} | std::uint64_t{boot[at + 1]} << 8; };
    const std::uint64_t sector = word(11), perCluster = boot[13], reserved = word(14), fats = boot[16];
    const std::uint64_t fatSectors = word(36) | word(38) << 16;
    const std::uint64_t offset = (reserved + fats * fatSectors + (cluster - 2) * perCluster) * sector;
    const QByteArray png = Png(Corners());
    return testsupport::PatchedCopy("fat32", {{offset, std::vector<BYTE>(png.begin(), png.end())}}, "picture");
}

// The bytes of hex lines ("offset  b0 b1 ...  |ascii|").
QByteArray HexBytes(const QString& lines) {
    QByteArray bytes;
    for (const QString& line : lines.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList cells = line.left(line.indexOf(QStringLiteral("  |"))).split(u' ', Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < cells.size(); ++i) bytes.append(static_cast<char>(cells[i].toUInt(nullptr, 16)));
    }
    return bytes;
}

QString Sha256(const QByteArray& bytes) { return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()); }

QString ManifestSha(const std::string& fixture, const QString& path) {
    for (const testsupport::ManifestRow& row : testsupport::ReadManifest(fixture)) {
        if (QString::fromStdU16String(row.path) == path) return QString::fromStdString(row.sha256);
    }
    return {};
}

// Selects the one row whose full name ends with `path`; false when there is none.
bool SelectFile(MainWindow& window, const QString& path) {
    const ResultsModel& model = *window.Results();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (QString::fromStdU16String(std::u16string(model.Files().FullName(model.FileAt(row)))).endsWith(path)) {
            window.List()->clearSelection();
            window.List()->selectRow(row);
            return true;
        }
    }
    return false;
}

PreviewDialog* OpenPreview(MainWindow& window) {
    window.Post(ResourceIds::kCmdPreview);
    desktoptest::Settle(window);
    return window.findChild<PreviewDialog*>();
}

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // Rows by the end of their listed full name (a FAT file's first letter is gone) and their
    // path in the fixture's manifest, whose checksum the bytes shown must have.
    void eachKindShowsItsBytes_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("filled");
        QTest::newRow("picture") << QStringLiteral("fat32-picture") << QStringLiteral("\\Trash\\~.TXT") << QString()
                                 << QStringLiteral("previewPicture") << false;
        QTest::newRow("fat text") << QStringLiteral("fat32") << QStringLiteral("\\Deep\\L1\\L2\\~EEP.TXT")
                                  << QStringLiteral("\\Deep\\L1\\L2\\deep.txt") << QStringLiteral("previewText") << false;
        QTest::newRow("ntfs text") << QStringLiteral("ntfs") << QStringLiteral("\\Compressed\\comp.txt")
                                   << QStringLiteral("\\Compressed\\comp.txt") << QStringLiteral("previewText") << false;
        QTest::newRow("binary") << QStringLiteral("ntfs-tails") << QStringLiteral("\\Packed\\noise-4097.bin")
                                << QStringLiteral("\\Packed\\noise-4097.bin")
                                << QStringLiteral("previewHex") << false;
        QTest::newRow("taken now") << QStringLiteral("ntfs") << QStringLiteral("\\filler\\1") << QString() << QString() << true;
    }
    void eachKindShowsItsBytes() {
        QFETCH(QString, fixture);
        QFETCH(QString, listed);
        QFETCH(QString, path);
        QFETCH(QString, view);
        QFETCH(bool, filled);
        const bool picture = fixture == u"fat32-picture";
        testsupport::AttachedFixture x(u'X', picture ? FatWithPicture() : testsupport::FixtureImage(fixture.toStdString()));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QVERIFY(SelectFile(*window, listed));
        QVERIFY(window->MenuAction(ResourceIds::kCmdPreview)->isEnabled());
        PreviewDialog* preview = OpenPreview(*window);
        QVERIFY(preview != nullptr);
        QVERIFY(desktoptest::WaitFor([&] { return !preview->Reading(); }));
        const QString note = preview->Note();
        QCOMPARE(note.contains(DesktopResources::Resources().String(ResourceIds::kStrPreviewFilled)), filled);
        if (!view.isEmpty()) QCOMPARE(preview->ShownView()->objectName(), view);
        if (picture) {
            QCOMPARE(preview->Picture().convertToFormat(QImage::Format_RGB32), Corners());
        } else if (view == u"previewText") {
            QCOMPARE(Sha256(preview->ShownText().toUtf8()), ManifestSha(fixture.toStdString(), path));
        } else if (view == u"previewHex") {
            QCOMPARE(Sha256(HexBytes(preview->ShownText())), ManifestSha(fixture.toStdString(), path));
        }
        // Esc closes it.
        QPointer<PreviewDialog> closing = preview;
        QTest::keyClick(preview, Qt::Key_Escape);
        QVERIFY(desktoptest::WaitFor([&] { return closing.isNull(); }));
    }

    // A big binary file: the hex view holds only its first part and the line below says so; a
    // dialog closed before its read ends drops the result.
    void aLongBinaryShowsItsFirstPart() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("ntfs-tails"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QVERIFY(SelectFile(*window, QStringLiteral("\\Packed\\noise-300000.bin")));
        PreviewDialog* closedEarly = OpenPreview(*window);
        QVERIFY(closedEarly != nullptr);
        QPointer<PreviewDialog> gone = closedEarly;
        closedEarly->reject();
        QVERIFY(desktoptest::WaitFor([&] { return gone.isNull(); }));
        PreviewDialog* preview = OpenPreview(*window);
        QVERIFY(preview != nullptr);
        QVERIFY(desktoptest::WaitFor([&] { return !preview->Reading(); }));
        QCOMPARE(preview->ShownView()->objectName(), QStringLiteral("previewHex"));
        QCOMPARE(HexBytes(preview->ShownText()).size(), qsizetype{PreviewDialog::kHexBytes});
        QVERIFY(preview->Note().contains(QLocale::system().toString(qulonglong{PreviewDialog::kHexBytes})));
    }

    // The command follows the selection: one row, not none or two; the context menu offers it
    // right after Recover.
    void theCommandNeedsOneRow() {
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("fat32"));
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        QVERIFY(desktoptest::RunSearch(*window, QStringLiteral("X:")));
        QAction* command = window->MenuAction(ResourceIds::kCmdPreview);
        QVERIFY(command != nullptr);
        QVERIFY(window->Results()->rowCount() > 1);
        const auto menuItem = [&] {
            const auto menu = window->ContextMenuFor(window->List());
            const QList<QAction*> items = menu != nullptr ? menu->actions() : QList<QAction*>{};
            return items.size() > 1 && DesktopResources::CommandOf(items[1]) == ResourceIds::kCmdPreview && items[1]->isEnabled();
        };
        window->List()->clearSelection();
        desktoptest::Settle(*window);
        QVERIFY(!command->isEnabled());
        window->List()->selectRow(0);
        desktoptest::Settle(*window);
        QVERIFY(command->isEnabled());
        QVERIFY(menuItem());
        window->List()->selectionModel()->select(window->Results()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
        desktoptest::Settle(*window);
        QVERIFY(!command->isEnabled());
        QVERIFY(!menuItem());
        QVERIFY(OpenPreview(*window) == nullptr);
    }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
