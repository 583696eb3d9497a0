#include "ui/SearchDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QFileInfo>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <mutex>

#include "engine/common/Requests.h"
#include "frontend/SearchSetup.h"
#include "platform/win/messages.h"
#include "platform/host/registry.h"
#include "platform/win/sync.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "ui/DesktopResources.h"
#include "ui/MainWindow.h"

namespace {
std::mutex g_fileSystemMutex;  // the searched file system is written by the search thread
}

SearchDialog* SearchDialog::Create(MainWindow* window, QWidget* parent) {
    QWidget* form = DesktopResources::LoadTemplate(DesktopResources::Resources().handle(), 331, nullptr);
    if (form == nullptr) return nullptr;
    return new SearchDialog(window, form, parent);
}

SearchDialog::SearchDialog(MainWindow* window, QWidget* form, QWidget* parent) : QWidget(parent), window_(window), form_(form) {
    // The template is a dialog of its own; here it is a part of the main window.
    form_->setParent(this, Qt::Widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_);
    setAutoFillBackground(true);

    for (int combo : {kPattern, kFolder}) {
        if (QComboBox* box = Combo(combo)) {
            box->setEditable(true);
            box->setInsertPolicy(QComboBox::NoInsert);
            if (box->lineEdit() != nullptr) box->lineEdit()->setMaxLength(kTextLimit);
        }
    }
    if (auto* subfolders = DesktopResources::Control<QCheckBox>(form_, kSubfolders)) subfolders->setChecked(true);
    // Files of lost folders have no known folder: the scan is offered only while such files may
    // be listed.
    auto* lostFolders = DesktopResources::Control<QCheckBox>(form_, kLostFolders);
    if (lostFolders != nullptr) lostFolders->setChecked(false);
    if (auto* knownOnly = DesktopResources::Control<QCheckBox>(form_, kKnownOnly); knownOnly != nullptr && lostFolders != nullptr) {
        lostFolders->setEnabled(!knownOnly->isChecked());
        connect(knownOnly, &QCheckBox::toggled, lostFolders, [lostFolders](bool on) { lostFolders->setEnabled(!on); });
    }
    const auto connectButton = [&](int control, void (SearchDialog::*slot)()) {
        if (QPushButton* b = Button(control)) connect(b, &QPushButton::clicked, this, slot);
    };
    connectButton(kSearch, &SearchDialog::StartSearch);
    connectButton(kBrowse, &SearchDialog::Browse);
    connectButton(kStop, &SearchDialog::StopSearch);
    if (QPushButton* close = Button(kClose)) connect(close, &QPushButton::clicked, window_, [this] { window_->CloseSearchDialogAndQuit(); });
    if (QPushButton* recover = Button(kRecover)) {
        recover->setEnabled(false);
        connect(recover, &QPushButton::clicked, window_, [this] { window_->RecoverSelected(); });
    }
    if (QPushButton* stop = Button(kStop)) stop->setEnabled(false);
    // The help buttons open the help file beside the program; without one they are not shown.
    const bool help = QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrun.chm"));
    for (int control : {kHelpA, kHelpB}) {
        if (QPushButton* b = Button(control)) {
            b->setVisible(help);
            connect(b, &QPushButton::clicked, window_, [this, control] {
                window_->OpenHelp(control == kHelpA ? u"::/104.htm" : u"::/105.htm", false);
            });
        }
    }
    // Tab from Close wraps round to the pattern box; with rows in the list it goes there instead.
    if (QComboBox* pattern = Combo(kPattern); pattern != nullptr && pattern->lineEdit() != nullptr) {
        pattern->lineEdit()->installEventFilter(this);
    }
    if (QPushButton* close = Button(kClose)) close->installEventFilter(this);
    if (QComboBox* pattern = Combo(kPattern)) pattern->setFocus();
}

SearchDialog::~SearchDialog() { WaitForSearch(); }

