#include "ui/SearchDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QFutureWatcher>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <variant>

#include "engine/common/Requests.h"
#include "frontend/LimitTexts.h"
#include "frontend/SearchSetup.h"
#include "platform/win/messages.h"
#include "platform/host/registry.h"
#include "platform/win/sync.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "ui/DesktopResources.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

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

// Files named and Look in keep their histories in the settings store between runs.
struct History {
    int control;
    const char16_t* count;
    const char16_t* base;
};
constexpr History kHistories[] = {{SearchDialog::kPattern, u"NumPattern", u"Pattern"}, {SearchDialog::kFolder, u"NumLookIn", u"LookIn"}};

// Puts a non-empty text at the top of a combo box's list unless the list already holds it, and
// keeps the list in the settings store.
void AddToHistory(QComboBox* box, const QString& text, const History& history) {
    if (box == nullptr || text.isEmpty() || box->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive) >= 0) return;
    if (HistoryForbidden()) return;
    box->insertItem(0, text);
    box->setCurrentIndex(0);
    while (box->count() > Settings::kMaxRecent) box->removeItem(box->count() - 1);
    ComboHistory list(box);
    Settings::SaveRecentList(list, Settings::kSearchDialogLists, history.count, history.base, Settings::kMaxRecent);
}
}  // namespace

SearchDialog* SearchDialog::Create(MainWindow* window, QWidget* parent) {
    QWidget* form = DesktopResources::LoadTemplate(DesktopResources::Resources().handle(), ResourceIds::kDlgSearch, nullptr);
    if (form == nullptr) return nullptr;
    return new SearchDialog(window, form, parent);
}

SearchDialog::SearchDialog(MainWindow* window, QWidget* form, QWidget* parent)
    : QWidget(parent),
      window_(window),
      form_(form),
      // A run that ended without starting its engine posts no end report: the buttons come back here.
      job_([this](EngineRun::Outcome outcome) {
          if (outcome != EngineRun::Outcome::Ran) ButtonsIdle();
      }) {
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
            // The history is offered by the drop-down list only: an editable combo box would
            // otherwise complete what is typed from it, and "X:" typed would search "X:\Trash".
            box->setCompleter(nullptr);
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
    // The state choice's items, in the order of the template, as kestrex-cli's --state names them.
    if (QComboBox* states = Combo(kStates)) {
        const char* const words[] = {"any", "partial", "whole"};
        for (int i = 0; i < states->count() && i < 3; ++i) states->setItemData(i, QString::fromLatin1(words[i]));
        states->setCurrentIndex(0);
    }
    // A date bound counts only while its check box is on; both start off, at today.
    for (const auto& [on, date] : {std::pair{kFromOn, kFrom}, std::pair{kToOn, kTo}}) {
        auto* box = DesktopResources::Control<QCheckBox>(form_, on);
        auto* edit = DesktopResources::Control<QDateEdit>(form_, date);
        if (edit == nullptr) continue;
        edit->setDate(QDate::currentDate());
        edit->setEnabled(box != nullptr && box->isChecked());
        if (box != nullptr) connect(box, &QCheckBox::toggled, edit, &QDateEdit::setEnabled);
    }
    const auto connectButton = [&](int control, void (SearchDialog::*slot)()) {
        if (QPushButton* b = Button(control)) connect(b, &QPushButton::clicked, this, slot);
    };
    connectButton(kSearch, &SearchDialog::StartSearch);
    connectButton(kBrowse, &SearchDialog::Browse);
    connectButton(kStop, &SearchDialog::StopSearch);
    if (QPushButton* close = Button(kClose)) {
        // Close ends the program and its list: a click or Space, never Enter.
        close->setAutoDefault(false);
        close->setDefault(false);
        connect(close, &QPushButton::clicked, window_, [this] { window_->CloseSearchDialogAndQuit(); });
    }
    if (QPushButton* recover = Button(kRecover)) {
        recover->setEnabled(false);
        connect(recover, &QPushButton::clicked, window_, [this] { window_->RecoverSelected(); });
    }
    if (QPushButton* stop = Button(kStop)) stop->setEnabled(false);
    // The help buttons open the program's help file; without one they are not shown.
    const bool help = !MainWindow::HelpFile().isEmpty();
    for (int control : {kHelpA, kHelpB}) {
        if (QPushButton* b = Button(control)) {
            b->setVisible(help);
            connect(b, &QPushButton::clicked, window_, [this] { window_->OpenHelp(); });
        }
    }
    // The two histories as the last run left them.
    for (const History& history : kHistories) {
        if (QComboBox* box = Combo(history.control); box != nullptr && !HistoryForbidden()) {
            ComboHistory list(box);
            Settings::LoadRecentList(list, Settings::kSearchDialogLists, history.count, history.base, Settings::kMaxRecent);
            box->setEditText(QString());
        }
    }
    // Tab from Close wraps round to the pattern box; with rows in the list it goes there instead.
    if (QComboBox* pattern = Combo(kPattern); pattern != nullptr && pattern->lineEdit() != nullptr) {
        pattern->lineEdit()->installEventFilter(this);
    }
    if (QPushButton* close = Button(kClose)) close->installEventFilter(this);
    // The template is a dialog: Esc would reject it (hiding the whole search, with no way back)
    // and Enter press its default button. Both are decided here first.
    form_->installEventFilter(this);
    if (QComboBox* pattern = Combo(kPattern)) pattern->setFocus();
}

