#include "ui/MainWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/common/Controller.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "frontend/ShownText.h"
#include "platform/host/desktop.h"
#include "platform/win/modules.h"
#include "platform/host/process.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "ui/AboutPage.h"
#include "ui/CutOffTips.h"
#include "ui/FileProperties.h"
#include "ui/FindDialog.h"
#include "ui/PreviewDialog.h"
#include "ui/Settings.h"
#include "resources/FendrelRes/ResourceIds.h"

using namespace ResourceIds;

namespace {

// Commands greyed in search mode; the same list is enabled again after it, but for those the
// Recovery Bin view keeps greyed.
constexpr UINT kSearchModeGreyed[] = {kCmdRecover,    kCmdProperties, kCmdPreview, kCmdEmptyBin,   kCmdReloadBin,  kCmdSearchMode,
                                      kCmdRefresh,    kCmdDeleteFromBin, kCmdFindInBin, kCmdShowAllUsers, kCmdLargeIcons,
                                      kCmdSmallIcons, kCmdDetails,    kCmdBinSettings, kCmdBinUsage,   kCmdPurgeOldFiles};
constexpr UINT kStayGreyed[] = {kCmdRecover, kCmdProperties, kCmdPreview, kCmdBinSettings, kCmdBinUsage, kCmdPurgeOldFiles};

// Items this program has nothing behind, greyed wherever they show, and why: the Recovery Bin
// service and its icon views are not part of it, and no properties page is built.
const char* UnavailableReason(UINT command) {
    switch (command) {
        case kCmdOpenBin:
        case kCmdReloadBin:
        case kCmdDeleteFromBin:
            return QT_TRANSLATE_NOOP("MainWindow", "Not available: this program has no Recovery Bin service");
        case kCmdLargeIcons:
        case kCmdSmallIcons:
        case kCmdDetails:
            return QT_TRANSLATE_NOOP("MainWindow", "Not available: the list has one view, its details");
        case kCmdProperties:
            return QT_TRANSLATE_NOOP("MainWindow", "Not available: properties are shown for the files a search lists");
        default:
            return nullptr;
    }
}

// Greys an item that has nothing behind it and says why where the item shows (its tip).
void GreyIfUnavailable(QAction* action, UINT command) {
    if (action == nullptr) return;
    const char* reason = UnavailableReason(command);
    if (reason == nullptr) return;
    action->setEnabled(false);
    action->setToolTip(QCoreApplication::translate("MainWindow", reason));
    action->setStatusTip(action->toolTip());
}

constexpr int kStripGap = 3;       // between the tree and the list, and under a caption strip
constexpr int kSearchGap = 4;      // under the search dialog
constexpr int kListRightGap = 2;   // at the list's right in the plain view

using DesktopResources::Formatted;

// The Administrators group in the token of the thread or else the process.
bool TokenHoldsAdministrators() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD needed = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    bool found = false;
    if (needed != 0 && GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed)) {
        const BYTE administrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
        const auto count = LoadLE<DWORD>(buffer.data());
        for (DWORD i = 0; i < count && !found; ++i) {
            SID_AND_ATTRIBUTES group{};
            std::memcpy(&group, buffer.data() + offsetof(TOKEN_GROUPS, Groups) + i * sizeof group, sizeof group);
            found = IsValidSid(group.Sid) && EqualSid(group.Sid, const_cast<BYTE*>(administrators));
        }
    }
    CloseHandle(token);
    return found;
}

// The four volume functions the engines bind by name, each once; false when one is missing.
bool BindVolumeFunctions() {
    const HMODULE kernel = LoadLibraryW(u"KERNEL32");
    if (kernel == nullptr) return false;
    bool bound = true;
    for (const char* name : {"FindFirstVolumeW", "FindNextVolumeW", "FindVolumeClose", "GetVolumeNameForVolumeMountPointW"}) {
        bound = bound && GetProcAddress(kernel, name) != nullptr;
    }
    FreeLibrary(kernel);
    return bound;
}

}  // namespace

MainWindow::StartModes MainWindow::ParseStartModes(const std::u16string& commandLine) {
    StartModes modes;
    const std::size_t mark = commandLine.find(u'?');
    if (mark == std::u16string::npos) return modes;
    const std::u16string argument = commandLine.substr(mark);
    if (argument == u"?PropertiesOnly") {
        modes.propertiesOnly = modes.pathMode = true;
    } else if (argument == u"?EmptyBinOnly") {
        modes.emptyBinOnly = true;
    } else {
        modes.pathMode = true;
    }
    return modes;
}

MainWindow::MainWindow(StartModes modes, const QPixmap& background, QWidget* parent)
    : QMainWindow(parent), modes_(modes), background_(background) {
    auto& resources = DesktopResources::Resources();
    pump_ = std::make_unique<ReportPump>(
        [this](UINT command, LPARAM, std::span<const BYTE> block) { Dispatch(command, block); },
        [this] {
            if (rowsChanged_) {
                rowsChanged_ = false;
                model_->RowsAppended();
                RefreshStatusPanes();
            }
        },
        this);
    captionProgram_ = resources.Text(kStrCaptionProgram);
    captionBin_ = resources.Text(kStrCaptionRecoveryBin);
    captionSearch_ = resources.Text(kStrCaptionSearch);
    setWindowTitle(QString::fromStdU16String(captionProgram_));
    setWindowIcon(DesktopResources::Icon(GetModuleHandleW(nullptr), kProgramIcon));
    resize(kWidth, kHeight);
    // The size and the maximised state of the last run.
    if (const auto placement = Settings::ReadWindowPlacement(); placement && !modes_.Any()) {
        resize(placement->width, placement->height);
        if (placement->maximised) setWindowState(windowState() | Qt::WindowMaximized);
    }

    mainMenu_ = LoadMenuW(resources.handle(), MAKEINTRESOURCEW(kMenuMain));
    DesktopResources::FillMenuBar(menuBar(), mainMenu_, menuActions_);
    for (auto& [command, action] : menuActions_) {
        connect(action, &QAction::triggered, this, [this, c = command] { Dispatch(c, {}); });
        GreyIfUnavailable(action, command);
    }
    // File > Recent Images, under Open Image...: the images opened before.
    if (QAction* open = MenuAction(kCmdOpenImage); open != nullptr && !open->associatedObjects().isEmpty()) {
        if (auto* file = qobject_cast<QMenu*>(open->associatedObjects().front())) {
            recentImages_ = new QMenu(tr("Recent I&mages"), file);
            const QList<QAction*> items = file->actions();
            const qsizetype at = items.indexOf(open);
            file->insertMenu(at + 1 < items.size() ? items[at + 1] : nullptr, recentImages_);
            FillRecentImages();
        }
    }
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) menu->setToolTipsVisible(true);
    // Help Topics needs the help file shipped with the program; without one it is greyed.
    if (QAction* help = MenuAction(kCmdHelpTopics); help != nullptr && HelpFile().isEmpty()) {
        help->setEnabled(false);
        help->setToolTip(tr("Not available: the help file (README.md) was not installed with the program"));
        help->setStatusTip(help->toolTip());
    }
    // The accelerator table: keys that act anywhere in the window.
    accelerators_ = LoadAcceleratorsW(resources.handle(), MAKEINTRESOURCEW(kAccelMain));
    const int count = CopyAcceleratorTableW(accelerators_, nullptr, 0);
    std::vector<ACCEL> keys(static_cast<std::size_t>(std::max(count, 0)));
    CopyAcceleratorTableW(accelerators_, keys.data(), count);
    for (const ACCEL& accel : keys) {
        auto* shortcut = new QShortcut(DesktopResources::KeySequenceOf(accel), this);
        connect(shortcut, &QShortcut::activated, this, [this, c = accel.cmd] {
            // As the menu would: a greyed item's key does nothing, and a key with an item acts
            // through it (a check mark toggles once).
            if (QAction* item = MenuAction(c)) {
                if (item->isEnabled()) item->trigger();
            } else {
                Dispatch(c, {});
            }
        });
    }
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(selectAll, &QShortcut::activated, this, [this] {
        if (!initialised_) return;
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            edit->selectAll();  // a text field keeps its own meaning of the key
        } else {
            SelectAllRows();
        }
    });

    recover_ = new RecoverCommand(this);
    work_ = new QWidget(this);
    work_->installEventFilter(this);
    setCentralWidget(work_);
    Controller::SetMainWindow(Window());
}