bool SearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && watched == Button(kClose)) {
        closeHadFocus_ = static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason;
    } else if (event->type() == QEvent::FocusIn && watched != Button(kClose)) {
        const bool fromClose = closeHadFocus_;
        closeHadFocus_ = false;
        if (fromClose && QApplication::mouseButtons() == Qt::NoButton && window_->List()->model()->rowCount() > 0) {
            QTableView* list = window_->List();
            list->setFocus(Qt::TabFocusReason);
            if (!list->selectionModel()->hasSelection()) list->setCurrentIndex(list->model()->index(0, 0));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QPushButton* SearchDialog::Button(int control) const { return DesktopResources::Control<QPushButton>(form_, control); }
QComboBox* SearchDialog::Combo(int control) const { return DesktopResources::Control<QComboBox>(form_, control); }

Controller::Engine SearchDialog::SearchedEngine() const {
    std::lock_guard lock(g_fileSystemMutex);
    return SearchSetup::EngineForFileSystem(fileSystem_);
}

bool SearchDialog::SearchRunning() const { return thread_.Running(); }

void SearchDialog::ButtonsIdle() {
    if (QPushButton* search = Button(kSearch)) {
        search->setEnabled(true);
        search->setDefault(false);  // one default button: Close
    }
    if (QPushButton* stop = Button(kStop)) {
        stop->setEnabled(false);
        stop->setDefault(false);
    }
    if (QPushButton* recover = Button(kRecover)) recover->setEnabled(false);
    if (QPushButton* close = Button(kClose)) {
        close->setEnabled(true);
        close->setDefault(true);
        close->setFocus();
    }
}

void SearchDialog::ButtonsStarted() {
    if (QPushButton* stop = Button(kStop)) {
        stop->setEnabled(true);
        stop->setFocus();
    }
    if (QPushButton* close = Button(kClose)) close->setEnabled(false);
}

namespace {
// The desktop's policy that keeps no history of names typed: "NoFileMru" under the user's
// Comdlg32 policies, read through the registry store.
bool HistoryForbidden() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Comdlg32", 0,
                      KEY_QUERY_VALUE, &key) != 0) {
        return false;
    }
    DWORD value = 0, size = sizeof value, type = 0;
    const bool set = RegQueryValueExW(key, u"NoFileMru", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == 0 &&
                     type == REG_DWORD && value != 0;
    RegCloseKey(key);
    return set;
}

// Puts a non-empty text at the top of a combo box's list unless the list already holds it.
void AddToHistory(QComboBox* box, const QString& text) {
    if (box == nullptr || text.isEmpty() || box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0) return;
    if (HistoryForbidden()) return;
    box->insertItem(0, text);
    box->setCurrentIndex(0);
}
}  // namespace

void SearchDialog::StartSearch() {
    // A search that was stopped may still be ending: let it, and take its last reports first,
    // so that none of its rows lands in the new list.
    thread_.Wait();
    window_->HandlePosted();
    QComboBox* folderBox = Combo(kFolder);
    QComboBox* patternBox = Combo(kPattern);
    const std::u16string folder = folderBox != nullptr ? folderBox->currentText().left(260).toStdU16String() : std::u16string();
    auto& resources = DesktopResources::Resources();
    if (!SearchSetup::IsAcceptedFolderText(folder)) {
        MessageBoxW(window_->Window(), resources.Text(SearchSetup::MSG_FOLDER_TEXT_INVALID).c_str(),
                    resources.Text(SearchSetup::MSG_FOLDER_TEXT_CAPTION).c_str(), MB_ICONEXCLAMATION);
        if (folderBox != nullptr) folderBox->setFocus();
        return;
    }
    window_->ClearResults();
    // The thread's first steps: the histories take the texts, then the choices are read.
    pattern_ = patternBox != nullptr ? patternBox->currentText().toStdU16String() : std::u16string();
    folder_ = folder;
    AddToHistory(patternBox, QString::fromStdU16String(pattern_));
    AddToHistory(folderBox, QString::fromStdU16String(folder_));
    const auto* subfolders = DesktopResources::Control<QCheckBox>(form_, kSubfolders);
    const auto* knownOnly = DesktopResources::Control<QCheckBox>(form_, kKnownOnly);
    subfolders_ = subfolders == nullptr || subfolders->isChecked();
    knownOnly_ = knownOnly != nullptr && knownOnly->isEnabled() && knownOnly->isChecked();
    const auto* lostFolders = DesktopResources::Control<QCheckBox>(form_, kLostFolders);
    lostFolders_ = !knownOnly_ && lostFolders != nullptr && lostFolders->isEnabled() && lostFolders->isChecked();
    stopRequested_ = false;
    if (!thread_.Start(&SearchDialog::SearchThread, this)) return;
    if (QPushButton* search = Button(kSearch)) {
        search->setEnabled(false);
        search->setDefault(false);
    }
    if (QPushButton* close = Button(kClose)) close->setDefault(false);
    if (QPushButton* stop = Button(kStop)) {
        stop->setDefault(true);
        stop->setEnabled(true);
        stop->setFocus();
    }
    if (QPushButton* recover = Button(kRecover)) recover->setEnabled(false);
}

