#include "ui/RecoverCommand.h"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <climits>
#include <cstdlib>

#include "engine/common/Requests.h"
#include "frontend/RecoverSelection.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "frontend/ShownText.h"
#include "platform/host/hostfiles.h"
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
// The resource string `id`, read once: a recovery formats a line per file, and reading a string
// walks the resource table.
const std::u16string& LineFormat(UINT id) {
    static const UINT kIds[] = {kStrLineRecovered, kStrLineRecoveredFilled, kStrLineNotRecovered, kStrLineDestinationFull, kStrLineSkipped,
                                kStrLineRecoveredRenamed, kStrLineRecoveredFilledRenamed};
    static std::vector<std::u16string> texts;
    if (texts.empty()) {
        for (const UINT each : kIds) texts.push_back(DesktopResources::Resources().Text(each));
    }
    for (std::size_t i = 0; i < std::size(kIds); ++i) {
        if (kIds[i] == id) return texts[i];
    }
    static const std::u16string none;
    return none;
}

std::u16string FormatLine(UINT format, const std::u16string& name) {
    return DesktopResources::Formatted(LineFormat(format), ShownText::Escape(name).c_str()).substr(0, kLogLineChars);
}

// The results dialog's list: the log's lines read where they are, as the view asks for them, so
// a recovery of many files makes no item per line; the files not written come first, each part
// in the order reported. It shows the lines the log held when it was made; Detach lets go of
// the log before it is freed.
class LogLines : public QAbstractListModel {
public:
    LogLines(const std::vector<std::u16string>& lines, const std::vector<std::uint8_t>& failed, QObject* parent)
        : QAbstractListModel(parent), lines_(&lines), count_(static_cast<int>(std::min<std::size_t>(lines.size(), INT_MAX))) {
        order_.reserve(static_cast<std::size_t>(count_));
        for (int pass = 1; pass >= 0; --pass) {
            for (int row = 0; row < count_; ++row) {
                const auto at = static_cast<std::size_t>(row);
                if ((at < failed.size() && failed[at] != 0) == (pass == 1)) order_.push_back(row);
            }
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() || lines_ == nullptr ? 0 : count_; }

    QVariant data(const QModelIndex& index, int role) const override {
        // A line cut to the view's width still shows its full text as a tooltip.
        if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || lines_ == nullptr || !index.isValid() || index.row() >= count_) return {};
        const auto row = static_cast<std::size_t>(order_[static_cast<std::size_t>(index.row())]);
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
    std::vector<int> order_;  // the log's line shown at each row
};

constexpr int kProgressSteps = 1000;   // the overall bar's range
constexpr int kTickMilliseconds = 100;  // how often the progress dialog shows what was noted

QString Count(std::size_t n) { return QLocale::system().toString(static_cast<qulonglong>(n)); }

QString Bytes(ULONGLONG n) { return QLocale::system().formattedDataSize(static_cast<qint64>(std::min<ULONGLONG>(n, LLONG_MAX)), 1, QLocale::DataSizeTraditionalFormat); }

// A duration as "0:07", "12:40", "1:02:03".
QString Duration(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    const QString minutes = QStringLiteral("%1:%2").arg(seconds / 60 % 60, seconds < 3600 ? 1 : 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return seconds < 3600 ? minutes : QStringLiteral("%1:%2").arg(seconds / 3600).arg(minutes);
}

QString Filled(UINT format, const QString& value) {
    const std::u16string text = value.toStdU16String();
    return QString::fromStdU16String(DesktopResources::Formatted(DesktopResources::Resources().Text(format), text.c_str()));
}

}  // namespace

RecoverCommand::RecoverCommand(MainWindow* window) : QObject(window), window_(window), job_({}) {
    tick_.setInterval(kTickMilliseconds);
    connect(&tick_, &QTimer::timeout, this, &RecoverCommand::ShowProgress);
}

RecoverCommand::~RecoverCommand() { StopAndWait(); }

std::u16string RecoverCommand::ProposedDestination(const std::u16string& home, const std::u16string& documents) {
    if (home.empty()) return {};
    std::u16string path = home;
    if (path.back() != u'/') path += u'/';
    return path + documents.substr(0, 256) + u"/Recovered_Files/";
}

QString RecoverCommand::BrowseStart(const QString& typed) {
    if (!typed.startsWith(u'/')) return QDir::homePath();
    QString folder = QDir::cleanPath(typed);
    // A bounded walk: each step drops one component, down to "/".
    for (int steps = 0; steps < 4096 && !QFileInfo(folder).isDir(); ++steps) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash <= 0) return QStringLiteral("/");
        folder.truncate(slash);
    }
    return folder;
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
            // At the folder typed (or proposed), or the nearest one above it that exists: a
            // folder that does not exist yet would open the picker wherever the program runs.
            const QString chosen = QFileDialog::getExistingDirectory(dialog, resources.String(kStrChooseDestination), BrowseStart(combo->currentText()));
            if (!chosen.isEmpty()) combo->setEditText(chosen);
        });
    }
    auto* ok = DesktopResources::Control<QPushButton>(dialog, kCtlOk);
    if (ok != nullptr) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, dialog, [this, dialog, combo, recreate, skip, &resources] {
            const std::u16string text = combo->currentText().left(260).toStdU16String();
            // A destination that cannot take the files is refused here, with its reason, and the
            // dialog stays open with the text as typed, to be put right.
            std::u16string refusal;
            if (text.empty()) {
                refusal = resources.Text(kStrDestinationUnusable);
            } else if (const auto problem = RecoverSelection::CheckDestination(text)) {
                if (problem->kind == RecoverSelection::DestinationRefusal::Kind::NotAbsolute) {
                    refusal = resources.Text(kStrDestinationNotAbsolute);
                } else if (problem->why.empty()) {
                    refusal = resources.Text(kStrDestinationUnusable);
                } else {
                    refusal = DesktopResources::Formatted(resources.Text(kStrDestinationReason), resources.Text(kStrDestinationUnusable).c_str(),
                                                          problem->why.c_str());
                }
            }
            if (!refusal.empty()) {
                MessageBoxW(window_->Window(), refusal.c_str(), resources.Text(kStrRecoverTitle).c_str(), MB_ICONHAND);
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
    std::vector<ULONGLONG> sizes;
    std::vector<BYTE> payload = RecoverSelection::BuildPayload(files, picked, destination, recreateFolders, engine, skipExisting, &sizes);
    if (payload.empty()) return false;  // no file gave an entry: nothing is sent
    if (Controller::StateOf(engine).load() != ENGINE_IDLE) return false;
    if (!job_.Start(engine, SearchSetup::RecoverShell(engine), std::move(payload), window_->ReportSink())) return false;
    sizes_ = std::move(sizes);
    totalBytes_ = 0;
    for (const ULONGLONG size : sizes_) totalBytes_ += size;
    doneBytes_ = 0;
    filesStarted_ = 0;
    filePercent_ = 0;
    fileName_.clear();
    fileShown_ = true;
    stopAsked_ = false;
    tookMilliseconds_ = -1;
    clock_.start();
    busy_ = true;
    return true;
}

void RecoverCommand::StopAndWait() { job_.StopAndWait(); }

void RecoverCommand::OpenLog() {
    if (logOpen_) return;
    log_.clear();
    failed_.clear();
    counts_ = {};
    logOpen_ = true;
}

void RecoverCommand::Started() {
    OpenLog();
    ++filesStarted_;
    if (progress_ != nullptr || stopAsked_) return;
    progress_ = DesktopResources::LoadDialog(kDlgRecoverProgress, window_);
    if (progress_ == nullptr) return;
    progress_->setAttribute(Qt::WA_DeleteOnClose);
    // The bar shows the whole run (not the file in hand, which for small files only flickers);
    // the line under it counts files and bytes and says how long is left.
    if (auto* bar = DesktopResources::Control<QProgressBar>(progress_, kCtlProgressBar)) {
        bar->setRange(0, kProgressSteps);
        bar->setValue(0);
        if (auto* box = qobject_cast<QBoxLayout*>(progress_->layout())) {
            overall_ = new QLabel(progress_);
            overall_->setTextFormat(Qt::PlainText);
            box->insertWidget(box->indexOf(bar) + 1, overall_);
        }
    }
    // Stop (its key, Esc, Enter or Space on it) asks the engine to stop after the file in hand;
    // the dialog ends at once, and what the engine still reports is only noted.
    if (auto* cancel = DesktopResources::Control<QPushButton>(progress_, kCtlCancel)) {
        connect(cancel, &QPushButton::clicked, progress_, &QDialog::reject);
    }
    connect(progress_, &QDialog::rejected, this, [this] {
        stopAsked_ = true;
        tick_.stop();
        job_.Stop();
        progress_ = nullptr;  // closed, and deleted once its event has gone round
        overall_ = nullptr;
    });
    ShowProgress();
    tick_.start();
    progress_->open();  // modal to the window, without a loop of its own: reports keep coming
}

void RecoverCommand::Progress(DWORD percent, const std::u16string& name) {
    // Only noted: the dialog shows the latest at its next tick.
    filePercent_ = std::min<DWORD>(percent, 100);
    if (name != fileName_) {
        fileName_ = name;
        fileShown_ = false;
    }
}

void RecoverCommand::ShowProgress() {
    if (progress_ == nullptr) return;
    const std::size_t all = sizes_.size();
    const std::size_t handled = counts_.Handled();
    // The bytes of the files handled, and the part of the one in hand its reports tell of.
    ULONGLONG bytes = doneBytes_;
    if (handled < all) bytes += sizes_[handled] / 100 * filePercent_;
    bytes = std::min(bytes, totalBytes_);
    // Files and bytes weigh alike: a run of small files goes by files, one of large files by bytes.
    const double byFiles = all != 0 ? static_cast<double>(handled) / static_cast<double>(all) : 0;
    const double byBytes = totalBytes_ != 0 ? static_cast<double>(bytes) / static_cast<double>(totalBytes_) : byFiles;
    const double done = std::clamp((byFiles + byBytes) / 2, 0.0, 1.0);
    if (auto* bar = DesktopResources::Control<QProgressBar>(progress_, kCtlProgressBar)) bar->setValue(static_cast<int>(done * kProgressSteps));
    if (!fileShown_) {
        fileShown_ = true;
        if (auto* text = DesktopResources::Control<QLabel>(progress_, kCtlProgressFileName)) {
            const QFontMetrics metrics(text->font());
            text->setText(metrics.elidedText(QString::fromStdU16String(ShownText::Escape(fileName_)), Qt::ElideMiddle, std::max(text->width(), 200)));
        }
    }
    if (overall_ != nullptr) {
        const std::size_t inHand = std::min(std::max(filesStarted_, handled), all);
        const std::u16string n = Count(inHand).toStdU16String(), of = Count(all).toStdU16String();
        const std::u16string b = Bytes(bytes).toStdU16String(), ofBytes = Bytes(totalBytes_).toStdU16String();
        QString line = QString::fromStdU16String(DesktopResources::Formatted(DesktopResources::Resources().Text(kStrProgressOverall), n.c_str(), of.c_str(), b.c_str(), ofBytes.c_str()));
        // The time left, once a second's work gives a rate to go by.
        const qint64 elapsed = clock_.isValid() ? clock_.elapsed() : 0;
        if (elapsed >= 1000 && done > 0.0) {
            const auto left = static_cast<qint64>(static_cast<double>(elapsed) * (1.0 - done) / done);
            line += QStringLiteral(" — ") + Filled(kStrProgressTimeLeft, Duration(left + 999));
        }
        overall_->setText(line);
    }
}

void RecoverCommand::Result(DWORD code, const std::u16string& oldName, const std::u16string& newName, DWORD reason) {
    OpenLog();
    const std::size_t index = counts_.Handled();
    if (index < sizes_.size()) doneBytes_ += sizes_[index];
    const std::size_t renamedBefore = counts_.renamed;
    counts_.Add(code, oldName, newName);
    const bool renamed = counts_.renamed != renamedBefore;
    // A file written under another name than its own says so, with its own name.
    const auto renamedLine = [&](UINT format) {
        const std::size_t slash = oldName.rfind(u'\\');
        const std::u16string own = ShownText::Escape(slash == std::u16string::npos ? oldName : oldName.substr(slash + 1));
        return DesktopResources::Formatted(LineFormat(format), ShownText::Escape(newName).c_str(), own.c_str()).substr(0, kLogLineChars);
    };
    bool failed = false;
    switch (code) {
        case RESULT_WRITTEN: log_.push_back(renamed ? renamedLine(kStrLineRecoveredRenamed) : FormatLine(kStrLineRecovered, newName)); break;
        case RESULT_WRITTEN_FILLED: log_.push_back(renamed ? renamedLine(kStrLineRecoveredFilledRenamed) : FormatLine(kStrLineRecoveredFilled, newName)); break;
        case RESULT_FAILED: log_.push_back(FormatLine(kStrLineNotRecovered, oldName)); failed = true; break;
        case RESULT_DEST_FULL: log_.push_back(FormatLine(kStrLineDestinationFull, oldName)); failed = true; break;
        case RESULT_SKIPPED: log_.push_back(FormatLine(kStrLineSkipped, oldName)); break;
        default: return;
    }
    // A file not written says why, where the destination said it (lack of room has its own line).
    if (failed && code != RESULT_DEST_FULL && reason != 0) {
        log_.back() = (log_.back() + u" (" + ResultRows::ReasonText(reason) + u")").substr(0, kLogLineChars);
    }
    failed_.push_back(failed ? 1 : 0);
}

void RecoverCommand::Done() {
    busy_ = false;
    tick_.stop();
    if (clock_.isValid()) tookMilliseconds_ = clock_.elapsed();
    if (QDialog* progress = progress_) {
        // Closed by the run's end, not by the user: its close must not count as a Stop.
        progress_ = nullptr;
        progress->disconnect(this);
        progress->close();  // it deletes itself
    }
}

QString RecoverCommand::SummaryText() const {
    QStringList lines;
    const auto add = [&](UINT format, std::size_t count, bool always = false) {
        if (count != 0 || always) lines << Filled(format, Count(count));
    };
    add(kStrCountRecovered, counts_.recovered, true);
    add(kStrCountRecoveredFilled, counts_.filled);
    add(kStrCountRenamed, counts_.renamed);
    add(kStrCountFailed, counts_.failed + counts_.other);
    add(kStrCountNoSpace, counts_.noSpace);
    add(kStrCountSkipped, counts_.skipped);
    if (stopAsked_) add(kStrCountNotReached, sizes_.size() > counts_.Handled() ? sizes_.size() - counts_.Handled() : 0, true);
    if (counts_.NotWritten() != 0 && !destination.empty()) {
        // Files that failed: whatever the destination's file system says of it now.
        const std::u16string why = platform::WhyNotWritable(destination);
        if (!why.empty()) lines << Filled(kStrDestinationNowSays, QString::fromStdU16String(why));
    }
    lines << Filled(kStrResultsDestination, QString::fromStdU16String(ShownText::Escape(destination)));
    if (tookMilliseconds_ >= 0) lines << Filled(kStrResultsTimeTaken, Duration(tookMilliseconds_ + 999));
    return lines.join(u'\n');
}

void RecoverCommand::Succeeded() {
    results_ = DesktopResources::LoadDialog(kDlgRecoverResults, window_);
    if (results_ == nullptr) return;
    results_->setAttribute(Qt::WA_DeleteOnClose);
    auto& resources = DesktopResources::Resources();
    auto* box = qobject_cast<QBoxLayout*>(results_->layout());
    // What happened, before the lines: a stopped run says so, then the counts, the destination
    // and the time taken.
    if (auto* heading = results_->findChild<QLabel*>(QStringLiteral("labelResults"))) {
        heading->setText(resources.String(stopAsked_ ? kStrResultsStopped : kStrResultsFinished));
        if (box != nullptr) {
            auto* summary = new QLabel(SummaryText(), results_);
            summary->setObjectName(QStringLiteral("summary"));
            summary->setTextFormat(Qt::PlainText);
            summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
            box->insertWidget(box->indexOf(heading), summary);
        }
    }
    LogLines* lines = nullptr;
    if (auto* list = DesktopResources::Control<QListView>(results_, kCtlResultLines)) {
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->setUniformItemSizes(true);  // every line one text line high: nothing measured per line
        list->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its file name in sight
        lines = new LogLines(log_, failed_, list);
        list->setModel(lines);
    }
    auto* ok = DesktopResources::Control<QPushButton>(results_, kCtlOk);
    if (ok != nullptr) {
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, results_, &QDialog::accept);
    }
    if (auto* buttons = results_->findChild<QHBoxLayout*>(QStringLiteral("hboxButtons")); buttons != nullptr && !destination.empty()) {
        // The destination through the desktop's handler of folders.
        auto* open = new QPushButton(resources.String(kStrOpenDestinationFolder), results_);
        open->setObjectName(QStringLiteral("openDestination"));
        open->setAutoDefault(false);
        buttons->insertWidget(ok != nullptr ? buttons->indexOf(ok) : buttons->count(), open);
        const QUrl folder = QUrl::fromLocalFile(QString::fromStdU16String(destination));
        connect(open, &QPushButton::clicked, results_, [folder] { QDesktopServices::openUrl(folder); });
        if (ok != nullptr) QWidget::setTabOrder(open, ok);
    }
    connect(results_, &QDialog::finished, this, [this, lines = QPointer<LogLines>(lines)] {
        if (lines != nullptr) lines->Detach();
        log_.clear();  // OK frees the log
        failed_.clear();
        logOpen_ = false;
    });
    results_->open();
}
