// The main window: two caption strips, the volume tree at the left with its splitter, the
// results list, the status bar with four panes and the progress bar; in search mode the search
// dialog across the top. Its dispatcher takes the menu and accelerator commands and the reports
// that engines and worker threads post, by the same numbers, on the interface thread and in the
// order posted.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTableView>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/common/Reports.h"
#include "frontend/EngineRun.h"
#include "ui/CaptionStrip.h"
#include "ui/DesktopResources.h"
#include "ui/FindDialog.h"
#include "ui/OpenDeviceDialog.h"
#include "ui/RecoverCommand.h"
#include "ui/ReportPump.h"
#include "ui/ResultsModel.h"
#include "ui/SearchDialog.h"
#include "ui/StatusPanes.h"
#include "ui/TreePane.h"

class QBoxLayout;
class QLabel;
class QMessageBox;
class QSplitter;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Commands the window posts to itself; the menus' and keys' commands are ResourceIds::kCmd*.
    enum Command : UINT {
        kInitialise = 40901,
        kRefreshStatus = 1525,
    };
    static constexpr int kWidth = 644, kHeight = 480;
    static constexpr int kMinimumWidth = 320, kMinimumHeight = 240;

    struct StartModes {
        bool propertiesOnly = false, emptyBinOnly = false, pathMode = false;
        bool Any() const { return propertiesOnly || emptyBinOnly || pathMode; }
    };
    // "?PropertiesOnly", "?EmptyBinOnly" or "?..." from the first "?" of the command line.
    static StartModes ParseStartModes(const std::u16string& commandLine);

    MainWindow(StartModes modes, const QPixmap& background, QWidget* parent = nullptr);
    ~MainWindow() override;

    HWND Window() const { return pump_->window(); }
    // A command for the dispatcher, handled after the events queued now. A report (a command
    // with a heap handle) goes to the report pump; a command without one is handled on its own,
    // so that a command that opens a modal box never holds up the reports.
    void Post(UINT command, LPARAM handle = 0);
    // Where an engine run hands its batches of reports.
    EngineRun::BatchHandler ReportSink() const { return pump_->Sink(); }
    // The dispatcher: a command, with the block of a report command (empty for none).
    void Dispatch(UINT command, std::span<const BYTE> block);
    // Handles every report handed over so far (tests; the shutdown).
    void HandlePosted() { pump_->DrainAll(); }

    // Once the window exists (shown or not): posts the initialisation command, so the panes
    // are built from the message loop.
    void Start();

    // What the panes and the dispatcher share, and what tests look at.
    bool Administrator() const { return administrator_; }
    bool StartModeSet() const { return modes_.Any(); }
    ResultsModel* Results() const { return model_; }
    QTableView* List() const { return list_; }
    TreePane* Tree() const { return tree_; }
    StatusPanes* Status() const { return status_; }
    SearchDialog* Search() const { return search_; }
    FindDialog* Find() const { return findDialog_; }
    CaptionStrip* Strip(int n) const { return n == 1 ? strip1_ : strip2_; }
    QAction* MenuAction(UINT command) const;
    std::u16string ComputerName() const { return computerName_; }
    std::u16string ProgramTitle() const;
    int MessageBoxesShown() const { return boxesShown_; }

    // Status panes 1 and 2 (kRefreshStatus and after each change of the list).
    void RefreshStatusPanes();
    // Pane 2's text for the volume size: bytes, KB or MB with the rounding of each.
    static std::u16string VolumeSizeText(LONGLONG bytes);
    // A count in a pane's text ("Files: %d"), its digits grouped as the system's locale groups them.
    static QString CountText(UINT format, qsizetype count);
    // Pane 2's text for the selected files' exact total: whole KB (rounded up) below a megabyte,
    // else megabytes with one decimal, from a gigabyte on gigabytes with two; written as the
    // system's locale writes numbers.
    static QString SelectedSizeText(ULONGLONG bytes);
    // The search list's widths kept by the last run into `widths` (model order); a run before
    // the state column kept four, and the state column then keeps the width `widths` gives it.
    // False, `widths` untouched, when none are kept.
    static bool StoredSearchColumnWidths(int (&widths)[ResultsModel::kSearchColumnCount]);
    // The split between the tree and the list: accepted only more than 50 pixels from the
    // window's left edge and less than 100 from its right edge, whether set here or dragged;
    // the tree keeps its width when the window is resized.
    bool SplitAt(int x);
    int TreeWidth() const;
    bool Dragging() const { return dragging_; }
    QSplitter* Splitter() const { return splitter_; }

    // The search dialog's needs.
    void ClearResults();
    // The Recover button: the selected rows, in list order, recovered to a destination the
    // user names.
    void RecoverSelected();
    RecoverCommand* Recovery() const { return recover_; }
    void CloseSearchDialogAndQuit();

    // The context menu of the results list or the tree as it would open now (built, not shown).
    std::unique_ptr<QMenu> ContextMenuFor(QWidget* pane);
    void SelectAllRows();
    // File > Open Image...: a file dialog, then OpenImage on the file chosen.
    void ChooseImage();
    // Attaches every volume of the image file at `path` (its partitions, or the image itself when
    // it holds one file system) to the next free letters, read on a worker thread; then the
    // volumes show in the tree and Browse's picker, the search (entered now when it could not be
    // before) looks in the first of them, and the file heads File > Recent Images. A file that
    // holds none gets a box saying why. `opened` is told the volumes attached (none on failure).
    void OpenImage(const QString& path, std::function<void(int attached)> opened = {});
    bool OpeningImage() const { return opening_; }
    // File > Open Device...: the computer's disks and partitions to choose from (the listing set
    // below), then OpenDevice on the one chosen.
    void ChooseDevice();
    // Attaches the block device at `path` (a whole disk's partitions, or the device itself when it
    // holds one file system) as OpenImage attaches an image, asking for the right to read it
    // through the device helper when this user may not; it does not head Recent Images.
    void OpenDevice(const QString& path, std::function<void(int attached)> opened = {});
    // Where File > Open Device... takes its rows from: the host's devices unless a test says.
    void SetDeviceListing(OpenDeviceDialog::Listing listing) { deviceListing_ = std::move(listing); }
    // The images opened before, the last one first (File > Recent Images).
    static QStringList RecentImages();
    // Ctrl+C and Copy Full Path: the selected rows' full paths, one a line in list order, as the
    // list shows them, put on the clipboard; false when nothing is selected.
    bool CopyFullPaths();
    QString FullPathsOf(const std::vector<std::size_t>& files) const;
    // Properties of the file at `row`; -1: the current row when selected, else the first selected.
    void ShowProperties(int row);
    // The preview of the one selected row, read on a pooled thread; nothing for another selection.
    void ShowPreview();
    // A line above the list about the last search (nothing found in a folder, a search refused);
    // an empty text hides it. A new search hides it too.
    void ShowListNote(const QString& text);
    // Help Topics (F1) and the search dialog's help buttons: the program's help file opened by
    // the desktop; false when there is none or the desktop cannot open it.
    bool OpenHelp();
    // The help file shipped with the program (AboutPage::HelpFile).
    static QString HelpFile();

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildChildren();
    bool Initialise();
    void EnterSearchMode();
    void SetSearchModeMenus(bool searchMode);
    void LayOut();
    void ApplySplit();  // the splitter's sizes from treeWidth_
    void SplitterMoved(int x);
    void ShowEngineBox(const MessageBoxRequest& request);
    void ShowNextBox();
    void ShutDown();
    // True while the search dialog is open or the window is busy (a tree operation runs): most
    // commands are refused then.
    bool Guarded() const;
    void SetBusy(bool busy);
    void SetCaption(UINT format, const std::u16string& view);
    void ShowContextMenu(QWidget* pane, const QPoint& global);
    // Show Only Files of This Type / With This Name: the list keeps the files whose type (the
    // text after the last ".") or whole name, without regard to case, is the current row's.
    void ShowOnlyLikeCurrent(bool sameType);
    // The start without a volume to search: how to open one, in the window above the list.
    void ShowStartHint();
    // The window's least size from its layout's, so that no control is cut off.
    void KeepControlsWhole();

    StartModes modes_;
    QPixmap background_;
    std::unique_ptr<ReportPump> pump_;
    DesktopResources::CommandActions menuActions_;
    HMENU mainMenu_ = nullptr, listMenu_ = nullptr, treeMenu_ = nullptr;
    HACCEL accelerators_ = nullptr;

    QWidget* work_ = nullptr;
    QBoxLayout* workLayout_ = nullptr;  // the search dialog (in search mode) over the splitter
    QSplitter* splitter_ = nullptr;
    QWidget* treeSide_ = nullptr;       // the tree's caption strip over the tree
    QWidget* listSide_ = nullptr;       // the find dialog (while open), the caption strip, the list
    QBoxLayout* listSideLayout_ = nullptr;
    QBoxLayout* listRow_ = nullptr;     // the list, with a margin at its right in the plain view
    CaptionStrip* strip1_ = nullptr;
    CaptionStrip* strip2_ = nullptr;
    QLabel* startHint_ = nullptr;
    QLabel* listNote_ = nullptr;
    TreePane* tree_ = nullptr;
    QTableView* list_ = nullptr;
    StatusPanes* status_ = nullptr;
    QPointer<SearchDialog> search_;
    QPointer<FindDialog> findDialog_;

    ResultsModel* model_ = nullptr;
    RecoverCommand* recover_ = nullptr;
    bool rowsChanged_ = false;

    bool busy_ = false, closing_ = false, progressVisible_ = true, administrator_ = false, initialised_ = false;
    bool searching_ = false;  // from ENG_SEARCH_STARTED to ENG_SEARCH_DONE
    bool opening_ = false;    // an image's or a device's volumes are being attached
    // OpenImage and OpenDevice: `image` heads Recent Images once attached.
    void AttachSource(const QString& path, bool image, std::function<void(int attached)> opened);
    void SetOpenCommandsEnabled(bool enabled);
    OpenDeviceDialog::Listing deviceListing_ = &platform::ListBlockDevices;
    QMenu* recentImages_ = nullptr;  // File > Recent Images
    void FillRecentImages();
    bool showAllUsersOff_ = false;  // the option flag of kCmdShowAllUsers
    int savedTreeWidth_ = -1;
    int treeWidth_ = 0;  // the split last accepted
    LONGLONG volumeSize_ = 0;
    std::u16string computerName_, userName_;
    std::u16string captionProgram_, captionBin_, captionSearch_;

    // The splitter.
    bool dragging_ = false;
    int dragStartWidth_ = 0;

    // Engine boxes: one showing, the rest waiting; a slot's box is never open twice.
    QPointer<QMessageBox> openBox_;
    int openSlot_ = -1;
    std::deque<MessageBoxRequest> waitingBoxes_;
    std::array<bool, 10> slotBusy_{};
    int boxesShown_ = 0;
};