MainWindow::~MainWindow() {
    if (!closing_) ShutDown();  // destroyed without a close: the workers are stopped all the same
    // The panes outlive this part of the window while the widget base takes them down: they
    // must not call back into it.
    closing_ = true;
    QObject* handle = splitter_ != nullptr ? splitter_->handle(1) : nullptr;
    for (QObject* pane : {static_cast<QObject*>(work_), static_cast<QObject*>(tree_), static_cast<QObject*>(list_), handle}) {
        if (pane != nullptr) pane->removeEventFilter(this);
    }
    if (tree_ != nullptr) disconnect(tree_, nullptr, this, nullptr);
    if (list_ != nullptr) disconnect(list_->selectionModel(), nullptr, this, nullptr);
    if (splitter_ != nullptr) disconnect(splitter_, nullptr, this, nullptr);
    QWidget* work = work_;
    work_ = nullptr;
    tree_ = nullptr;
    list_ = nullptr;
    splitter_ = nullptr;
    delete work;
    if (Controller::MainWindow() == Window()) Controller::SetMainWindow(nullptr);
    for (HMENU menu : {mainMenu_, listMenu_, treeMenu_}) {
        if (menu != nullptr) DestroyMenu(menu);
    }
    if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
}

void MainWindow::Post(UINT command, LPARAM handle) {
    if (handle != 0) {
        PostMessageW(Window(), WM_COMMAND, command, handle);
        return;
    }
    QMetaObject::invokeMethod(this, [this, command] { Dispatch(command, {}); }, Qt::QueuedConnection);
}

void MainWindow::Start() { Post(kInitialise); }

QAction* MainWindow::MenuAction(UINT command) const {
    const auto it = menuActions_.find(command);
    return it != menuActions_.end() ? it->second : nullptr;
}

std::u16string MainWindow::ProgramTitle() const {
    WCHAR title[260];
    return LoadStringW(GetModuleHandleW(nullptr), kProgramStrTitle, title, 260) > 0 ? std::u16string(title) : u"Kestrex";
}

void MainWindow::setVisible(bool visible) {
    // In the three start modes the window is never shown, whoever asks.
    if (visible && modes_.Any()) return;
    QMainWindow::setVisible(visible);
}

// ---- Initialisation --------------------------------------------------------------------------

void MainWindow::BuildChildren() {
    auto& resources = DesktopResources::Resources();
    status_ = new StatusPanes(QString::fromStdU16String(resources.Text(kStrLocaleName)).compare(u"ja-JP", Qt::CaseInsensitive) == 0, this);
    setStatusBar(status_);
    status_->SetText(0, resources.String(kStrStateReady));

    // The work area: the search dialog (in search mode) over a splitter between the tree side
    // and the list side, each a caption strip over its pane.
    workLayout_ = new QVBoxLayout(work_);
    workLayout_->setContentsMargins(0, 0, 0, 0);
    workLayout_->setSpacing(kSearchGap);
    splitter_ = new QSplitter(Qt::Horizontal, work_);
    splitter_->setHandleWidth(kStripGap);
    splitter_->setChildrenCollapsible(false);
    workLayout_->addWidget(splitter_, 1);
    treeSide_ = new QWidget;
    listSide_ = new QWidget;
    splitter_->addWidget(treeSide_);
    splitter_->addWidget(listSide_);
    // Neither side sets a least width of its own: the split's limits are the window's.
    treeSide_->setMinimumWidth(1);
    listSide_->setMinimumWidth(1);
    splitter_->setStretchFactor(0, 0);  // the tree keeps its width when the window is resized
    splitter_->setStretchFactor(1, 1);
    auto* treeSideLayout = new QVBoxLayout(treeSide_);
    treeSideLayout->setContentsMargins(0, 0, 0, 0);
    treeSideLayout->setSpacing(kStripGap);
    listSideLayout_ = new QVBoxLayout(listSide_);
    listSideLayout_->setContentsMargins(0, 0, 0, 0);
    listSideLayout_->setSpacing(kStripGap);
    listRow_ = new QHBoxLayout;
    listRow_->setContentsMargins(0, 0, 0, 0);
    strip1_ = new CaptionStrip(resources.String(kStrStripVolumes), background_, treeSide_);
    strip2_ = new CaptionStrip(resources.String(kStrStripDeletedFiles), background_, listSide_);
    tree_ = new TreePane(treeSide_);
    treeSideLayout->addWidget(strip1_);
    treeSideLayout->addWidget(tree_, 1);
    QWidget* handle = splitter_->handle(1);
    handle->installEventFilter(this);
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int x) { SplitterMoved(x); });
    tree_->installEventFilter(this);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowContextMenu(tree_, tree_->mapToGlobal(at)); });
    connect(tree_, &TreePane::activationChanged, this, [this] {
        for (UINT command : {kCmdRecover, kCmdProperties}) {
            if (QAction* a = MenuAction(command)) a->setEnabled(tree_->AllowsCommand(command, findDialog_ != nullptr));
            GreyIfUnavailable(MenuAction(command), command);
        }
    });
    // The pane's placement, when one is stored; else a quarter of the width.
    int numbers[4] = {};
    int first = 0;
    treeWidth_ = Settings::ReadRectangle(Settings::kLeftPane, numbers, first) ? numbers[2] - numbers[0] : work_->width() / 4;

    // A table view: every row has the same height, so the view keeps nothing per row and asks
    // the model only for the rows on screen, however many there are.
    list_ = new QTableView(listSide_);
    listSideLayout_->addWidget(strip2_);
    listRow_->addWidget(list_);
    listSideLayout_->addLayout(listRow_, 1);
    model_ = new ResultsModel(list_);
    model_->SetFoundIcon(DesktopResources::Icon(resources.handle(), kIconFoundFile));
    list_->setModel(model_);
    list_->setItemDelegate(new CutOffTips(list_));
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->installEventFilter(this);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setSortIndicatorShown(true);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        ShowContextMenu(list_, list_->viewport()->mapToGlobal(at));
    });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (model_->columnCount() != ResultsModel::kSearchColumnCount) return;
        model_->SortBy(column);
        list_->horizontalHeader()->setSortIndicator(column, model_->Descending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        RefreshStatusPanes();
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) ShowProperties(index.row());
    });
    // The seven columns of the Recovery Bin view, with their saved or default widths.
    model_->SetColumns({resources.String(kStrColName), resources.String(kStrColOriginalFolder), resources.String(kStrColSize),
                        resources.String(kStrColDeleted), resources.String(kStrColDeletedBy), resources.String(kStrColOwner),
                        resources.String(kStrColType)});
    int widths[8] = {};
    if (!Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane)) {
        std::copy(Settings::kTwoPaneDefaultWidths.begin(), Settings::kTwoPaneDefaultWidths.end(), widths);
    }
    for (int c = 0; c < 7; ++c) list_->setColumnWidth(c, widths[c]);
    // Made while the window may already be on screen: children made then must be shown.
    for (QWidget* child : {static_cast<QWidget*>(splitter_), static_cast<QWidget*>(status_)}) child->show();
}

