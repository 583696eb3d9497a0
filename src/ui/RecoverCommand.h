// The recover command: the recover dialog (kDlgRecoverDestination) names the destination, the
// selected rows become one recover request built as kestrex-cli builds it, and the engine's
// recover shell runs as an engine job (so the window keeps answering and Cancel works). Its
// reports drive the progress dialog (kDlgRecoverProgress), fill the result log, and end in the
// results dialog (kDlgRecoverResults).
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <string>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/FoundFiles.h"
#include "platform/win/wintypes.h"
#include "ui/EngineJob.h"

class MainWindow;

class RecoverCommand : public QObject {
    Q_OBJECT
public:
    explicit RecoverCommand(MainWindow* window);
    ~RecoverCommand() override;

    // The proposed destination: the home folder, kStrDocumentsFolder, "Recovered_Files/".
    static std::u16string ProposedDestination(const std::u16string& home, const std::u16string& documents);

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
    void Result(DWORD code, const std::u16string& oldName, const std::u16string& newName);  // ENG_FILE_RESULT
    void Done();                                                                           // ENG_RECOVER_DONE
    void Succeeded();                                                                      // ENG_RECOVER_SUCCEEDED

    QDialog* ProgressDialog() const { return progress_; }
    QDialog* ResultsDialog() const { return results_; }
    const std::vector<std::u16string>& Log() const { return log_; }

    // What the recover dialog asks (a test sets it instead of typing).
    std::u16string destination;
    bool recreateFolders = false;
    bool skipExisting = false;  // files an earlier run wrote (same name, size and time) are skipped

private:
    bool AskDestination();
    void OpenLog();  // a new result log, unless one is open

    MainWindow* window_;
    std::vector<std::u16string> history_;  // the destination combo's in-memory list
    EngineJob job_;
    QPointer<QDialog> progress_;
    QPointer<QDialog> results_;
    std::vector<std::u16string> log_;
    bool logOpen_ = false;
    bool busy_ = false;
};