void SearchDialog::StopSearch() {
    if (QPushButton* stop = Button(kStop)) stop->setEnabled(false);
    if (QPushButton* search = Button(kSearch)) search->setEnabled(true);
    if (QPushButton* close = Button(kClose)) close->setEnabled(true);
    stopRequested_ = true;  // also a search whose engine has not started yet
    Controller::RequestStop();
}

void SearchDialog::WaitForSearch() {
    stopRequested_ = true;
    thread_.StopAndWait();
}

DWORD SearchDialog::SearchThread(LPVOID parameter) {
    static_cast<SearchDialog*>(parameter)->RunSearch();
    return 0;
}

void SearchDialog::RunSearch() {
    auto& resources = DesktopResources::Resources();
    // Whatever ends the thread before the engine runs gives the buttons back.
    const auto idle = [this] { QMetaObject::invokeMethod(this, &SearchDialog::ButtonsIdle, Qt::QueuedConnection); };
    const auto parts = SearchSetup::SplitFolderText(folder_);
    if (!parts) return idle();  // a text the search cannot use ends the thread without a word
    if (const DWORD refusal = SearchSetup::DriveRefusal(GetDriveTypeW(parts->root.c_str())); refusal != 0) {
        MessageBoxW(window_->Window(), resources.Text(refusal).c_str(), window_->ProgramTitle().c_str(), MB_ICONHAND);
        return idle();
    }
    // A whole-disk image named as one volume holds partitions, not a file system: say which.
    if (const std::string advice = platform::PartitionedDiskAdvice(parts->root); !advice.empty()) {
        MessageBoxW(window_->Window(), Utf8ToUtf16(advice).c_str(), window_->ProgramTitle().c_str(), MB_ICONHAND);
        return idle();
    }
    WCHAR fileSystem[16] = {};
    if (!GetVolumeInformationW(parts->root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16)) fileSystem[0] = 0;
    {
        std::lock_guard lock(g_fileSystemMutex);
        fileSystem_ = fileSystem;
    }
    // The caption names the search and the volume's letter.
    const QString title = QString::fromStdU16String(
        DesktopResources::Formatted(resources.Text(124), resources.Text(133).c_str(), parts->root[0], window_->ComputerName().c_str()));
    QMetaObject::invokeMethod(window_, [w = QPointer<MainWindow>(window_), title] {
        if (w != nullptr) w->setWindowTitle(title);
    }, Qt::QueuedConnection);

    const Controller::Engine engine = SearchSetup::EngineForFileSystem(fileSystem);
    const SearchRequest request = SearchSetup::MakeSearchRequest(pattern_, *parts, subfolders_, knownOnly_, lostFolders_);
    if (Controller::StateOf(engine).load() != ENGINE_IDLE) return idle();  // not ready: nothing is sent
    OwnedRequest packed = PackRequest(BuildSearchPayload(request));
    if (packed.Empty() || stopRequested_) return idle();  // stopped before the engine began
    RequestBuffer buffer = packed.Buffer();
    SearchSetup::SearchShell(engine)(&buffer);
}

