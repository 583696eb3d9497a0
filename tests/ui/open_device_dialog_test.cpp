// File > Open Device..., in-process and offscreen, over device listings the tests hand the
// window: what each row says, the buttons and keys, a chosen row attached through the path Open
// Image takes (a fixture image offered as a device stands in for one), and a device that cannot
// be opened said so with nothing attached.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include <atomic>
#include <filesystem>

#include "desktop_support.h"
#include "fixtures.h"
#include "platform/sources/volumes.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"
#include "ui/OpenDeviceDialog.h"

namespace {

using platform::BlockDeviceListing;
using platform::BlockDeviceRow;
using platform::DeviceAccess;
using platform::FsKind;

BlockDeviceRow Disk(const std::string& path, std::uint64_t size, FsKind fileSystem, int partitions = -1) {
    BlockDeviceRow row;
    row.path = path;
    row.size = size;
    row.fileSystem = fileSystem;
    row.partitions = partitions;
    return row;
}

BlockDeviceRow Part(const std::string& disk, int number, FsKind fileSystem) {
    BlockDeviceRow row = Disk(disk + std::to_string(number), 1u << 30, fileSystem);
    row.disk = disk;
    row.partition = number;
    return row;
}

BlockDeviceRow With(BlockDeviceRow row, DeviceAccess access, const std::string& why = {}) {
    row.access = access;
    row.why = why;
    return row;
}

// A computer with a partitioned system disk of which one partition is attached, a memory stick,
// an empty optical drive and a loop device.
BlockDeviceListing Computer(bool helperInstalled) {
    BlockDeviceListing listing;
    listing.helperInstalled = helperInstalled;
    BlockDeviceRow sda = Disk("/dev/sda", 500'107'862'016, FsKind::Unknown, 2);
    sda.model = "Samsung SSD 860";
    sda.attachedAs = "D:";
    BlockDeviceRow sda1 = Part("/dev/sda", 1, FsKind::Ntfs);
    sda1.attachedAs = "D:";
    BlockDeviceRow sdb = Disk("/dev/sdb", 16'008'609'792, FsKind::ExFat);
    sdb.model = "SanDisk Cruzer";
    sdb.label = "CAMERA";
    listing.rows = {sda, sda1, With(Part("/dev/sda", 2, FsKind::Unknown), DeviceAccess::NeedsPermission), sdb,
                    With(Disk("/dev/sr0", 4096, FsKind::Unknown), DeviceAccess::NotReadable, "No medium found"),
                    Disk("/dev/loop3", 1u << 20, FsKind::Unknown)};
    return listing;
}

QTreeWidgetItem* ItemOf(QTreeWidget* list, const QString& path) {
    for (QTreeWidgetItemIterator it(list); *it != nullptr; ++it) {
        if ((*it)->text(0) == path) return *it;
    }
    return nullptr;
}

// File > Open Device... as the menu gives it, its rows read.
OpenDeviceDialog* OpenDialog(MainWindow& window) {
    QAction* item = window.MenuAction(ResourceIds::kCmdOpenDevice);
    if (item == nullptr || !item->isEnabled()) return nullptr;
    item->trigger();
    desktoptest::Settle(window);
    auto* devices = window.findChild<OpenDeviceDialog*>();
    if (devices == nullptr || !desktoptest::WaitFor([&] { return !devices->Reading(); })) return nullptr;
    return devices;
}

QString Text(UINT id) { return DesktopResources::Resources().String(id); }

}  // namespace

class OpenDeviceDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init() { desktoptest::BeginTest(); }
    void cleanup() { desktoptest::EndTest(); }

    // Each row: under its disk or not, its model or label, what it holds, and greyed when it is
    // attached already.
    void rowsSayWhatEachDeviceHolds_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("contents");
        QTest::addColumn<bool>("choosable");
        QTest::newRow("partitioned disk") << QStringLiteral("/dev/sda") << QStringLiteral("") << QStringLiteral("Samsung SSD 860") << QStringLiteral("whole disk, partitions: 2, attached as D:") << false;
        QTest::newRow("attached partition") << QStringLiteral("/dev/sda1") << QStringLiteral("/dev/sda") << QStringLiteral("") << QStringLiteral("NTFS, attached as D:") << false;
        QTest::newRow("no right") << QStringLiteral("/dev/sda2") << QStringLiteral("/dev/sda") << QStringLiteral("") << QStringLiteral("needs permission") << true;
        QTest::newRow("stick") << QStringLiteral("/dev/sdb") << QStringLiteral("") << QStringLiteral("SanDisk Cruzer (CAMERA)") << QStringLiteral("exFAT") << true;
        QTest::newRow("no medium") << QStringLiteral("/dev/sr0") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("not readable: No medium found") << true;
        QTest::newRow("unknown") << QStringLiteral("/dev/loop3") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("no file system Kestrex reads") << true;
    }
    void rowsSayWhatEachDeviceHolds() {
        QFETCH(QString, path);
        QFETCH(QString, disk);
        QFETCH(QString, model);
        QFETCH(QString, contents);
        QFETCH(bool, choosable);
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->SetDeviceListing([] { return Computer(true); });
        OpenDeviceDialog* devices = OpenDialog(*window);
        QVERIFY(devices != nullptr);
        QTreeWidgetItem* item = ItemOf(devices->List(), path);
        QVERIFY(item != nullptr);
        QCOMPARE(item->parent() != nullptr ? item->parent()->text(0) : QString(), disk);
        QCOMPARE(item->text(2), model);
        QCOMPARE(item->text(3), contents);
        QCOMPARE(item->flags().testFlag(Qt::ItemIsSelectable), choosable);
        QVERIFY(item->flags().testFlag(Qt::ItemIsEnabled));  // so that a partition under an attached disk stays choosable
        QVERIFY(!item->text(1).isEmpty());
        devices->Dialog()->reject();
    }

