/*
 * Shows the tree of locations and fills it from directory-service replies. HandleReply parses each
 * entry and hands it to InsertNode. InsertNode grows the node table by one record, places the item
 * in locale order and records it in items_. pending_ names the item whose children the next reply
 * fills: RequestChildren sets or clears it, and HandleReply consumes it. busy_ blocks clicks and
 * arrow keys.
 */
#include "ui/TreePane.h"

#include <QKeyEvent>
#include <cstring>
#include <QPainter>

#include "ui/DesktopResources.h"
#include "frontend/ShownText.h"
#include "resources/FendrelRes/ResourceIds.h"

using namespace ResourceIds;

namespace {
constexpr std::size_t kNodeBytes = 24;  // six 32-bit words
// This item data role holds the item's index in items_, which is also its record in the node
// table.
constexpr int kNodeRole = Qt::UserRole + 1;
// The order matters. InsertNode uses index 0 for the root and 1 for volumes, and Create builds the
// folder icon from 2 and 3.
const WORD kImageIds[TreePane::kImages] = {kIconComputer, kIconVolume, kIconFolder, kIconFolderOpen, kIconNetworkShare, kIconRecoveryBin};
}  // namespace

TreePane::TreePane(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSortingEnabled(false);
    setFrameShape(QFrame::StyledPanel);
}

TreePane::~TreePane() {
    if (nodes_ != 0) OrvAlloc::Heap().Free(nodes_);
}

bool TreePane::Create(HMODULE module) {
    images_.clear();
    for (WORD id : kImageIds) {
        const QIcon icon = DesktopResources::Icon(module, id);
        // Icons that fail to load are skipped and later ones shift down. Only a full set matches
        // kImageIds, which is why the size check comes after the watermark and cursor are taken.
        if (!icon.isNull()) images_.push_back(icon);
    }
    splitterCursor_ = DesktopResources::Cursor(module, kCursorSplitter);
    QPixmap mark = DesktopResources::Bitmap(module, kBitmapTreeWatermark, QSize(150, 200));
    if (!mark.isNull()) {
        // White parts of the drawing stay transparent.
        mark.setMask(mark.createMaskFromColor(Qt::white, Qt::MaskInColor));
        watermark_ = mark;
    }
    if (images_.size() != kImages) return false;
    // Folders show image 2, and image 3 while selected.
    folderIcon_ = QIcon();
    for (const QSize& size : images_[2].availableSizes()) {
        folderIcon_.addPixmap(images_[2].pixmap(size), QIcon::Normal);
        folderIcon_.addPixmap(images_[3].pixmap(size), QIcon::Selected);
    }
    return true;
}

QTreeWidgetItem* TreePane::InsertNode(QTreeWidgetItem* parent, bool hasChildren, const std::u16string& name) {
    // The node table grows by one record for every item ever inserted, (count + 1) records in all.
    const std::size_t bytes = (items_.size() + 2) * kNodeBytes;
    const OrvAlloc::HeapHandle grown = nodes_ == 0 ? OrvAlloc::Heap().Allocate(OrvAlloc::GHND, bytes)
                                                   : OrvAlloc::Heap().Reallocate(nodes_, bytes, OrvAlloc::GHND);
    // The third insert, with two items already present, asks for 96 bytes. On failure no item is
    // created, and items_ and live_ stay unchanged.
    if (grown == 0) return nullptr;
    nodes_ = grown;
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdU16String(ShownText::Escape(name)));  // a volume's label among them
    item->setData(0, kNodeRole, static_cast<qulonglong>(items_.size()));
    item->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (topLevelItemCount() == 0) {
        item->setIcon(0, images_.empty() ? QIcon() : images_[0]);
        addTopLevelItem(item);
    } else {
        QTreeWidgetItem* under = parent != nullptr ? parent : RootItem();
        // Direct children of the root get the volume picture and deeper items the folder icon;
        // without all six pictures they get none.
        const bool volume = under == RootItem();
        item->setIcon(0, images_.size() < kImages ? QIcon() : volume ? images_[1] : folderIcon_);
        int at = 0;
        while (at < under->childCount() && QString::localeAwareCompare(under->child(at)->text(0), item->text(0)) <= 0) ++at;
        under->insertChild(at, item);
    }
    {
        OrvAlloc::LockedBlock table(nodes_);
        // Zeroes the new item's record; if the block cannot be locked, the record is left as it
        // is.
        if (table) std::memset(table.bytes() + items_.size() * kNodeBytes, 0, kNodeBytes);
    }
    items_.push_back(item);
    ++live_;
    return item;
}