namespace {

struct VolumeRow {
    QString root, label, fileSystem, source;
};

// The attached volumes with what the picker shows of each; read off the interface thread, since
// asking a device for its label can take a while.
struct VolumeScan {
    std::vector<VolumeRow> rows;
    std::atomic<bool> done{false};
};

DWORD ScanVolumes(LPVOID parameter) {
    auto* scan = static_cast<VolumeScan*>(parameter);
    for (const platform::VolumeInfo& volume : platform::ListVolumes()) {
        const std::u16string root = volume.letter != 0 ? std::u16string{volume.letter, u':', u'\\'} : volume.guidPath;
        WCHAR label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
        if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            label[0] = fileSystem[0] = 0;
        }
        std::string source = platform::SourceText(volume);
        // An image cut short says so beside its source: "partial image: N of M bytes present".
        if (const std::string partial = platform::PartialImageNote(volume); !partial.empty()) source += " (" + partial + ")";
        scan->rows.push_back({QString::fromStdU16String(root), QString::fromStdU16String(label),
                              QString::fromStdU16String(fileSystem), QString::fromStdString(source)});
    }
    scan->done = true;
    return 0;
}

}  // namespace

void SearchDialog::Browse() {
    auto& resources = DesktopResources::Resources();
    // The wait dialog while the volumes are read: its bar steps every half second.
    QPointer<QDialog> wait = DesktopResources::LoadDialog(528, window_);
    QTimer stepper;
    if (wait != nullptr) {
        wait->setWindowFlag(Qt::WindowStaysOnTopHint);
        if (auto* bar = DesktopResources::Control<QProgressBar>(wait, 3022)) {
            bar->setRange(0, 10);
            QPalette palette = bar->palette();
            palette.setColor(QPalette::Highlight, QColor(0, 126, 140));
            bar->setPalette(palette);
            connect(&stepper, &QTimer::timeout, bar, [bar] { bar->setValue((bar->value() + 1) % 11); });
            stepper.start(500);
        }
        wait->open();
    }
    const QPointer<SearchDialog> self(this);  // the window may close while the volumes are read
    auto scan = std::make_shared<VolumeScan>();
    WorkerThread scanner;
    if (scanner.Start(ScanVolumes, scan.get())) {
        scanner.Wait();
    } else {
        ScanVolumes(scan.get());
    }
    if (self == nullptr) return;
    stepper.stop();
    if (wait != nullptr) {
        wait->close();
        delete wait;
    }

    // The picker: the attached volumes, as a folder browser rooted at the computer would show them.
    QDialog picker(window_);
    picker.setWindowTitle(resources.String(303).left(64));
    auto* layout = new QVBoxLayout(&picker);
    auto* list = new QTreeWidget(&picker);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({tr("Volume"), tr("Label"), tr("File system"), tr("Source")});
    const QIcon volumeIcon = DesktopResources::Icon(resources.handle(), 436);
    for (const VolumeRow& row : scan->rows) {
        auto* item = new QTreeWidgetItem(list, {row.root, row.label, row.fileSystem, row.source});
        item->setIcon(0, volumeIcon);
    }
    list->resizeColumnToContents(0);
    list->setMinimumWidth(520);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &picker);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &picker, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &picker, &QDialog::reject);
    connect(list, &QTreeWidget::itemDoubleClicked, &picker, &QDialog::accept);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(list, &QTreeWidget::currentItemChanged, buttons, [buttons](QTreeWidgetItem* now) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(now != nullptr);
    });
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    if (picker.exec() != QDialog::Accepted || self == nullptr || list->currentItem() == nullptr) return;
    const QString chosen = list->currentItem()->text(0);
    QComboBox* folder = Combo(kFolder);
    if (folder == nullptr) return;
    AddToHistory(folder, chosen);
    folder->setEditText(chosen);
}