bool MainWindow::Initialise() {
    auto& resources = DesktopResources::Resources();
    busy_ = true;
    WCHAR name[262];
    DWORD size = 262;
    if (!GetComputerNameW(name, &size)) return false;
    computerName_ = name;
    administrator_ = TokenHoldsAdministrators();
    busy_ = false;
    if (QAction* a = MenuAction(kCmdRecover)) a->setEnabled(false);
    if (QAction* a = MenuAction(kCmdProperties)) a->setEnabled(false);
    if (QAction* a = MenuAction(kCmdPreview)) a->setEnabled(false);

    BuildChildren();
    tree_->Create(resources.handle());
    splitter_->handle(1)->setCursor(tree_->SplitterCursor());
    tree_->setFocus();
    LayOut();
    listMenu_ = LoadMenuW(resources.handle(), MAKEINTRESOURCEW(kMenuResultsContext));
    treeMenu_ = LoadMenuW(resources.handle(), MAKEINTRESOURCEW(kMenuVolumesContext));
    Post(kCmdSearchMode);

    WCHAR user[257];
    DWORD userSize = 257;
    if (GetUserNameW(user, &userSize)) userName_ = user;
    unsetCursor();
    Controller::StateOf(Controller::Engine::Ntfs) = ENGINE_IDLE;
    Controller::StateOf(Controller::Engine::Fat) = ENGINE_IDLE;
    Controller::StateOf(Controller::Engine::ExFat) = ENGINE_IDLE;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) && version.dwMajorVersion != 4 && !BindVolumeFunctions()) return false;
    for (UINT command : {kCmdBinSettings, kCmdBinUsage, kCmdPurgeOldFiles}) {
        if (QAction* a = MenuAction(command)) a->setEnabled(false);
    }
    initialised_ = true;
    return true;
}

void MainWindow::SetCaption(UINT format, const std::u16string& view) {
    setWindowTitle(QString::fromStdU16String(Formatted(DesktopResources::Resources().Text(format), view.c_str(), computerName_.c_str())));
}

// ---- Search mode -----------------------------------------------------------------------------

void MainWindow::SetSearchModeMenus(bool searchMode) {
    for (UINT command : kSearchModeGreyed) {
        if (QAction* a = MenuAction(command)) {
            const bool stays = std::find(std::begin(kStayGreyed), std::end(kStayGreyed), command) != std::end(kStayGreyed);
            a->setEnabled(!searchMode && !stays);
            GreyIfUnavailable(a, command);
        }
    }
}

void MainWindow::EnterSearchMode() {
    if (search_ != nullptr) {
        search_->Reveal();  // already in search mode: the search comes to the front, ready to type
        return;
    }
    if (Guarded() || findDialog_ != nullptr) return;
    if (!administrator_) {
        ShowStartHint();
        MessageBoxW(Window(), DesktopResources::Resources().Text(kStrSearchNeedsAdministrator).c_str(), ProgramTitle().c_str(), MB_ICONHAND | MB_TOPMOST);
        return;
    }
    if (savedTreeWidth_ == -1) {
        savedTreeWidth_ = treeWidth_;
        treeWidth_ = 0;
        strip1_->hide();
        search_ = SearchDialog::Create(this, work_);
        if (search_ == nullptr) {
            treeWidth_ = savedTreeWidth_;
            savedTreeWidth_ = -1;
            strip1_->show();
        } else {
            auto& resources = DesktopResources::Resources();
            search_->show();
            LayOut();
            search_->Reveal();  // the focus in Files named, ready to type
            ClearResults();
            model_->SetColumns({resources.String(kStrColName), resources.String(kStrColSize), resources.String(kStrColModified),
                                resources.String(kStrColFolder), resources.String(kStrColState)});
            // The state shows after the size, as kestrex-cli's table has it; the folder stays
            // last, taking the rest.
            list_->horizontalHeader()->moveSection(list_->horizontalHeader()->visualIndex(ResultsModel::kState), ResultsModel::kTime);
            // Wide enough for a typical name, a size, a date with its time, a folder, and a
            // state's picture and word.
            const QFontMetrics metrics(list_->font());
            const int sample = metrics.horizontalAdvance(ResultsModel::WidestTimeText());
            int widths[ResultsModel::kSearchColumnCount] = {220, metrics.horizontalAdvance(QStringLiteral("999,999KB")) + 24, sample + 24, 260,
                                                            metrics.horizontalAdvance(QStringLiteral("overwritten")) + 40};
            StoredSearchColumnWidths(widths);
            for (int c = 0; c < ResultsModel::kSearchColumnCount; ++c) list_->setColumnWidth(c, widths[c]);
            // Nothing attached: the empty list says how to give it a volume.
            if (platform::ListVolumes().empty()) {
                ShowListNote(tr("No volume is attached. Open a disk image with File > Open Image... (Ctrl+O), a disk or "
                                "partition of the computer with File > Open Device... (Ctrl+D), or start the program "
                                "with --volume X=IMAGE."));
            }
            SetSearchModeMenus(true);
            // File > Search (Ctrl+F) stays: it brings the search to the front whatever has the focus.
            if (QAction* again = MenuAction(kCmdSearchMode)) again->setEnabled(true);
            status_->Progress()->setValue(0);
            progressVisible_ = false;
            status_->ShowProgress(false);
        }
    }
    setWindowTitle(QString::fromStdU16String(captionSearch_));
}

