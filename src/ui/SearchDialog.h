// The search dialog (template 331), placed across the top of the main window in search mode:
// the file-name pattern and the folder with their histories, the subfolder, known-folder and
// lost-folder choices (the last off at start, and greyed while known folders only is on), and the Search, Stop and Close buttons. Search checks the folder text and starts a
// search thread, which reads the dialog's choices, refuses drives that cannot be searched,
// learns the volume's file system, packs the request and runs the engine's search shell; the
// engine's reports come back to the main window.
#pragma once

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <string>

#include "engine/common/Controller.h"
#include "platform/win/wintypes.h"
#include "ui/WorkerThread.h"

class MainWindow;

class SearchDialog : public QWidget {
    Q_OBJECT
public:
    // Controls of the template.
    static constexpr int kPattern = 1102, kFolder = 1104, kSubfolders = 1105, kKnownOnly = 1191, kLostFolders = 1192;
    static constexpr int kBrowse = 1001, kSearch = 1002, kRecover = 1003, kStop = 1004, kClose = 1005;
    static constexpr int kHelpA = 1074, kHelpB = 1075;
    static constexpr int kTextLimit = 255;

    // The dialog from its template inside `window`; nullptr when the template is missing.
    static SearchDialog* Create(MainWindow* window, QWidget* parent);
    ~SearchDialog() override;

    QPushButton* Button(int control) const;
    QComboBox* Combo(int control) const;
    // The engine for the file system of the volume last searched (recovery goes there too).
    Controller::Engine SearchedEngine() const;

    // Button 1002: checks the folder text, empties the list and starts the search thread.
    void StartSearch();
    // Button 1001: the wait dialog while the attached volumes are read, then a picker of them
    // (drive letter, label, file system, source) that puts the chosen volume's root into 1104.
    void Browse();
    // Button 1004: every engine at work is asked to stop.
    void StopSearch();
    // Waits for the search thread to end (a search running is stopped first).
    void WaitForSearch();
    bool SearchRunning() const;

    // The buttons after a search ends, after a refusal, or when it starts.
    void ButtonsIdle();    // Search and Close enabled, Stop and Recover greyed, Close default
    void ButtonsStarted(); // Stop enabled and focused, Close greyed

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchDialog(MainWindow* window, QWidget* form, QWidget* parent);
    static DWORD SearchThread(LPVOID parameter);
    void RunSearch();  // on the search thread

    MainWindow* window_;
    QWidget* form_;
    WorkerThread thread_;
    // What the search thread reads, taken from the controls when Search is pressed.
    std::u16string pattern_, folder_;
    bool subfolders_ = true, knownOnly_ = false, lostFolders_ = false;
    std::u16string fileSystem_;
    bool closeHadFocus_ = false;  // the focus left Close by Tab
    std::atomic<bool> stopRequested_{false};  // Stop before the engine was reached
};
