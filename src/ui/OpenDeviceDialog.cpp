/*
 * Builds the Open Device dialog from a loaded template and drives it. Create loads the dialog and
 * hands it to a QObject owned by that dialog; the constructor finds the controls, wires them and
 * calls Refresh. Refresh clears the list, shows the reading note and runs the listing function on
 * a pooled thread. When that read finishes, its watcher clears reading_ and passes the result to
 * Fill, which builds the disk-and-partition tree, sets the note and calls UpdateOpen. reading_ is
 * shared by Refresh, the Open handler and UpdateOpen, so while a read runs Open stays disabled and
 * a second Refresh does nothing.
 */
#include "ui/OpenDeviceDialog.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"

using platform::BlockDeviceRow;
using platform::DeviceAccess;

namespace {

// Each item's device path is kept under this role on the Device column, apart from its shown text;
// the Open handler and Fill's parent test read it back from there.
constexpr int kPathRole = Qt::UserRole;

// Column indexes in display order; Fill's loops run from kDevice up to kContents, so this order is
// relied on.
enum Column { kDevice, kSize, kModel, kContents };

QString Text(UINT id) { return DesktopResources::Resources().String(id); }

template <typename... Values>
QString Formatted(UINT id, Values... values) {
    return QString::fromStdU16String(DesktopResources::Formatted(DesktopResources::Resources().Text(id), values...));
}

// If either part is empty, the other is returned alone, and two empty parts give an empty string.
// A model "Disk X" with label "DATA" gives "Disk X (DATA)".
QString ModelOrLabel(const BlockDeviceRow& row) {
    const QString model = QString::fromStdString(row.model), label = QString::fromStdString(row.label);
    if (model.isEmpty() || label.isEmpty()) return model + label;
    return QStringLiteral("%1 (%2)").arg(model, label);
}

}  // namespace

// Returns nullptr, building nothing, when the template fails to load; WA_DeleteOnClose together
// with the dialog being this object's parent ties both lifetimes to the dialog's close.
OpenDeviceDialog* OpenDeviceDialog::Create(Listing listing, QWidget* parent) {
    QDialog* dialog = DesktopResources::LoadDialog(ResourceIds::kDlgOpenDevice, parent);
    if (dialog == nullptr) return nullptr;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return new OpenDeviceDialog(dialog, std::move(listing));
}

OpenDeviceDialog::OpenDeviceDialog(QDialog* dialog, Listing listing) : QObject(dialog), dialog_(dialog), listing_(std::move(listing)) {
    list_ = DesktopResources::Control<QTreeWidget>(dialog_, ResourceIds::kCtlDeviceList);
    note_ = DesktopResources::Control<QLabel>(dialog_, ResourceIds::kCtlDeviceNote);
    open_ = DesktopResources::Control<QPushButton>(dialog_, ResourceIds::kCtlOk);
    refresh_ = DesktopResources::Control<QPushButton>(dialog_, ResourceIds::kCtlRefreshDevices);
    auto* cancel = DesktopResources::Control<QPushButton>(dialog_, ResourceIds::kCtlCancel);
    // A missing control stops the constructor here, before any connection and before the first
    // Refresh.
    if (list_ == nullptr || note_ == nullptr || open_ == nullptr || refresh_ == nullptr || cancel == nullptr) return;
    list_->header()->setStretchLastSection(true);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &OpenDeviceDialog::UpdateOpen);
    // A double click opens only when Open is enabled, so it follows the button's rule: a row
    // selected and no read running.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (open_->isEnabled()) open_->click();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
        // Rechecks reading_ and the selection itself rather than relying on the button's enabled
        // state.
        if (reading_ || chosen.isEmpty()) return;
        // The path is copied out of the item before accept, so the emitted value does not depend
        // on the list after the dialog closes.
        const QString path = chosen.front()->data(kDevice, kPathRole).toString();
        dialog_->accept();
        emit this->chosen(path);
    });
    connect(cancel, &QPushButton::clicked, dialog_, &QDialog::reject);
    connect(refresh_, &QPushButton::clicked, this, &OpenDeviceDialog::Refresh);
    list_->setFocus();
    Refresh();
}

// Empty while the note is hidden, so text left from an earlier fill is not reported.
QString OpenDeviceDialog::Note() const { return note_ != nullptr && !note_->isHidden() ? note_->text() : QString(); }