bool MainWindow::StoredSearchColumnWidths(int (&widths)[ResultsModel::kSearchColumnCount]) {
    int stored[ResultsModel::kSearchColumnCount] = {};
    // A run before the state column kept four widths: those are taken, and the state column
    // keeps the width it is given.
    const bool five = Settings::ReadColumnWidths(stored, ResultsModel::kSearchColumnCount, Settings::ColumnList::SearchDlg);
    if (!five && !Settings::ReadColumnWidths(stored, ResultsModel::kSearchColumnCount - 1, Settings::ColumnList::SearchDlg)) return false;
    for (int c = 0; c < ResultsModel::kSearchColumnCount; ++c) {
        // A width of nothing (the old four read back from the cache) would hide the column.
        if (c != ResultsModel::kState || (five && stored[c] > 0)) widths[c] = stored[c];
    }
    return true;
}

void MainWindow::ClearResults() {
    ShowListNote(QString());
    model_->Clear();
    list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    RefreshStatusPanes();
}

void MainWindow::RecoverSelected() {
    if (search_ == nullptr) return;
    const std::vector<std::size_t> files = model_->FilesOf(list_->selectionModel()->selection());  // list order
    QPushButton* recover = search_->Button(SearchDialog::kRecover);
    if (recover != nullptr) recover->setEnabled(false);
    if (QAction* item = MenuAction(kCmdRecover)) item->setEnabled(false);
    if (!recover_->Run(model_->Files(), files, search_->SearchedEngine())) {
        RefreshStatusPanes();  // nothing started: Recover comes back for the selection
        return;
    }
    // While the files are written, nothing else may start and the window must not close.
    for (int control : {SearchDialog::kSearch, SearchDialog::kRecover, SearchDialog::kClose}) {
        if (QPushButton* b = search_->Button(control)) b->setEnabled(false);
    }
}

void MainWindow::CloseSearchDialogAndQuit() {
    close();
}

// ---- Layout ----------------------------------------------------------------------------------

int MainWindow::TreeWidth() const { return treeWidth_; }

void MainWindow::LayOut() {
    if (list_ == nullptr) return;
    if (search_ != nullptr) {
        // The search dialog across the top, the list under it at the window's full width.
        if (workLayout_->indexOf(search_) < 0) workLayout_->insertWidget(0, search_);
        treeSide_->hide();
    } else {
        if (savedTreeWidth_ != -1 && findDialog_ == nullptr) {  // the tree comes back to full width
            treeWidth_ = savedTreeWidth_;
            savedTreeWidth_ = -1;
        }
        treeSide_->setVisible(treeWidth_ > 0);
        strip1_->setVisible(treeWidth_ > 0);
        ApplySplit();
    }
    // The find dialog over the list's caption strip, at the list's width.
    if (findDialog_ != nullptr && listSideLayout_->indexOf(findDialog_) < 0) listSideLayout_->insertWidget(0, findDialog_);
    listRow_->setContentsMargins(0, 0, search_ == nullptr && findDialog_ == nullptr ? kListRightGap : 0, 0);
    status_->Split();
    status_->ShowProgress(progressVisible_ || searching_);
    KeepControlsWhole();
}

void MainWindow::KeepControlsWhole() {
    // The window cannot be made so small that a control is cut off: its least size is what the
    // search or find dialog, a few rows of the list and the status bar need whole.
    if (layout() != nullptr) layout()->activate();
    setMinimumSize(minimumSizeHint().expandedTo(QSize(kMinimumWidth, kMinimumHeight)));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    // A control's least size changed (a dialog shown or hidden, a text or a font): so does the window's.
    if (event->type() == QEvent::LayoutRequest && !closing_) KeepControlsWhole();
    return handled;
}

void MainWindow::ShowListNote(const QString& text) {
    if (listSideLayout_ == nullptr) return;
    if (listNote_ == nullptr) {
        if (text.isEmpty()) return;
        listNote_ = new QLabel(listSide_);
        listNote_->setObjectName(QStringLiteral("listNote"));
        listNote_->setWordWrap(true);
        listNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        listNote_->setMargin(4);
        listSideLayout_->insertWidget(listSideLayout_->indexOf(strip2_) + 1, listNote_);
    }
    listNote_->setText(text);
    listNote_->setVisible(!text.isEmpty());
}

void MainWindow::ShowStartHint() {
    if (startHint_ != nullptr || listSideLayout_ == nullptr) return;
    // Said in the window, where it stays: the start found no volume this user may read.
    startHint_ = new QLabel(tr("No volume to search. To search a disk image, open it with File > Open Image... "
                               "(Ctrl+O), or start the program with --volume X=IMAGE (for example: "
                               "kestrex --volume X=disk.img); to search one of the computer's disks or "
                               "partitions, open it with File > Open Device... (Ctrl+D)."),
                            listSide_);
    startHint_->setObjectName(QStringLiteral("startHint"));
    startHint_->setWordWrap(true);
    startHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    startHint_->setMargin(8);
    listSideLayout_->insertWidget(listSideLayout_->indexOf(strip2_) + 1, startHint_);
    startHint_->show();
    list_->setFocus();
    LayOut();
}

void MainWindow::ApplySplit() {
    if (splitter_ == nullptr || treeWidth_ <= 0) return;
    const int rest = std::max(splitter_->width() - treeWidth_ - splitter_->handleWidth(), 1);
    splitter_->setSizes({treeWidth_, rest});
}

bool MainWindow::SplitAt(int x) {
    // Measured from the main window's edges: more than 50 from the left, less than 100 from the right.
    const int left = 0, right = width();
    if (x <= left + 50 || x >= right - 100) return false;
    treeWidth_ = x;
    LayOut();
    return true;
}

void MainWindow::SplitterMoved(int x) {
    // A drag follows the same limits: a split outside them is not taken, the last one stays.
    if (x == treeWidth_) return;
    if (!SplitAt(x)) ApplySplit();
}

// ---- Status panes ----------------------------------------------------------------------------

std::u16string MainWindow::VolumeSizeText(LONGLONG bytes) {
    auto& resources = DesktopResources::Resources();
    if (bytes < 0 || bytes <= 1024) return Formatted(resources.Text(kStrSizeBytes), static_cast<int>(bytes));
    if (bytes > 1048576) return Formatted(resources.Text(kStrSizeMegabytes), static_cast<int>((bytes + 524288) / 1048576));
    return Formatted(resources.Text(kStrSizeKilobytes), static_cast<int>((bytes + 512) / 1024));
}

QString MainWindow::CountText(UINT format, qsizetype count) {
    return DesktopResources::Resources().String(format).replace(QStringLiteral("%d"), QLocale::system().toString(static_cast<qlonglong>(count)));
}

QString MainWindow::SelectedSizeText(ULONGLONG bytes) {
    constexpr ULONGLONG kMegabyte = 1024 * 1024, kGigabyte = kMegabyte * 1024;
    const QLocale locale = QLocale::system();
    const auto& resources = DesktopResources::Resources();
    if (bytes < kMegabyte) {
        const ULONGLONG kilobytes = bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
        return resources.String(kStrPaneSelectedSize).replace(QStringLiteral("%d"), locale.toString(kilobytes));
    }
    const bool giga = bytes >= kGigabyte;
    const double amount = static_cast<double>(bytes) / static_cast<double>(giga ? kGigabyte : kMegabyte);
    return resources.String(giga ? kStrPaneSelectedGigabytes : kStrPaneSelectedMegabytes)
        .replace(QStringLiteral("%s"), locale.toString(amount, 'f', giga ? 2 : 1));
}