    // The note under the list says how a device that needs permission is opened, or that it
    // cannot be; nothing when no row needs it; that there is nothing when nothing was found.
    void theNoteSaysHowADeviceThatNeedsPermissionOpens_data() {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<bool>("needsPermission");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<int>("note");  // 0: none
        QTest::newRow("helper there") << true << true << true << int{ResourceIds::kStrDeviceHelperAsks};
        QTest::newRow("helper missing") << true << true << false << int{ResourceIds::kStrDeviceHelperMissing};
        QTest::newRow("all readable") << true << false << false << 0;
        QTest::newRow("nothing found") << false << false << true << int{ResourceIds::kStrDevicesNone};
    }
    void theNoteSaysHowADeviceThatNeedsPermissionOpens() {
        QFETCH(bool, rows);
        QFETCH(bool, needsPermission);
        QFETCH(bool, helper);
        QFETCH(int, note);
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->SetDeviceListing([=] {
            BlockDeviceListing listing;
            listing.helperInstalled = helper;
            if (rows) listing.rows.push_back(With(Disk("/dev/sdc", 1u << 30, FsKind::Fat), needsPermission ? DeviceAccess::NeedsPermission : DeviceAccess::Readable));
            return listing;
        });
        OpenDeviceDialog* devices = OpenDialog(*window);
        QVERIFY(devices != nullptr);
        QCOMPARE(devices->Note(), note == 0 ? QString() : Text(static_cast<UINT>(note)));
        devices->Dialog()->reject();
    }

    // The list has the focus; Open is greyed until a row that is not attached is chosen; Refresh
    // reads the devices again; Esc cancels and attaches nothing.
    void buttonsAndKeys() {
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        std::atomic<int> reads = 0;
        window->SetDeviceListing([&reads] {
            BlockDeviceListing listing = Computer(true);
            if (++reads > 1) listing.rows.push_back(Disk("/dev/sdd", 1u << 30, FsKind::Fat));  // plugged in meanwhile
            return listing;
        });
        bool attached = false;
        OpenDeviceDialog* devices = OpenDialog(*window);
        QVERIFY(devices != nullptr);
        connect(devices, &OpenDeviceDialog::chosen, this, [&] { attached = true; });
        QDialog* dialog = devices->Dialog();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->focusWidget(), devices->List());
        QVERIFY(!devices->OpenButton()->isEnabled());
        QVERIFY(devices->OpenButton()->isDefault());
        QVERIFY(devices->RefreshButton()->isEnabled());

        devices->List()->setCurrentItem(ItemOf(devices->List(), QStringLiteral("/dev/sda1")));  // attached: not chosen
        QVERIFY(!devices->OpenButton()->isEnabled());
        devices->List()->setCurrentItem(ItemOf(devices->List(), QStringLiteral("/dev/sda2")));  // under the attached disk
        QVERIFY(devices->OpenButton()->isEnabled());
        devices->List()->setCurrentItem(ItemOf(devices->List(), QStringLiteral("/dev/sda")));
        QVERIFY(!devices->OpenButton()->isEnabled());
        devices->List()->setCurrentItem(ItemOf(devices->List(), QStringLiteral("/dev/sdb")));
        QVERIFY(devices->OpenButton()->isEnabled());

        QVERIFY(ItemOf(devices->List(), QStringLiteral("/dev/sdd")) == nullptr);
        devices->RefreshButton()->click();
        QVERIFY(!devices->OpenButton()->isEnabled());  // the rows are read again: none chosen
        QVERIFY(desktoptest::WaitFor([&] { return !devices->Reading(); }));
        QCOMPARE(reads.load(), 2);
        QVERIFY(ItemOf(devices->List(), QStringLiteral("/dev/sdd")) != nullptr);
        QVERIFY(!devices->OpenButton()->isEnabled());

