#include "ui/RecoverCommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractListModel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <climits>
#include <cstdlib>

#include "engine/common/Requests.h"
#include "frontend/RecoverSelection.h"
#include "frontend/SearchSetup.h"
#include "frontend/ShownText.h"
#include "platform/win/handles.h"
#include "platform/win/messages.h"
#include "platform/win/sync.h"
#include "platform/win/wstring.h"
#include "ui/DesktopResources.h"
#include "ui/Settings.h"
#include "ui/MainWindow.h"
#include "resources/FendrelRes/ResourceIds.h"

using namespace ResourceIds;

namespace {

constexpr std::size_t kLogLineChars = 520;

// A line of the log; the name (a volume's, or a host path made of one) is shown escaped.
std::u16string FormatLine(UINT format, const std::u16string& name) {
    return DesktopResources::Formatted(DesktopResources::Resources().Text(format), ShownText::Escape(name).c_str()).substr(0, kLogLineChars);
}

// The results dialog's list: the log's lines read where they are, as the view asks for them, so
// a recovery of many files makes no item per line. It shows the lines the log held when it was
// made; Detach lets go of the log before it is freed.
class LogLines : public QAbstractListModel {
public:
    LogLines(const std::vector<std::u16string>& lines, QObject* parent)
        : QAbstractListModel(parent), lines_(&lines), count_(static_cast<int>(std::min<std::size_t>(lines.size(), INT_MAX))) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() || lines_ == nullptr ? 0 : count_; }

    QVariant data(const QModelIndex& index, int role) const override {
        // A line cut to the view's width still shows its full text as a tooltip.
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || lines_ == nullptr || !index.isValid() || index.row() >= count_) return {};
        const auto row = static_cast<std::size_t>(index.row());
        return row < lines_->size() ? QString::fromStdU16String((*lines_)[row]) : QString();
    }

    void Detach() {
        beginResetModel();
        lines_ = nullptr;
        endResetModel();
    }

private:
    const std::vector<std::u16string>* lines_;
    int count_;
};

}  // namespace

RecoverCommand::RecoverCommand(MainWindow* window) : QObject(window), window_(window), job_({}) {}

RecoverCommand::~RecoverCommand() { StopAndWait(); }

std::u16string RecoverCommand::ProposedDestination(const std::u16string& home, const std::u16string& documents) {
    if (home.empty()) return {};
    std::u16string path = home;
    if (path.back() != u'/') path += u'/';
    return path + documents.substr(0, 256) + u"/Recovered_Files/";
}

bool RecoverCommand::Running() const { return job_.Running(); }

bool RecoverCommand::AskDestination() {
    auto& resources = DesktopResources::Resources();
    auto* dialog = DesktopResources::LoadDialog(kDlgRecoverDestination, window_);
    if (dialog == nullptr) return false;
    dialog->setWindowTitle(QString::fromStdU16String(DesktopResources::Formatted(resources.Text(kStrRecoverTitle), window_->ComputerName().c_str())));
    auto* combo = DesktopResources::Control<QComboBox>(dialog, kCtlDestination);
    auto* recreate = DesktopResources::Control<QRadioButton>(dialog, kCtlRecreateFolders);
    auto* flat = DesktopResources::Control<QRadioButton>(dialog, kCtlAllInOneFolder);
    auto* skip = DesktopResources::Control<QCheckBox>(dialog, kCtlSkipExisting);
    if (combo == nullptr) {
        delete dialog;
        return false;
    }
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const std::u16string& entry : history_) combo->addItem(QString::fromStdU16String(entry));
    // The folder choice of the last recovery, kept between runs; all in one folder at first.
    if (recreate != nullptr && Settings::ReadChoice(Settings::kRecoverChoices, u"RecreateFolders", false)) {
        recreate->setChecked(true);
    } else if (flat != nullptr) {
        flat->setChecked(true);
    }
    recreateFolders = false;
    skipExisting = false;
    // The home folder stands for the user's profile here.
    const char* home = std::getenv("HOME");
    const std::u16string proposed = ProposedDestination(home != nullptr ? Utf8ToUtf16(home) : u"", resources.Text(kStrDocumentsFolder));
    combo->setEditText(QString::fromStdU16String(destination.empty() ? proposed : destination));
    combo->setFocus();
    if (auto* browse = DesktopResources::Control<QPushButton>(dialog, kCtlBrowse)) {
        connect(browse, &QPushButton::clicked, dialog, [dialog, combo, &resources] {
            const QString chosen = QFileDialog::getExistingDirectory(dialog, resources.String(kStrChooseDestination), combo->currentText());
            if (!chosen.isEmpty()) combo->setEditText(chosen);
        });
    }
    if (auto* ok = DesktopResources::Control<QPushButton>(dialog, kCtlOk)) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, dialog, [this, dialog, combo, recreate, skip, &resources] {
            const std::u16string text = combo->currentText().left(260).toStdU16String();
            if (text.empty()) {
                MessageBoxW(window_->Window(), resources.Text(kStrDestinationUnusable).c_str(), resources.Text(kStrRecoverTitle).c_str(), MB_ICONHAND);
                combo->setFocus();
                return;
            }
            if (std::find(history_.begin(), history_.end(), text) == history_.end()) history_.insert(history_.begin(), text);
            destination = text;
            recreateFolders = recreate != nullptr && recreate->isChecked();
            Settings::WriteChoice(Settings::kRecoverChoices, u"RecreateFolders", recreateFolders);
            skipExisting = skip != nullptr && skip->isChecked();
            dialog->accept();
        });
    }
    if (auto* cancel = DesktopResources::Control<QPushButton>(dialog, kCtlCancel)) connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    delete dialog;
    return accepted;
}