void MainWindow::RefreshStatusPanes() {
    if (status_ == nullptr) return;
    // From the selection's ranges, not row by row: a selection of all rows is one range.
    const ResultsModel::Sums selected = model_->SumsOf(list_->selectionModel()->selection());
    if (selected.rows != 0) {
        status_->SetText(1, CountText(kStrPaneSelectedWhole, selected.rows)
                                .replace(QStringLiteral("%s"), QLocale::system().toString(static_cast<qlonglong>(selected.whole))));
        status_->SetText(2, SelectedSizeText(selected.bytes));
    } else {
        status_->SetText(1, CountText(kStrPaneFileCount, model_->rowCount()));
        status_->SetText(2, QString::fromStdU16String(VolumeSizeText(volumeSize_)));
    }
    // File > Recover and the two filters act on the list's rows in search mode: Recover on the
    // selected rows while no search or recovery runs, the filters on the current row.
    if (search_ != nullptr) {
        const bool idle = !recover_->Busy() && !search_->SearchRunning();
        if (QAction* a = MenuAction(kCmdRecover)) a->setEnabled(selected.rows != 0 && idle);
        const bool current = list_->currentIndex().isValid() || selected.rows != 0;
        for (UINT command : {kCmdTypeFilter, kCmdNameFilter}) {
            if (QAction* a = MenuAction(command)) a->setEnabled(current && model_->rowCount() > 0);
        }
        // Properties: of the current row, or the first selected one, at any time.
        if (QAction* a = MenuAction(kCmdProperties)) {
            a->setEnabled(selected.rows != 0);
            a->setToolTip(QString());
            a->setStatusTip(QString());
        }
        // Preview: of one file, at any time (a search or recovery running is said in the dialog).
        if (QAction* a = MenuAction(kCmdPreview)) a->setEnabled(selected.rows == 1);
    }
    // Recover may be used once rows are selected and no search runs.
    if (search_ != nullptr) {
        QPushButton* recover = search_->Button(SearchDialog::kRecover);
        QPushButton* stop = search_->Button(SearchDialog::kStop);
        if (recover != nullptr && stop != nullptr && !stop->isEnabled() && selected.rows != 0 && !recover_->Busy() &&
            !search_->SearchRunning()) {
            recover->setEnabled(true);
        }
    }
}

void MainWindow::SelectAllRows() {
    list_->selectAll();
    for (UINT command : {kCmdRecover, kCmdProperties}) {
        if (QAction* a = MenuAction(command)) a->setEnabled(true);
        GreyIfUnavailable(MenuAction(command), command);
    }
    list_->setFocus();
    RefreshStatusPanes();
}

// ---- Dispatcher ------------------------------------------------------------------------------

bool MainWindow::Guarded() const { return search_ != nullptr || busy_; }

void MainWindow::SetBusy(bool busy) {
    busy_ = busy;
    if (busy) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
    if (tree_ != nullptr) tree_->SetBusy(busy);
    if (splitter_ != nullptr) splitter_->handle(1)->setCursor(busy ? QCursor(Qt::WaitCursor) : tree_->SplitterCursor());
}