        QTest::keyClick(devices->List(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        desktoptest::Settle(*window);
        QVERIFY(!attached);
        QVERIFY(platform::ListVolumes().empty());
    }

    // A row chosen with the keys (Down, Enter) or a double click attaches its volumes as Open
    // Image does: a whole disk each partition, the search looking in the first, the tree and
    // Browse's picker showing them; a device never heads Recent Images.
    void choosingARowAttachesIt_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("volumes");
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("one volume, keys") << QStringLiteral("fat32") << 1 << true;
        QTest::newRow("whole disk, double click") << QStringLiteral("disk-mbr") << 2 << false;
    }
    void choosingARowAttachesIt() {
        QFETCH(QString, image);
        QFETCH(int, volumes);
        QFETCH(bool, byKeys);
        desktoptest::BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        const std::string path = testsupport::FixtureImage(image.toStdString());
        window->SetDeviceListing([path, volumes] {
            BlockDeviceListing listing;
            listing.rows.push_back(Disk(path, std::filesystem::file_size(path), volumes == 1 ? FsKind::Fat : FsKind::Unknown,
                                        volumes == 1 ? -1 : volumes));
            return listing;
        });
        OpenDeviceDialog* devices = OpenDialog(*window);
        QVERIFY(devices != nullptr);
        QVERIFY(QTest::qWaitForWindowActive(devices->Dialog()));
        QTreeWidget* list = devices->List();
        if (byKeys) {
            QTest::keyClick(list, Qt::Key_Down);
            QVERIFY(devices->OpenButton()->isEnabled());
            QTest::keyClick(list, Qt::Key_Return);
        } else {
            QTreeWidgetItem* item = list->topLevelItem(0);
            const QPoint at = list->visualItemRect(item).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        QVERIFY(desktoptest::WaitFor([&] { return window->findChild<OpenDeviceDialog*>() == nullptr && !window->OpeningImage(); }));
        desktoptest::Settle(*window);
        const std::vector<platform::VolumeInfo> now = platform::ListVolumes();
        QCOMPARE(now.size(), static_cast<std::size_t>(volumes));
        for (const platform::VolumeInfo& volume : now) QVERIFY(volume.sourcePath == std::filesystem::canonical(path).string());
        QVERIFY(recorder.boxes.empty());
        QVERIFY(window->Search() != nullptr);
        const QString first = QString(QChar(now.front().letter)) + u':';
        QCOMPARE(window->Search()->Combo(SearchDialog::kFolder)->currentText(), first);
        QVERIFY(desktoptest::RunSearch(*window, first));
        QCOMPARE(window->Status()->Text(0), Text(ResourceIds::kStrStateDone));  // searched, not refused
        QVERIFY(MainWindow::RecentImages().isEmpty());
        QVERIFY(window->MenuAction(ResourceIds::kCmdOpenDevice)->isEnabled());
        platform::DetachAllVolumes();
    }

    // A device that cannot be opened (here, one that is not there) gets a box saying why, and
    // nothing is attached.
    void aRefusedDeviceSaysWhyAndAttachesNothing() {
        desktoptest::BoxRecorder recorder;
        auto window = desktoptest::Start({QStringLiteral("--no-discover")});
        const std::string missing = testsupport::TempDir() + "/no-such-device";
        window->SetDeviceListing([missing] {
            BlockDeviceListing listing;
            listing.rows.push_back(With(Disk(missing, 1u << 30, FsKind::Unknown), DeviceAccess::NeedsPermission));
            return listing;
        });
        OpenDeviceDialog* devices = OpenDialog(*window);
        QVERIFY(devices != nullptr);
        devices->List()->setCurrentItem(devices->List()->topLevelItem(0));
        devices->OpenButton()->click();
        QVERIFY(desktoptest::WaitFor([&] { return !window->OpeningImage() && !recorder.boxes.empty(); }));
        QCOMPARE(recorder.boxes.size(), std::size_t{1});
        QVERIFY(recorder.boxes[0].text.contains(QString::fromStdString(missing)));
        QVERIFY(recorder.boxes[0].text.contains(QStringLiteral("No such file or directory")));
        QVERIFY(platform::ListVolumes().empty());
        QVERIFY(window->Search() == nullptr || window->Search()->Combo(SearchDialog::kFolder)->currentText().isEmpty());
        QVERIFY(window->MenuAction(ResourceIds::kCmdOpenDevice)->isEnabled());
    }
};

QTEST_MAIN(OpenDeviceDialogTest)
#include "open_device_dialog_test.moc"
