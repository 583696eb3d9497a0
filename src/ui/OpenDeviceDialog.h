// File > Open Device...: the computer's disks and their partitions (template 334), each with its
// size, model or label, and what it holds: its file system, "needs permission" (opened through
// polkit and the device helper, as the note under the list says), "not readable" with the
// system's reason, or the letters it is attached as (those rows are greyed: never attached
// twice). The list is read on a pooled thread when the dialog opens and on Refresh. Open (Enter,
// a double click) is greyed until a row is chosen; it closes the dialog and tells `chosen` the
// device's path, which the window attaches as it attaches an image. Esc cancels.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/sources/device_list.h"

class QDialog;
class QLabel;
class QPushButton;
class QTreeWidget;

class OpenDeviceDialog : public QObject {
    Q_OBJECT
public:
    // Where the rows come from: the host's devices, or a test's own.
    using Listing = std::function<platform::BlockDeviceListing()>;

    // The dialog over `listing`, reading it at once; deleted when closed, not shown yet (this
    // object is its child). nullptr when the template cannot be loaded.
    static OpenDeviceDialog* Create(Listing listing, QWidget* parent);

    QDialog* Dialog() const { return dialog_; }
    QTreeWidget* List() const { return list_; }
    QPushButton* OpenButton() const { return open_; }
    QPushButton* RefreshButton() const { return refresh_; }
    QString Note() const;
    bool Reading() const { return reading_; }
    // Reads the rows again (Refresh); nothing while a read runs.
    void Refresh();

    // The Contents column of a row.
    static QString ContentsText(const platform::BlockDeviceRow& row);

signals:
    void chosen(const QString& path);

private:
    OpenDeviceDialog(QDialog* dialog, Listing listing);
    void Fill(const platform::BlockDeviceListing& listing);
    void UpdateOpen();

    QDialog* dialog_;
    Listing listing_;
    QTreeWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* refresh_ = nullptr;
    bool reading_ = false;
};