void MainWindow::Dispatch(UINT command, std::span<const BYTE> block) {
    if (closing_) return;
    if (!initialised_ && command != kInitialise && command != kCmdExit) return;  // no panes yet
    auto& resources = DesktopResources::Resources();
    if (command >= kCmdAboutKestrex && command <= kCmdTips) {
        if (QDialog* page = AboutPage::Create(AboutPage::kTemplates[command - kCmdAboutKestrex], this)) {
            page->setAttribute(Qt::WA_DeleteOnClose);
            page->open();
        }
        return;
    }
    switch (command) {
        case kInitialise:
            if (!initialised_ && !Initialise()) break;  // what was made stays; the window stays open
            SetCaption(kStrCaptionViewOnComputer, captionBin_);
            break;
        case kCmdSearchMode:
            EnterSearchMode();
            break;
        case kCmdExit:
            close();
            break;
        case kCmdEmptyBin:
            if (Guarded()) break;
            if (MessageBoxW(Window(), resources.Text(kStrEmptyBinQuestion).c_str(), resources.Text(kStrEmptyBinTitle).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
                // No Recovery Bin service answers here: nothing is emptied.
                SetBusy(false);
                status_->SetText(0, resources.String(kStrStateDone));
            }
            break;
        case kCmdReloadBin:
        case kCmdOpenBin:
            break;  // the Recovery Bin service is not part of this program: both items are greyed
        case kCmdTypeFilter:
        case kCmdNameFilter:
            ShowOnlyLikeCurrent(command == kCmdTypeFilter);
            break;
        case kCmdRecover:
            if (search_ != nullptr && !recover_->Busy() && !search_->SearchRunning()) RecoverSelected();
            break;
        case kCmdRefresh:
            if (Guarded() || findDialog_ != nullptr) break;
            SetBusy(true);
            if (tree_->currentItem() == nullptr && tree_->RootItem() != nullptr) tree_->setCurrentItem(tree_->RootItem());
            if (!tree_->RequestChildren(tree_->currentItem())) SetBusy(false);
            break;
        case kCmdHelpTopics:
            OpenHelp();
            break;
        case kCmdCredits:
            // The credits are those of the about page: who made the program, its version, links.
            if (QDialog* page = AboutPage::Create(kDlgAboutKestrex, this)) {
                page->setAttribute(Qt::WA_DeleteOnClose);
                page->open();
            }
            break;
        case kCmdFindInBin:
            if (Guarded() || findDialog_ != nullptr) break;
            if (auto* find = FindDialog::Create(this, listSide_)) {
                findDialog_ = find;
                connect(find, &FindDialog::closed, this, [this, find] {
                    find->hide();
                    find->deleteLater();
                    if (findDialog_ == find) findDialog_ = nullptr;
                    SetCaption(kStrCaptionViewOnComputer, captionBin_);
                    LayOut();
                    strip2_->update();
                });
                SetCaption(kStrCaptionViewOnComputer, captionBin_);
                find->show();
                find->setFocus();
                LayOut();
            }
            break;
        case kCmdReloadVolumes:
            if (tree_->currentItem() != nullptr && tree_->currentItem()->parent() == tree_->RootItem()) ClearResults();
            break;
        case kCmdShowAllUsers:
            showAllUsersOff_ = !showAllUsersOff_;
            if (QAction* a = MenuAction(kCmdShowAllUsers)) {
                a->setCheckable(true);
                a->setChecked(!showAllUsersOff_);  // checked exactly while the option flag is clear
            }
            break;
        case kRefreshStatus:
            RefreshStatusPanes();
            break;
        case kCmdProperties:
            if (search_ != nullptr) ShowProperties(-1);
            break;
        case kCmdOpenImage:
            ChooseImage();
            break;
        case kCmdOpenDevice:
            ChooseDevice();
            break;
        case kCmdPreview:
            if (search_ != nullptr) ShowPreview();
            break;
        case kCmdCopyFullPath:
            CopyFullPaths();
            break;
        case kCmdSelectAll:
            if (search_ != nullptr) SelectAllRows();
            break;
        case ENG_FILE_FOUND:
            if (search_ != nullptr && !search_->Keeps(block)) break;
            if (model_->Add(block)) rowsChanged_ = true;  // a damaged or vanished report changes nothing
            break;
        case ENG_SEARCH_STARTED:
            status_->SetText(0, resources.String(kStrStateSearching));
            status_->SetText(3, QString());
            if (search_ != nullptr) search_->ButtonsStarted();
            searching_ = true;
            status_->ShowProgress(true);
            break;
        case ENG_SEARCH_PROGRESS:
            if (const auto progress = DecodeProgress(block.data(), block.size())) {
                const int percent = static_cast<int>(std::min<DWORD>(progress->percent, 100));
                status_->SetText(3, QString::fromStdU16String(Formatted(u"%d%%", percent)));
                status_->Progress()->setValue(percent);
            }
            break;
        case ENG_SEARCH_DONE:
            // The rows of this slice are shown before the end is: where the focus goes and what
            // Recover may do depend on them.
            if (rowsChanged_) {
                rowsChanged_ = false;
                model_->RowsAppended();
            }
            // A search cut short says so: its list is not all there is.
            status_->SetText(0, resources.String(search_ != nullptr && search_->StopAsked() ? kStrStateStopped : kStrStateDone));
            // Nothing found below a volume's root: the folder may not be there at all, which the
            // engines cannot tell; the window says where nothing was found.
            if (search_ != nullptr && !search_->StopAsked() && model_->Files().Count() == 0 && !search_->NothingFoundText().isEmpty()) {
                ShowListNote(search_->NothingFoundText());
            }
            status_->SetText(3, QString());
            status_->Progress()->setValue(0);
            progressVisible_ = false;
            searching_ = false;
            status_->ShowProgress(false);  // the panes it covers show the list's count again
            if (search_ != nullptr) search_->ButtonsIdle();
            RefreshStatusPanes();  // Recover for a selection made while the search ran
            break;
        case ENG_RECOVER_STARTED:
            recover_->Started();
            break;
        case ENG_RECOVER_PROGRESS:
            if (const auto progress = DecodeRecoverProgress(block.data(), block.size())) recover_->Progress(progress->percent, progress->text);
            break;
        case ENG_FILE_RESULT:
            if (const auto result = DecodeFileResult(block.data(), block.size())) recover_->Result(result->resultCode, result->oldName, result->newName, result->reason);
            break;
        case ENG_RECOVER_DONE:
            recover_->Done();
            RefreshStatusPanes();
            if (search_ != nullptr) {
                if (QPushButton* stop = search_->Button(SearchDialog::kStop)) stop->setEnabled(false);
                if (QPushButton* closeButton = search_->Button(SearchDialog::kClose)) closeButton->setEnabled(true);
                if (QPushButton* searchButton = search_->Button(SearchDialog::kSearch)) searchButton->setEnabled(true);
            }
            break;
        case ENG_RECOVER_SUCCEEDED:
            recover_->Succeeded();
            break;
        case ENG_MESSAGE_BOX:
            if (const auto request = DecodeMessageBox(block.data(), block.size())) ShowEngineBox(*request);
            break;
        default:
            break;
    }
}

// ---- Engine message boxes --------------------------------------------------------------------

void MainWindow::ShowEngineBox(const MessageBoxRequest& request) {
    const LONG slot = request.OnceSlot;
    const bool guarded = slot >= 0 && slot < 10;
    if (guarded && slotBusy_[static_cast<std::size_t>(slot)]) return;  // that box is showing: dropped
    if (openBox_ != nullptr) {
        // One box at a time; the others wait their turn, a bounded number of them.
        constexpr std::size_t kMaxWaiting = 16;
        if (waitingBoxes_.size() >= kMaxWaiting) return;
        waitingBoxes_.push_back(request);
        if (guarded) slotBusy_[static_cast<std::size_t>(slot)] = true;
        return;
    }
    if (guarded) slotBusy_[static_cast<std::size_t>(slot)] = true;
    auto* box = new QMessageBox(DesktopResources::MessageBoxIcon(request.Style), QString::fromStdU16String(std::u16string(request.Caption)),
                                QString::fromStdU16String(ShownText::EscapeLines(request.Text)), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    openBox_ = box;
    openSlot_ = guarded ? slot : -1;
    ++boxesShown_;
    connect(box, &QMessageBox::finished, this, [this] {
        if (openSlot_ >= 0) slotBusy_[static_cast<std::size_t>(openSlot_)] = false;
        openBox_ = nullptr;
        openSlot_ = -1;
        ShowNextBox();
    });
    box->open();
}

void MainWindow::ShowNextBox() {
    if (waitingBoxes_.empty()) return;
    const MessageBoxRequest next = waitingBoxes_.front();
    waitingBoxes_.pop_front();
    if (next.OnceSlot >= 0 && next.OnceSlot < 10) slotBusy_[static_cast<std::size_t>(next.OnceSlot)] = false;
    ShowEngineBox(next);
}

// ---- Context menus, keys, help ---------------------------------------------------------------

std::unique_ptr<QMenu> MainWindow::ContextMenuFor(QWidget* pane) {
    auto menu = std::make_unique<QMenu>(this);
    DesktopResources::CommandActions actions;
    if (pane == list_) {
        const qsizetype selected = model_->SumsOf(list_->selectionModel()->selection()).rows;
        if (selected == 0 || listMenu_ == nullptr) return nullptr;
        DesktopResources::FillMenu(menu.get(), GetSubMenu(listMenu_, 0), actions);
        const QList<QAction*> items = menu->actions();
        for (QAction* item : items) {
            const UINT command = DesktopResources::CommandOf(item);
            if (command == kCmdNameFilter || command == kCmdPreview) item->setEnabled(selected == 1);
        }
        // Recover as File > Recover: not while a search or a recovery runs.
        if (!items.isEmpty() && (recover_->Busy() || (search_ != nullptr && search_->SearchRunning()))) items[0]->setEnabled(false);
    } else if (pane == tree_) {
        QTreeWidgetItem* item = tree_->currentItem();
        if (findDialog_ != nullptr || item == nullptr || treeMenu_ == nullptr) return nullptr;
        DesktopResources::FillMenu(menu.get(), GetSubMenu(treeMenu_, 0), actions);
        const QList<QAction*> items = menu->actions();
        const auto setAt = [&](int position, bool enabled) {
            if (position < items.size()) items[position]->setEnabled(enabled);
        };
        if (item == tree_->RootItem()) {
            setAt(0, false), setAt(2, false), setAt(3, false);
        } else if (item->parent() != tree_->RootItem()) {
            setAt(0, true), setAt(2, true), setAt(3, false);
        } else {
            setAt(2, false);
        }
    } else {
        return nullptr;
    }
    menu->setToolTipsVisible(true);
    for (QAction* action : menu->actions()) {
        if (const UINT command = DesktopResources::CommandOf(action); command != 0) {
            connect(action, &QAction::triggered, this, [this, command] { Post(command); });
            // The found files of a search have their properties; nothing else here does.
            if (command != kCmdProperties || pane != list_ || search_ == nullptr) GreyIfUnavailable(action, command);
        }
    }
    return menu;
}

void MainWindow::ShowContextMenu(QWidget* pane, const QPoint& global) {
    // In search mode the list's menu is the one there is: the tree is hidden.
    if (busy_ || (search_ != nullptr && pane != list_)) return;
    if (auto menu = ContextMenuFor(pane)) menu->exec(global);
}

namespace {

// The recent images as the settings store's recent lists see them.
class RecentImageList : public RecentListBox {
public:
    QStringList items;
    int Count() const override { return static_cast<int>(items.size()); }
    std::u16string ItemText(int index) const override { return items[index].toStdU16String(); }
    void InsertItem(int index, const std::u16string& text) override { items.insert(index, QString::fromStdU16String(text)); }
    void RemoveItem(int index) override { items.removeAt(index); }
    std::u16string EditText() const override { return edit.toStdU16String(); }
    void SetEditText(const std::u16string& text) override { edit = QString::fromStdU16String(text); }

private:
    QString edit;
};

constexpr const char16_t* kRecentCount = u"NumImage";
constexpr const char16_t* kRecentBase = u"Image";

}  // namespace

QStringList MainWindow::RecentImages() {
    RecentImageList list;
    Settings::LoadRecentList(list, Settings::kRecentImages, kRecentCount, kRecentBase, Settings::kMaxRecentImages);
    return list.items;
}

void MainWindow::FillRecentImages() {
    if (recentImages_ == nullptr) return;
    recentImages_->clear();
    const QStringList images = RecentImages();
    for (const QString& image : images) {
        QAction* item = recentImages_->addAction(image);
        connect(item, &QAction::triggered, this, [this, image] { OpenImage(image); });
    }
    recentImages_->setEnabled(!images.isEmpty());
}

void MainWindow::ChooseImage() {
    if (opening_ || closing_) return;
    auto* dialog = new QFileDialog(this, tr("Open Image"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("openImage"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({tr("Disk and volume images (*.img *.dd *.raw *.bin *.ima *.vhd *.001)"), tr("All files (*)")});
    if (const QStringList recent = RecentImages(); !recent.isEmpty()) dialog->setDirectory(QFileInfo(recent.front()).absolutePath());
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) { OpenImage(file); });
    dialog->open();
}

void MainWindow::ChooseDevice() {
    if (opening_ || closing_) return;
    OpenDeviceDialog* devices = OpenDeviceDialog::Create(deviceListing_, this);
    if (devices == nullptr) return;
    connect(devices, &OpenDeviceDialog::chosen, this, [this](const QString& path) { OpenDevice(path); });
    devices->Dialog()->open();
}

void MainWindow::OpenImage(const QString& path, std::function<void(int)> opened) { AttachSource(path, true, std::move(opened)); }

void MainWindow::OpenDevice(const QString& path, std::function<void(int)> opened) { AttachSource(path, false, std::move(opened)); }

void MainWindow::SetOpenCommandsEnabled(bool enabled) {
    for (UINT command : {kCmdOpenImage, kCmdOpenDevice}) {
        if (QAction* open = MenuAction(command)) open->setEnabled(enabled);
    }
}

void MainWindow::AttachSource(const QString& path, bool image, std::function<void(int)> opened) {
    if (opening_ || closing_ || path.isEmpty()) {
        if (opened) opened(0);
        return;
    }
    opening_ = true;
    SetOpenCommandsEnabled(false);
    if (recentImages_ != nullptr) recentImages_->setEnabled(false);
    status_->SetText(0, tr("Opening %1...").arg(QFileInfo(path).fileName()));
    struct Outcome {
        int attached = 0;
        std::string error;
        std::vector<platform::VolumeInfo> before, after;
    };
    // Reading the image's partition table and boot sectors may take a moment on a slow disk, and
    // a device this user may not read waits for polkit's answer: never on the interface thread.
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path, image, opened = std::move(opened)] {
        watcher->deleteLater();
        const Outcome outcome = watcher->result();
        opening_ = false;
        SetOpenCommandsEnabled(true);
        if (closing_) return;
        status_->SetText(0, DesktopResources::Resources().String(kStrStateReady));
        if (outcome.attached == 0) {
            FillRecentImages();
            const std::u16string text = tr("%1 cannot be opened: %2").arg(path, QString::fromStdString(outcome.error)).toStdU16String();
            MessageBoxW(Window(), text.c_str(), ProgramTitle().c_str(), MB_ICONEXCLAMATION);
            if (opened) opened(0);
            return;
        }
        if (image) {
            RecentImageList recent;
            Settings::LoadRecentList(recent, Settings::kRecentImages, kRecentCount, kRecentBase, Settings::kMaxRecentImages);
            Settings::AddRecentEntry(recent, QFileInfo(path).absoluteFilePath().toStdU16String(), Settings::kMaxRecentImages);
            Settings::SaveRecentList(recent, Settings::kRecentImages, kRecentCount, kRecentBase, Settings::kMaxRecentImages);
        }
        FillRecentImages();
        // The first volume the image brought.
        QString first;
        for (const platform::VolumeInfo& volume : outcome.after) {
            const bool old = std::any_of(outcome.before.begin(), outcome.before.end(),
                                         [&](const platform::VolumeInfo& b) { return b.letter == volume.letter && b.guidPath == volume.guidPath; });
            if (!old && volume.letter != 0) {
                first = QString(QChar(volume.letter)) + u':';
                break;
            }
        }
        // With a volume to read the search may be entered now; the hints have done their work.
        administrator_ = TokenHoldsAdministrators();
        ShowListNote(QString());
        if (startHint_ != nullptr) {
            startHint_->hide();
            startHint_->deleteLater();
            startHint_ = nullptr;
        }
        if (search_ == nullptr && findDialog_ == nullptr && !busy_) EnterSearchMode();
        if (search_ == nullptr && findDialog_ == nullptr && !busy_) Dispatch(kCmdRefresh, {});  // the tree shows them
        if (search_ != nullptr && !first.isEmpty()) {
            if (QComboBox* lookIn = search_->Combo(SearchDialog::kFolder)) lookIn->setEditText(first);
        }
        if (opened) opened(outcome.attached);
    });
    watcher->setFuture(QtConcurrent::run([file = QFileInfo(path).absoluteFilePath().toStdString()] {
        Outcome outcome;
        outcome.before = platform::ListVolumes();
        outcome.attached = platform::AttachImage(file, &outcome.error);
        outcome.after = platform::ListVolumes();
        return outcome;
    }));
}

QString MainWindow::FullPathsOf(const std::vector<std::size_t>& files) const {
    QStringList lines;
    const FoundFiles& found = model_->Files();
    for (std::size_t file : files) {
        // As the list shows it: escaped, so that no name carries a line break or a control
        // into what it is pasted into.
        const ResultRows::NameParts parts = ResultRows::SplitFullName(found.FullName(file), found.Header(file));
        lines << QString::fromStdU16String(ShownText::Escape(parts.folder) + ShownText::Escape(parts.name));
    }
    return lines.join(u'\n');
}

bool MainWindow::CopyFullPaths() {
    if (search_ == nullptr) return false;
    const std::vector<std::size_t> files = model_->FilesOf(list_->selectionModel()->selection());  // list order
    if (files.empty()) return false;
    QApplication::clipboard()->setText(FullPathsOf(files));
    return true;
}

void MainWindow::ShowProperties(int row) {
    if (search_ == nullptr || model_->rowCount() == 0) return;
    if (row < 0) {
        // The current row when it is selected, else the first selected one.
        const QModelIndex current = list_->currentIndex();
        if (current.isValid() && list_->selectionModel()->isRowSelected(current.row())) {
            row = current.row();
        } else if (const QModelIndexList rows = list_->selectionModel()->selectedRows(); !rows.isEmpty()) {
            row = std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })->row();
        } else {
            return;
        }
    }
    if (row >= model_->rowCount()) return;
    QDialog* page = FileProperties::Create(model_->Files(), model_->FileAt(row), search_->SearchedEngine(), this);
    page->open();
}