SearchDialog::~SearchDialog() { WaitForSearch(); }

bool SearchDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Esc does nothing here: the search stays, with what was typed.
        if (key == Qt::Key_Escape) return true;
        // Enter in Files named or Look in reaches here and presses the default button (Search,
        // or Stop while a search runs); on Close it does nothing.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && QApplication::focusWidget() == Button(kClose)) return true;
        return false;
    }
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

Controller::Engine SearchDialog::SearchedEngine() const { return engine_; }

bool SearchDialog::SearchRunning() const { return job_.Running(); }

namespace {

// A push button's state; `focus` also gives it the keyboard focus.
void SetButton(QPushButton* button, bool enabled, bool isDefault, bool focus = false) {
    if (button == nullptr) return;
    button->setEnabled(enabled);
    button->setDefault(isDefault);
    if (focus) button->setFocus();
}

}  // namespace

void SearchDialog::FocusAfterSearch() {
    const QWidget* focus = QApplication::focusWidget();
    for (int combo : {kPattern, kFolder}) {
        const QComboBox* box = Combo(combo);
        if (box != nullptr && focus != nullptr && (focus == box || box->isAncestorOf(focus))) return;
    }
    QTableView* list = window_->List();
    if (list != nullptr && list->model()->rowCount() > 0) {
        list->setFocus();
    } else if (QComboBox* pattern = Combo(kPattern)) {
        pattern->setFocus();
    }
}

void SearchDialog::ButtonsIdle() {
    SetButton(Button(kClose), true, false);
    SetButton(Button(kSearch), true, true);  // the one default button
    FocusAfterSearch();
    SetButton(Button(kStop), false, false);
    if (QPushButton* recover = Button(kRecover)) recover->setEnabled(false);
}

void SearchDialog::Reveal() {
    form_->show();
    show();
    if (QComboBox* pattern = Combo(kPattern)) {
        pattern->setFocus(Qt::ShortcutFocusReason);
        if (pattern->lineEdit() != nullptr) pattern->lineEdit()->selectAll();
    }
}

void SearchDialog::ButtonsStarted() {
    if (QPushButton* stop = Button(kStop)) {
        stop->setEnabled(true);
        stop->setFocus();
    }
    if (QPushButton* close = Button(kClose)) close->setEnabled(false);
}