std::u16string TreePane::NodePath(QTreeWidgetItem* item) const {
    std::vector<std::u16string> names;
    for (QTreeWidgetItem* at = item; at != nullptr && at != RootItem(); at = at->parent()) {
        // Each shown (escaped) name is cut to 520 UTF-16 units. Root > C: > Docs gives "C:\Docs\".
        names.push_back(at->text(0).left(520).toStdU16String());
    }
    std::u16string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += *it + u"\\";
    return path;
}

void TreePane::HandleReply(std::span<const BYTE> nodeList) {
    const bool wasEmpty = topLevelItemCount() == 0;
    if (pending_ == nullptr && !wasEmpty) return;  // nobody asked for it
    // A tree holding only a childless root takes the entries under the root. An empty tree passes
    // pending_, and InsertNode makes the first entry the root.
    QTreeWidgetItem* parent = topLevelItemCount() == 1 && RootItem()->childCount() == 0 ? RootItem() : pending_;
    int inserted = 0;
    for (std::size_t at = 0; at + 4 <= nodeList.size();) {
        // An entry with flag 1 and name "C:" takes 4 + 2*2 + 2 = 10 bytes, so the next entry
        // starts 10 bytes on.
        const auto hasChildren = LoadLE<DWORD>(nodeList.data() + at);
        std::u16string name;
        std::size_t end = at + 4;
        for (; end + 2 <= nodeList.size(); end += 2) {
            const auto c = LoadLE<WCHAR>(nodeList.data() + end);
            if (c == 0) break;
            name += c;
        }
        // A last entry that is cut short ends parsing; the entries before it are kept.
        if (end + 2 > nodeList.size()) break;  // a name that does not end inside the reply
        if (InsertNode(parent, hasChildren != 0, name) != nullptr) ++inserted;
        at = end + 2;
    }
    if (wasEmpty && topLevelItemCount() == 1) {
        // The first reply made the root, so it is selected and its children requested at once.
        // RequestChildren clears pending_ again when the request cannot be sent.
        setCurrentItem(RootItem());
        pending_ = RootItem();
        RequestChildren(RootItem());
        return;
    }
    if (pending_ != nullptr) {
        if (inserted > 0) {
            pending_->setExpanded(true);
        } else {
            // A request that brought nothing loses its expand arrow.
            pending_->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        }
    } else if (RootItem() != nullptr) {
        RootItem()->setExpanded(true);
    }
    pending_ = nullptr;
}

bool TreePane::Send(UINT, QTreeWidgetItem*) {
    // No directory service answers in this program: the request channel has no receiver.
    return false;
}

bool TreePane::RequestChildren(QTreeWidgetItem* item) {
    // Send never succeeds, so pending_ is cleared; afterwards HandleReply accepts replies only
    // while the tree is empty.
    if (!Send(kRequestChildren, item)) {
        pending_ = nullptr;
        return false;
    }
    pending_ = topLevelItemCount() == 1 ? RootItem() : item;
    return true;
}

bool TreePane::OpenNode(QTreeWidgetItem* item) { return Send(kRequestOpen, item); }

void TreePane::SetBusy(bool busy) {
    busy_ = busy;
    viewport()->setCursor(busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

bool TreePane::AllowsCommand(UINT command, bool secondListOpen) const {
    QTreeWidgetItem* selected = currentItem();
    // This needs at least two nodes (the root and one more), a current item and no second list.
    // Recover also refuses the root.
    const bool usable = live_ >= 2 && selected != nullptr && !secondListOpen;
    return command == kCmdRecover ? usable && selected != RootItem() : usable;
}

void TreePane::paintEvent(QPaintEvent* event) {
    // The watermark goes under the items, in the bottom-right corner, where the window's colour
    // is not black.
    if (!watermark_.isNull() && viewport()->palette().color(QPalette::Base) != Qt::black) {
        QPainter painter(viewport());
        painter.setOpacity(0.35);
        const QSize size = watermark_.deviceIndependentSize().toSize();
        painter.drawPixmap(viewport()->width() - size.width(), viewport()->height() - size.height(), watermark_);
    }
    QTreeWidget::paintEvent(event);
}

void TreePane::mousePressEvent(QMouseEvent* event) {
    if (busy_) return;
    QTreeWidget::mousePressEvent(event);
}

void TreePane::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // While busy, only the four arrow keys are blocked; other keys go through.
    if (busy_ && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)) return;
    QTreeWidget::keyPressEvent(event);
}

void TreePane::focusInEvent(QFocusEvent* event) {
    // The base handler runs first, so listeners see the focus already changed.
    QTreeWidget::focusInEvent(event);
    emit activationChanged();
}

void TreePane::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    emit activationChanged();
}
