// The left pane: a tree of locations (a root item, the volumes under it, folders below), each
// item with the picture of its kind, filled from the directory service's replies. The node
// table is one handle-heap block of six 32-bit words per item ever inserted. The directory
// service is not part of this program: every request reports failure, so the tree stays empty.
#pragma once

#include <QPixmap>
#include <QTreeWidget>
#include <span>
#include <string>
#include <vector>

#include "engine/common/OrvAlloc.h"
#include "platform/win/resources.h"

class TreePane : public QTreeWidget {
    Q_OBJECT
public:
    // Requests to the directory service.
    static constexpr UINT kRequestChildren = 526;
    static constexpr UINT kRequestOpen = 517;
    static constexpr int kImages = 6;

    explicit TreePane(QWidget* parent);
    ~TreePane() override;
    // The pictures (this computer, a volume, a closed and an open folder, a network share, the
    // Recovery Bin), the watermark and the splitter cursor; false when fewer than six pictures
    // could be had.
    bool Create(HMODULE module);

    // One entry of a reply under `parent`: the first item of an empty tree is the root whatever
    // the parent; others go under the parent in sorted order. nullptr when the node table
    // cannot grow.
    QTreeWidgetItem* InsertNode(QTreeWidgetItem* parent, bool hasChildren, const std::u16string& name);
    // The names from below the root down to the item, each followed by "\"; the root gives none.
    std::u16string NodePath(QTreeWidgetItem* item) const;
    // A reply: entries of a 32-bit has-children flag and a NUL-terminated UTF-16 name.
    void HandleReply(std::span<const BYTE> nodeList);
    bool RequestChildren(QTreeWidgetItem* item);
    bool OpenNode(QTreeWidgetItem* item);

    int NodesEverInserted() const { return static_cast<int>(items_.size()); }
    int LiveNodes() const { return live_; }
    QTreeWidgetItem* RootItem() const { return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr; }

    // While busy, clicks and arrow keys are ignored and the busy cursor shows.
    void SetBusy(bool busy);
    // Whether Recover and Properties may be used now (the rule of the pane's activation).
    bool AllowsCommand(UINT command, bool secondListOpen) const;
    const QCursor& SplitterCursor() const { return splitterCursor_; }

signals:
    void activationChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool Send(UINT code, QTreeWidgetItem* item);

    std::vector<QIcon> images_;
    QIcon folderIcon_;
    QPixmap watermark_;
    QCursor splitterCursor_;
    OrvAlloc::HeapHandle nodes_ = 0;
    std::vector<QTreeWidgetItem*> items_;  // the node table's item words, by node index
    int live_ = 0;
    QTreeWidgetItem* pending_ = nullptr;   // the item the next reply fills
    bool busy_ = false;
};