void OpenDeviceDialog::Refresh() {
    // A read already running makes this a no-op; list_ is null when the constructor stopped early.
    if (reading_ || list_ == nullptr) return;
    reading_ = true;
    // Disabling the button with the focus would pass the focus on to Cancel: it goes to the list,
    // where the rows will be.
    if (refresh_->hasFocus()) list_->setFocus();
    refresh_->setEnabled(false);
    list_->clear();
    // reading_ is already set, so this disables Open until Fill runs.
    UpdateOpen();
    note_->setText(Text(ResourceIds::kStrDevicesReading));
    note_->show();
    // Opening each device and reading its first sectors may take a moment (a disk spinning up):
    // never on the interface thread. A dialog closed meanwhile drops the answer with the watcher.
    auto* watcher = new QFutureWatcher<platform::BlockDeviceListing>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        // deleteLater rather than delete, because the watcher is still emitting finished; result()
        // below is read before the deferred delete happens.
        watcher->deleteLater();
        reading_ = false;
        refresh_->setEnabled(true);
        Fill(watcher->result());
    });
    // The lambda captures a copy of listing_, so the pooled thread touches no member of this
    // object.
    watcher->setFuture(QtConcurrent::run([listing = listing_] { return listing(); }));
}

// Picks the base text from the access, and for a readable row from its file system. With an
// Unknown file system, a partition count of 0 or more gives the partitioned text, and a negative
// count gives the no-file-system text. An attached row then wraps that base text together with
// attachedAs in kStrDeviceAttached.
QString OpenDeviceDialog::ContentsText(const BlockDeviceRow& row) {
    QString contents;
    switch (row.access) {
        case DeviceAccess::NeedsPermission:
            contents = Text(ResourceIds::kStrDeviceNeedsPermission);
            break;
        case DeviceAccess::NotReadable:
            contents = Formatted(ResourceIds::kStrDeviceNotReadable, QString::fromStdString(row.why).toStdU16String().c_str());
            break;
        case DeviceAccess::Readable:
            switch (row.fileSystem) {
                case platform::FsKind::Ntfs: contents = QStringLiteral("NTFS"); break;
                case platform::FsKind::Fat: contents = QStringLiteral("FAT"); break;
                case platform::FsKind::ExFat: contents = QStringLiteral("exFAT"); break;
                case platform::FsKind::Unknown:
                    contents = row.partitions >= 0 ? Formatted(ResourceIds::kStrDevicePartitioned, row.partitions)
                                                   : Text(ResourceIds::kStrDeviceNoFileSystem);
                    break;
            }
            break;
    }
    if (!row.Attached()) return contents;
    return Formatted(ResourceIds::kStrDeviceAttached, contents.toStdU16String().c_str(),
                     QString::fromStdString(row.attachedAs).toStdU16String().c_str());
}

void OpenDeviceDialog::Fill(const platform::BlockDeviceListing& listing) {
    list_->clear();
    const QLocale locale = QLocale::system();
    QTreeWidgetItem* disk = nullptr;
    bool askable = false;
    for (const BlockDeviceRow& row : listing.rows) {
        const QString path = QString::fromStdString(row.path);
        // A partition sits under its disk, which comes right before its partitions.
        const bool underDisk = disk != nullptr && !row.disk.empty() && disk->data(kDevice, kPathRole).toString() == QString::fromStdString(row.disk);
        auto* item = underDisk ? new QTreeWidgetItem(disk) : new QTreeWidgetItem(list_);
        // Any row with partition 0 becomes the parent candidate for the rows after it.
        if (row.partition == 0) disk = item;
        item->setText(kDevice, path);
        item->setData(kDevice, kPathRole, path);
        // Size in bytes, shown with one decimal in the system locale's units.
        item->setText(kSize, locale.formattedDataSize(static_cast<qint64>(row.size), 1));
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kModel, ModelOrLabel(row));
        item->setText(kContents, ContentsText(row));
        item->setToolTip(kContents, item->text(kContents));
        // An attached device is shown greyed and cannot be chosen: attaching it again would attach
        // its volumes twice. Not disabled: a partition under it that is not attached stays choosable.
        if (row.Attached()) {
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            for (int c = kDevice; c <= kContents; ++c) item->setForeground(c, list_->palette().brush(QPalette::Disabled, QPalette::Text));
        }
        // Set when at least one row that is not attached needs permission.
        askable = askable || (row.access == DeviceAccess::NeedsPermission && !row.Attached());
    }
    list_->expandAll();
    // No row is chosen until the user chooses one, and the first Down chooses the first row: a
    // current row set when the list takes the focus would make Down move past it.
    list_->setCurrentIndex(QModelIndex());
    // Every column but Contents is sized to its text; Contents, the last, stretches (set in the
    // constructor).
    for (int c = kDevice; c < kContents; ++c) list_->resizeColumnToContents(c);
    QString note;
    // An empty listing shows the none-found text. Otherwise the helper note appears only when some
    // row is askable, and its wording follows helperInstalled. With neither, the note is hidden.
    if (listing.rows.empty()) {
        note = Text(ResourceIds::kStrDevicesNone);
    } else if (askable) {
        note = Text(listing.helperInstalled ? ResourceIds::kStrDeviceHelperAsks : ResourceIds::kStrDeviceHelperMissing);
    }
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    UpdateOpen();
}

// Attached rows cannot be selected, so they never enable Open.
void OpenDeviceDialog::UpdateOpen() {
    const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
    open_->setEnabled(!reading_ && !chosen.isEmpty());
}