void MainWindow::ShowPreview() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.front().row() >= model_->rowCount()) return;
    if (QDialog* preview = PreviewDialog::Create(model_->Files(), model_->FileAt(rows.front().row()), search_->SearchedEngine(), this)) {
        preview->open();
    }
}

QString MainWindow::HelpFile() { return AboutPage::HelpFile(); }

bool MainWindow::OpenHelp() {
    // The program's help is its README, shipped beside it; the desktop opens it in the viewer
    // the user chose for such files.
    const QString file = HelpFile();
    if (file.isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void MainWindow::ShowOnlyLikeCurrent(bool sameType) {
    if (search_ == nullptr || model_->rowCount() == 0) return;
    QModelIndex current = list_->currentIndex();
    if (!current.isValid()) {
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        current = rows.front();
    }
    const FoundFiles& files = model_->Files();
    const auto nameOf = [&files](std::size_t file) {
        return QString::fromStdU16String(std::u16string(ResultRows::SplitFullName(files.FullName(file), files.Header(file)).name));
    };
    // A type is what follows the name's last "."; a name without one has no type, and is shown
    // with the other names without one.
    const auto typeOf = [](const QString& name) {
        const qsizetype dot = name.lastIndexOf(u'.');
        return dot < 0 ? QString() : name.mid(dot + 1);
    };
    const QString name = nameOf(model_->FileAt(current.row()));
    const QString wanted = sameType ? typeOf(name) : name;
    const bool noType = sameType && name.lastIndexOf(u'.') < 0;
    model_->ShowOnly([=](std::size_t file) {
        const QString other = nameOf(file);
        if (!sameType) return other.compare(wanted, Qt::CaseInsensitive) == 0;
        if (noType) return other.lastIndexOf(u'.') < 0;
        return other.lastIndexOf(u'.') >= 0 && typeOf(other).compare(wanted, Qt::CaseInsensitive) == 0;
    });
    if (model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
    RefreshStatusPanes();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ShiftModifier) != 0) Post(kRefreshStatus);
    QMainWindow::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (work_ == nullptr) return false;
    // The splitter's handle: a drag is noted so that Esc can put the split back; while the
    // window is busy the handle takes no press.
    if (splitter_ != nullptr && watched == splitter_->handle(1)) {
        const bool press = event->type() == QEvent::MouseButtonPress, release = event->type() == QEvent::MouseButtonRelease;
        if ((press || release) && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (press && busy_) return true;
            dragging_ = press;
            if (press) dragStartWidth_ = treeWidth_;
        }
        return false;
    }
    // The tree keeps its width, whatever the window's: the list side takes the rest.
    if (watched == work_ && event->type() == QEvent::Resize) {
        ApplySplit();
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && dragging_) {
            // Esc ends the drag and puts the split back where it began.
            QWidget* handle = splitter_->handle(1);
            const QPointF at = handle->mapFromGlobal(QCursor::pos());
            QMouseEvent release(QEvent::MouseButtonRelease, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
            QApplication::sendEvent(handle, &release);
            dragging_ = false;
            treeWidth_ = dragStartWidth_;
            LayOut();
            return true;
        }
        if (watched == tree_ && key->key() == Qt::Key_Tab) {
            list_->setFocus();
            if (!list_->selectionModel()->hasSelection() && model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0, 0));
            return true;
        }
        if (watched == list_ && key->key() == Qt::Key_End && (key->modifiers() & Qt::ShiftModifier) != 0) {
            Post(kRefreshStatus);
        }
        // Shift+F10 in the list: its context menu, under the current row (the Menu key comes
        // as a context-menu event of its own).
        if (watched == list_ && key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            const QRect row = list_->visualRect(list_->currentIndex());
            const QPoint at = row.isValid() && list_->viewport()->rect().intersects(row) ? row.bottomLeft() : QPoint(0, 0);
            ShowContextMenu(list_, list_->viewport()->mapToGlobal(at));
            return true;
        }
        // Ctrl+C in the list: the full paths of the selected rows, not the current cell's text.
        if (watched == list_ && key->matches(QKeySequence::Copy) && CopyFullPaths()) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Shutdown --------------------------------------------------------------------------------

void MainWindow::ShutDown() {
    closing_ = true;
    SetBusy(true);
    // A search or recovery still running is stopped and waited for; the engines' buffers are
    // released.
    recover_->StopAndWait();
    // The window's size and maximised state for the next run (never shown in a start mode).
    if (!modes_.Any() && initialised_) {
        const QSize normal = isMaximized() && normalGeometry().isValid() ? normalGeometry().size() : size();
        Settings::WriteWindowPlacement({normal.width(), normal.height(), isMaximized()});
    }
    if (search_ != nullptr && model_->columnCount() == ResultsModel::kSearchColumnCount) {
        // The search list's widths are kept for the next time, in the model's column order.
        int widths[ResultsModel::kSearchColumnCount];
        for (int c = 0; c < ResultsModel::kSearchColumnCount; ++c) widths[c] = list_->columnWidth(c);
        Settings::WriteColumnWidths(widths, ResultsModel::kSearchColumnCount, Settings::ColumnList::SearchDlg);
    }
    if (search_ != nullptr) {
        search_->WaitForSearch();
        search_->hide();
        search_->deleteLater();  // a handler of its own (Close, Browse) may still be on the stack
        search_ = nullptr;
    }
    SearchSetup::ReleaseEngineVolumes();
    pump_->DrainAll();  // what the search posted before it ended: its blocks go back
    if (model_ != nullptr) model_->Clear();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) ShutDown();
    event->accept();
    QMainWindow::closeEvent(event);
    QApplication::quit();
}