void SearchDialog::StartSearch() {
    // A search that was stopped may still be ending: let it, and take its last reports first,
    // so that none of its rows lands in the new list.
    job_.Wait();
    window_->HandlePosted();
    QComboBox* folderBox = Combo(kFolder);
    QComboBox* patternBox = Combo(kPattern);
    const auto* subfolders = DesktopResources::Control<QCheckBox>(form_, kSubfolders);
    const auto* knownOnly = DesktopResources::Control<QCheckBox>(form_, kKnownOnly);
    const auto* lostFolders = DesktopResources::Control<QCheckBox>(form_, kLostFolders);
    SearchSetup::Choices choices;
    choices.folderText = folderBox != nullptr ? folderBox->currentText().left(260).toStdU16String() : std::u16string();
    choices.pattern = patternBox != nullptr ? patternBox->currentText().toStdU16String() : std::u16string();
    choices.includeSubfolders = subfolders == nullptr || subfolders->isChecked();
    choices.knownFoldersOnly = knownOnly != nullptr && knownOnly->isEnabled() && knownOnly->isChecked();
    choices.lostFolders = !choices.knownFoldersOnly && lostFolders != nullptr && lostFolders->isEnabled() && lostFolders->isChecked();
    const std::optional<SearchLimits> limits = ReadLimits();
    if (!limits) return;
    choices.limits = *limits;
    // Shown here, on the interface thread, before anything runs.
    auto& resources = DesktopResources::Resources();
    const auto setup = SearchSetup::Prepare(choices);
    const auto* refusal = std::get_if<SearchSetup::Refusal>(&setup);
    if (refusal != nullptr && refusal->kind == SearchSetup::Refusal::Kind::BadFolderText) {
        const std::u16string text = refusal->message != 0 ? resources.Text(refusal->message) : refusal->text;
        MessageBoxW(window_->Window(), text.c_str(), resources.Text(SearchSetup::MSG_FOLDER_TEXT_CAPTION).c_str(), MB_ICONEXCLAMATION);
        // A folder text that cannot be used is corrected in Look in; a pattern in Files named.
        QComboBox* wrong = refusal->message != 0 ? folderBox : patternBox;
        if (wrong != nullptr) wrong->setFocus();
        return;
    }
    AddToHistory(patternBox, QString::fromStdU16String(choices.pattern), kHistories[0]);
    AddToHistory(folderBox, QString::fromStdU16String(choices.folderText), kHistories[1]);
    if (refusal != nullptr) {
        // Nothing was searched: the list and the caption still show the last search, and the
        // box and the line above the list say why this one was not started.
        const std::u16string text = refusal->message != 0 ? resources.Text(refusal->message) : refusal->text;
        window_->ShowListNote(QString::fromStdU16String(text));
        MessageBoxW(window_->Window(), text.c_str(), window_->ProgramTitle().c_str(), MB_ICONHAND);
        ButtonsIdle();
        return;
    }
    window_->ClearResults();
    stopAsked_ = false;
    const auto& search = std::get<SearchSetup::Prepared>(setup);
    engine_ = search.engine;
    names_ = search.names;
    const QComboBox* states = Combo(kStates);
    states_ = FileStates::ParseFilter(states != nullptr ? states->currentData().toString().toStdString() : std::string())
                  .value_or(FileStates::Filter::Any);
    nothingFound_ = QString::fromStdU16String(SearchSetup::NothingFoundText(search.folder));
    // The caption names the search and the volume's letter.
    window_->setWindowTitle(QString::fromStdU16String(
        DesktopResources::Formatted(resources.Text(ResourceIds::kStrCaptionSearchOfDrive), resources.Text(ResourceIds::kStrCaptionSearch).c_str(), search.folder.root[0], window_->ComputerName().c_str())));
    if (!job_.Start(search.engine, search.shell, search.payload, window_->ReportSink())) return;
    SetButton(Button(kSearch), false, false);
    if (QPushButton* close = Button(kClose)) close->setDefault(false);
    SetButton(Button(kStop), true, true, true);
    if (QPushButton* recover = Button(kRecover)) recover->setEnabled(false);
}

std::optional<SearchLimits> SearchDialog::ReadLimits() {
    const auto sizeText = [this](int control) {
        const auto* edit = DesktopResources::Control<QLineEdit>(form_, control);
        return edit != nullptr ? edit->text().trimmed().toStdString() : std::string();
    };
    // A date's day as LimitTexts reads it, so that the dialog and kestrex-cli's options agree;
    // nothing while its check box is off.
    const auto dateText = [this](int on, int date) {
        const auto* box = DesktopResources::Control<QCheckBox>(form_, on);
        const auto* edit = DesktopResources::Control<QDateEdit>(form_, date);
        if (box == nullptr || edit == nullptr || !box->isChecked()) return std::string();
        return edit->date().toString(Qt::ISODate).toStdString();
    };
    const std::string minSize = sizeText(kMinSize), maxSize = sizeText(kMaxSize);
    const std::string from = dateText(kFromOn, kFrom), to = dateText(kToOn, kTo);
    std::string_view bad;
    std::optional<SearchLimits> limits = LimitTexts::Parse({minSize, maxSize, from, to}, bad);
    if (!limits) {
        // Only a size can be wrong: a date edit holds days that exist.
        const bool minWrong = bad.data() == minSize.data();
        auto& resources = DesktopResources::Resources();
        const std::u16string text = DesktopResources::Formatted(resources.Text(ResourceIds::kStrBadSizeLimit),
                                                                QString::fromStdString(std::string(bad)).toStdU16String().c_str());
        MessageBoxW(window_->Window(), text.c_str(), resources.Text(SearchSetup::MSG_FOLDER_TEXT_CAPTION).c_str(), MB_ICONEXCLAMATION);
        if (auto* edit = DesktopResources::Control<QLineEdit>(form_, minWrong ? kMinSize : kMaxSize)) {
            edit->setFocus();
            edit->selectAll();
        }
        return std::nullopt;
    }
    // "to" takes its whole day in: the limit is the start of the next day.
    if (!to.empty()) limits->modifiedBefore += LimitTexts::kDayTicks;
    return limits;
}