bool RecoverCommand::Run(const FoundFiles& files, const std::vector<std::size_t>& picked, Controller::Engine engine) {
    if (Running() || picked.empty() || !AskDestination()) return false;
    std::vector<BYTE> payload = RecoverSelection::BuildPayload(files, picked, destination, recreateFolders, engine, skipExisting);
    if (payload.empty()) return false;  // no file gave an entry: nothing is sent
    if (Controller::StateOf(engine).load() != ENGINE_IDLE) return false;
    if (!job_.Start(engine, SearchSetup::RecoverShell(engine), std::move(payload), window_->ReportSink())) return false;
    busy_ = true;
    return true;
}

void RecoverCommand::StopAndWait() { job_.StopAndWait(); }

void RecoverCommand::OpenLog() {
    if (logOpen_) return;
    log_.clear();
    logOpen_ = true;
}

void RecoverCommand::Started() {
    OpenLog();
    if (progress_ != nullptr) return;
    progress_ = DesktopResources::LoadDialog(kDlgRecoverProgress, window_);
    if (progress_ == nullptr) return;
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* bar = DesktopResources::Control<QProgressBar>(progress_, kCtlProgressBar)) bar->setRange(0, 100);
    // Cancel (or Esc) asks the engine to stop after the file in hand; the dialog ends.
    if (auto* cancel = DesktopResources::Control<QPushButton>(progress_, kCtlCancel)) {
        connect(cancel, &QPushButton::clicked, progress_, &QDialog::reject);
    }
    connect(progress_, &QDialog::rejected, this, [] { Controller::RequestStop(); });
    progress_->open();  // modal to the window, without a loop of its own: reports keep coming
}

void RecoverCommand::Progress(DWORD percent, const std::u16string& name) {
    if (progress_ == nullptr) return;
    if (auto* bar = DesktopResources::Control<QProgressBar>(progress_, kCtlProgressBar)) bar->setValue(static_cast<int>(std::min<DWORD>(percent, 100)));
    if (auto* text = DesktopResources::Control<QLabel>(progress_, kCtlProgressFileName)) {
        const QFontMetrics metrics(text->font());
        text->setText(metrics.elidedText(QString::fromStdU16String(ShownText::Escape(name)), Qt::ElideMiddle, std::max(text->width(), 200)));
    }
}

void RecoverCommand::Result(DWORD code, const std::u16string& oldName, const std::u16string& newName) {
    OpenLog();
    switch (code) {
        case RESULT_WRITTEN: log_.push_back(FormatLine(kStrLineRecovered, newName)); break;
        case RESULT_WRITTEN_FILLED: log_.push_back(FormatLine(kStrLineRecoveredFilled, newName)); break;
        case RESULT_FAILED: log_.push_back(FormatLine(kStrLineNotRecovered, oldName)); break;
        case RESULT_DEST_FULL: log_.push_back(FormatLine(kStrLineDestinationFull, oldName)); break;
        case RESULT_SKIPPED: log_.push_back(FormatLine(kStrLineSkipped, oldName)); break;
        default: break;
    }
}

void RecoverCommand::Done() {
    busy_ = false;
    if (progress_ != nullptr) progress_->close();  // it deletes itself
    progress_ = nullptr;
}

void RecoverCommand::Succeeded() {
    results_ = DesktopResources::LoadDialog(kDlgRecoverResults, window_);
    if (results_ == nullptr) return;
    results_->setAttribute(Qt::WA_DeleteOnClose);
    LogLines* lines = nullptr;
    if (auto* list = DesktopResources::Control<QListView>(results_, kCtlResultLines)) {
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setUniformItemSizes(true);  // every line one text line high: nothing measured per line
        list->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its file name in sight
        lines = new LogLines(log_, list);
        list->setModel(lines);
    }
    if (auto* ok = DesktopResources::Control<QPushButton>(results_, kCtlOk)) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, results_, &QDialog::accept);
    }
    connect(results_, &QDialog::finished, this, [this, lines = QPointer<LogLines>(lines)] {
        if (lines != nullptr) lines->Detach();
        log_.clear();  // OK frees the log
        logOpen_ = false;
    });
    results_->open();
}
