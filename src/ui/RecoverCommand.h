// The recover command: the recover dialog (kDlgRecoverDestination) names the destination, the
// selected rows become one recover request built as kestrex-cli builds it, and the engine's
// recover shell runs as an engine job (so the window keeps answering and Stop works). Its
// reports are taken as they come and only noted (the latest file, the counts, the result
// log); the progress dialog (kDlgRecoverProgress) shows what was noted a few times a second,
// so a run of a hundred thousand small files costs the interface thread next to nothing and
// nothing is left to replay once the engine has ended. The run ends in the results dialog
// (kDlgRecoverResults): a summary, failures first, every line behind a list model.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/FoundFiles.h"
#include "frontend/ResultRows.h"
#include "platform/win/wintypes.h"
#include "ui/EngineJob.h"

class MainWindow;
class QLabel;

class RecoverCommand : public QObject {
    Q_OBJECT
public:
    explicit RecoverCommand(MainWindow* window);
    ~RecoverCommand() override;

    // The proposed destination: the home folder, kStrDocumentsFolder, "Recovered_Files/".
    static std::u16string ProposedDestination(const std::u16string& home, const std::u16string& documents);
    // Where the folder picker opens for a typed destination: the folder itself, else the nearest
    // folder above it that exists; the home folder for a text that names no host folder.
    static QString BrowseStart(const QString& typed);

    // Opens the recover dialog (modal) for the selected rows' files; on OK builds the request and
    // starts the recovery. `picked` in list order. False when nothing was started.
    bool Run(const FoundFiles& files, const std::vector<std::size_t>& picked, Controller::Engine engine);
    bool Running() const;
    // From the start of a run to its end report (the run may end a little after).
    bool Busy() const { return busy_ && Running(); }
    // Asks the engine to stop and waits for the run to end (the window is closing).
    void StopAndWait();

    // The reports of a recovery.
    void Started();                                                                        // ENG_RECOVER_STARTED
    void Progress(DWORD percent, const std::u16string& name);                              // ENG_RECOVER_PROGRESS
    // ENG_FILE_RESULT; `reason`, for a file not written, the destination's error.
    void Result(DWORD code, const std::u16string& oldName, const std::u16string& newName, DWORD reason = 0);
    void Done();                                                                           // ENG_RECOVER_DONE
    void Succeeded();                                                                      // ENG_RECOVER_SUCCEEDED

    QDialog* ProgressDialog() const { return progress_; }
    QDialog* ResultsDialog() const { return results_; }
    const std::vector<std::u16string>& Log() const { return log_; }
    const ResultRows::ResultCounts& Counts() const { return counts_; }
    // Shows what was noted now rather than at the next tick (tests).
    void ShowProgressNow() { ShowProgress(); }

    // What the recover dialog asks (a test sets it instead of typing).
    std::u16string destination;
    bool recreateFolders = false;
    bool skipExisting = false;  // files an earlier run wrote (same name, size and time) are skipped

private:
    bool AskDestination();
    void OpenLog();  // a new result log, unless one is open
    void ShowProgress();
    QString SummaryText() const;

    MainWindow* window_;
    std::vector<std::u16string> history_;  // the destination combo's in-memory list
    EngineJob job_;
    QPointer<QDialog> progress_;
    QPointer<QDialog> results_;
    QPointer<QLabel> overall_;  // the progress dialog's line of files, bytes and time left
    QTimer tick_;               // shows the progress noted since the last tick
    QElapsedTimer clock_;       // from the run's start
    qint64 tookMilliseconds_ = -1;
    std::vector<std::u16string> log_;
    std::vector<std::uint8_t> failed_;  // per line of the log: 1 for a file not written
    ResultRows::ResultCounts counts_;
    std::vector<ULONGLONG> sizes_;  // of the files asked for, in the order asked
    ULONGLONG totalBytes_ = 0, doneBytes_ = 0;
    std::size_t filesStarted_ = 0;
    DWORD filePercent_ = 0;
    std::u16string fileName_;  // the file in hand, as its last progress report named it
    bool fileShown_ = true;
    bool stopAsked_ = false;
    bool logOpen_ = false;
    bool busy_ = false;
};
