// Writes pictures of the desktop program, rendered offscreen: the main window in search mode
// after a search of an NTFS volume, a file's properties, its preview and the list's context
// menu, File > Open Device..., and every dialog template of the resource module.
//   kestrex_screenshots OUTDIR NTFS-IMAGE
#include <QApplication>
#include <QDialog>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstdio>

#include "desktop_support.h"
#include "frontend/VolumeAttach.h"
#include "platform/win/messages.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"
#include "ui/OpenDeviceDialog.h"
#include "ui/PreviewDialog.h"
#include "ui/RecoverCommand.h"

namespace {

// The disks of a computer as File > Open Device... lists them: a system disk with three
// partitions (one attached), a disk this user may not read, a memory stick, a failing card.
platform::BlockDeviceListing Computer() {
    using platform::BlockDeviceRow;
    using platform::DeviceAccess;
    using platform::FsKind;
    auto row = [](const char* path, const char* disk, int partition, std::uint64_t size, const char* model, FsKind kind) {
        BlockDeviceRow r;
        r.path = path;
        r.disk = disk;
        r.partition = partition;
        r.size = size;
        (partition == 0 ? r.model : r.label) = model;
        r.fileSystem = kind;
        return r;
    };
    platform::BlockDeviceListing listing;
    listing.helperInstalled = true;
    listing.rows.push_back(row("/dev/nvme0n1", "", 0, 500'107'862'016, "Samsung SSD 970 EVO Plus 500GB", FsKind::Unknown));
    listing.rows.back().partitions = 3;
    listing.rows.back().attachedAs = "E:";
    listing.rows.push_back(row("/dev/nvme0n1p1", "/dev/nvme0n1", 1, 536'870'912, "SYSTEM", FsKind::Fat));
    listing.rows.push_back(row("/dev/nvme0n1p2", "/dev/nvme0n1", 2, 214'748'364'800, "Windows", FsKind::Ntfs));
    listing.rows.back().attachedAs = "E:";
    listing.rows.push_back(row("/dev/nvme0n1p3", "/dev/nvme0n1", 3, 284'821'708'800, "", FsKind::Unknown));
    listing.rows.push_back(row("/dev/sda", "", 0, 2'000'398'934'016, "WDC WD20EZRZ-00Z5HB0", FsKind::Unknown));
    listing.rows.back().access = DeviceAccess::NeedsPermission;
    listing.rows.push_back(row("/dev/sdb", "", 0, 16'008'609'792, "SanDisk Cruzer Blade", FsKind::ExFat));
    listing.rows.back().label = "CAMERA";
    listing.rows.push_back(row("/dev/sdc", "", 0, 31'914'983'424, "Generic SD/MMC", FsKind::Unknown));
    listing.rows.back().access = DeviceAccess::NotReadable;
    listing.rows.back().why = "Input/output error";
    return listing;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrex_screenshots OUTDIR NTFS-IMAGE\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    VolumeAttach::Attachments attachments;
    attachments.volumes.push_back(std::string("X=") + argv[2]);
    attachments.discover = false;
    std::string error;
    if (!VolumeAttach::Attach(attachments, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto window = desktoptest::Start();
    if (window == nullptr) return 1;
    window->resize(900, 560);
    if (!desktoptest::RunSearch(*window, QStringLiteral("X:"))) return 1;
    window->List()->selectionModel()->select(window->List()->model()->index(2, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    desktoptest::Settle(*window);
    window->grab().save(out + "/main-window-search.png");

    // Properties of a selected file, and the list's context menu.
    window->List()->selectionModel()->setCurrentIndex(window->List()->model()->index(2, 0), QItemSelectionModel::NoUpdate);
    window->ShowProperties(-1);
    if (auto* properties = window->findChild<QDialog*>(QStringLiteral("fileProperties"))) {
        QApplication::processEvents();
        properties->grab().save(out + "/properties-dialog.png");
        properties->close();
    }
    if (auto menu = window->ContextMenuFor(window->List())) {
        menu->adjustSize();
        menu->grab().save(out + "/list-context-menu.png");
    }
    // The preview of that file (its bytes begin inside a character: hex) and of the first (a text).
    for (const auto& [row, name] : {std::pair{2, "preview-dialog-hex"}, std::pair{0, "preview-dialog-text"}}) {
        window->List()->selectionModel()->select(window->List()->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window->ShowPreview();
        if (auto* preview = window->findChild<PreviewDialog*>()) {
            desktoptest::WaitFor([&] { return !preview->Reading(); });
            QApplication::processEvents();
            preview->grab().save(out + QStringLiteral("/%1.png").arg(QLatin1String(name)));
            delete preview;
        }
    }

    // File > Open Device... with the memory stick chosen.
    window->SetDeviceListing(&Computer);
    window->MenuAction(ResourceIds::kCmdOpenDevice)->trigger();
    desktoptest::Settle(*window);
    if (auto* devices = window->findChild<OpenDeviceDialog*>()) {
        desktoptest::WaitFor([&] { return !devices->Reading(); });
        for (QTreeWidgetItemIterator it(devices->List()); *it != nullptr; ++it) {
            if ((*it)->text(0) == QStringLiteral("/dev/sdb")) devices->List()->setCurrentItem(*it);
        }
        QApplication::processEvents();
        devices->Dialog()->grab().save(out + "/open-device-dialog.png");
        devices->Dialog()->reject();
        desktoptest::Settle(*window);
    }

    // A recovery of the first rows: the recover dialog as proposed, the progress dialog half-way
    // (every report slowed down), the results at the end.
    auto* list = window->List();
    list->selectionModel()->select(QItemSelection(list->model()->index(0, 0), list->model()->index(9, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QString destination = QDir::temp().filePath(QStringLiteral("kestrex-screenshots-recovered"));
    QDir(destination).removeRecursively();
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->grab().save(out + "/recover-dialog.png");
        DesktopResources::Control<QComboBox>(dialog, ResourceIds::kCtlDestination)->setEditText(destination);
        DesktopResources::Control<QRadioButton>(dialog, ResourceIds::kCtlRecreateFolders)->setChecked(true);
        DesktopResources::Control<QPushButton>(dialog, ResourceIds::kCtlOk)->click();
    });
    platform::messages_testing::SetPostDelay(60);
    window->Search()->Button(SearchDialog::kRecover)->click();
    desktoptest::WaitFor([&] { return window->Recovery()->Log().size() >= 4; });
    if (QDialog* progress = window->Recovery()->ProgressDialog()) {
        window->Recovery()->ShowProgressNow();  // what was noted, without waiting for the tick
        progress->grab().save(out + "/progress-dialog.png");
    }
    platform::messages_testing::SetPostDelay(0);
    desktoptest::WaitFor([&] {
        window->HandlePosted();
        return window->Recovery()->ResultsDialog() != nullptr;
    });
    if (QDialog* results = window->Recovery()->ResultsDialog()) {
        results->resize(640, results->height());
        QApplication::processEvents();
        results->grab().save(out + "/results-dialog.png");
        results->accept();
    }
    QDir(destination).removeRecursively();

    for (WORD id : desktoptest::kDialogTemplates) {
        QWidget* form = desktoptest::LoadForm(id, window.get());
        if (form == nullptr) {
            std::fprintf(stderr, "template %u is missing\n", id);
            return 1;
        }
        form->adjustSize();
        form->show();
        QApplication::processEvents();
        form->grab().save(out + QStringLiteral("/dialog-%1.png").arg(id));
        delete form;
    }
    return 0;
}