void SearchDialog::StopSearch() {
    stopAsked_ = true;
    SetButton(Button(kSearch), true, true);
    if (QPushButton* close = Button(kClose)) close->setEnabled(true);
    FocusAfterSearch();
    SetButton(Button(kStop), false, false);
    job_.Stop();  // also a search whose engine has not started yet
}

void SearchDialog::WaitForSearch() { job_.StopAndWait(); }

namespace {

// The attached volumes with what the picker shows of each; read off the interface thread, since
// asking a device for its label can take a while.
std::vector<QStringList> ScanVolumes() {
    std::vector<QStringList> rows;
    for (const platform::VolumeInfo& volume : platform::ListVolumes()) {
        const std::u16string root = volume.letter != 0 ? std::u16string{volume.letter, u':', u'\\'} : volume.guidPath;
        WCHAR label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
        if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) {
            label[0] = fileSystem[0] = 0;
        }
        std::string source = platform::SourceText(volume);
        // An image cut short says so beside its source: "partial image: N of M bytes present".
        if (const std::string partial = platform::PartialImageNote(volume); !partial.empty()) source += " (" + partial + ")";
        rows.push_back({QString::fromStdU16String(root), QString::fromStdU16String(label), QString::fromStdU16String(fileSystem),
                        QString::fromStdString(source)});
    }
    return rows;
}

}  // namespace

void SearchDialog::Browse() {
    if (browsing_) return;  // the volumes are being read already
    browsing_ = true;
    // The wait dialog while the volumes are read: its bar steps every half second.
    QPointer<QDialog> wait = DesktopResources::LoadDialog(ResourceIds::kDlgVolumeScanWait, window_);
    if (wait != nullptr) {
        wait->setAttribute(Qt::WA_DeleteOnClose);
        wait->setWindowFlag(Qt::WindowStaysOnTopHint);
        if (auto* bar = DesktopResources::Control<QProgressBar>(wait, ResourceIds::kCtlScanProgress)) {
            bar->setRange(0, 10);
            QPalette palette = bar->palette();
            palette.setColor(QPalette::Highlight, QColor(0, 126, 140));
            bar->setPalette(palette);
            auto* stepper = new QTimer(wait);
            connect(stepper, &QTimer::timeout, bar, [bar] { bar->setValue((bar->value() + 1) % 11); });
            stepper->start(500);
        }
        wait->open();
    }
    auto* scan = new QFutureWatcher<std::vector<QStringList>>(this);
    connect(scan, &QFutureWatcherBase::finished, this, [this, scan, wait] {
        scan->deleteLater();
        browsing_ = false;
        if (wait != nullptr) wait->close();
        PickVolume(scan->result());
    });
    scan->setFuture(QtConcurrent::run(&ScanVolumes));
}

void SearchDialog::PickVolume(const std::vector<QStringList>& volumes) {
    auto& resources = DesktopResources::Resources();
    // The picker: the attached volumes, as a folder browser rooted at the computer would show them.
    auto* picker = new QDialog(window_);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowTitle(resources.String(ResourceIds::kStrChooseSearchFolder).left(64));
    auto* layout = new QVBoxLayout(picker);
    auto* list = new QTreeWidget(picker);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({tr("Volume"), tr("Label"), tr("File system"), tr("Source")});
    const QIcon volumeIcon = DesktopResources::Icon(resources.handle(), ResourceIds::kIconVolume);
    for (const QStringList& volume : volumes) {
        auto* item = new QTreeWidgetItem(list, volume);
        item->setIcon(0, volumeIcon);
    }
    list->resizeColumnToContents(0);
    list->setMinimumWidth(520);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, picker);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, picker, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, picker, &QDialog::reject);
    connect(list, &QTreeWidget::itemDoubleClicked, picker, &QDialog::accept);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(list, &QTreeWidget::currentItemChanged, buttons, [buttons](QTreeWidgetItem* now) {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(now != nullptr);
    });
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    // The window may close while the picker is open: the choice then goes nowhere.
    connect(picker, &QDialog::accepted, this, [this, list] {
        QComboBox* folder = Combo(kFolder);
        if (list->currentItem() == nullptr || folder == nullptr) return;
        const QString chosen = list->currentItem()->text(0);
        AddToHistory(folder, chosen, kHistories[1]);
        folder->setEditText(chosen);
    });
    picker->open();
}
