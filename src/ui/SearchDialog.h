// The search dialog (kDlgSearch), placed across the top of the main window in search mode:
// the file-name pattern and the folder with their histories, the subfolder, known-folder and
// lost-folder choices (the last off at start, and greyed while known folders only is on), the
// state choice (which files to list by how much of them is left; any at start), and the Search,
// Stop and Close buttons. Search takes the dialog's choices to
// the search set-up (folder text, drive type, file system, request), shows its refusal if there
// is one, and otherwise runs the engine's search shell as an engine job; the engine's reports
// come back to the main window.
#pragma once

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/Requests.h"
#include "frontend/FileStates.h"
#include "frontend/SearchSetup.h"
#include "platform/win/wintypes.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/EngineJob.h"
#include "ui/RecentList.h"

class MainWindow;

// A combo box as the settings store's recent lists see it (the search dialog's histories and
// the find dialog's recent entries).
class ComboHistory : public RecentListBox {
public:
    explicit ComboHistory(QComboBox* box) : box_(box) {}
    int Count() const override { return box_->count(); }
    std::u16string ItemText(int index) const override { return box_->itemText(index).toStdU16String(); }
    void InsertItem(int index, const std::u16string& text) override { box_->insertItem(index, QString::fromStdU16String(text)); }
    void RemoveItem(int index) override { box_->removeItem(index); }
    std::u16string EditText() const override { return box_->currentText().toStdU16String(); }
    void SetEditText(const std::u16string& text) override { box_->setEditText(QString::fromStdU16String(text)); }

private:
    QComboBox* box_;
};

class SearchDialog : public QWidget {
    Q_OBJECT
public:
    // Controls of the template.
    static constexpr int kPattern = ResourceIds::kCtlPattern, kFolder = ResourceIds::kCtlLookIn,
                         kSubfolders = ResourceIds::kCtlSubfolders, kKnownOnly = ResourceIds::kCtlKnownFoldersOnly,
                         kLostFolders = ResourceIds::kCtlLostFolders, kStates = ResourceIds::kCtlStateFilter;
    static constexpr int kBrowse = ResourceIds::kCtlBrowse, kSearch = ResourceIds::kCtlSearch,
                         kRecover = ResourceIds::kCtlRecover, kStop = ResourceIds::kCtlStop, kClose = ResourceIds::kCtlClose;
    static constexpr int kHelpA = ResourceIds::kCtlPatternHelp, kHelpB = ResourceIds::kCtlLookInHelp;
    static constexpr int kMinSize = ResourceIds::kCtlMinSize, kMaxSize = ResourceIds::kCtlMaxSize,
                         kFromOn = ResourceIds::kCtlModifiedFromOn, kFrom = ResourceIds::kCtlModifiedFrom,
                         kToOn = ResourceIds::kCtlModifiedToOn, kTo = ResourceIds::kCtlModifiedTo;
    static constexpr int kTextLimit = 255;

    // The dialog from its template inside `window`; nullptr when the template is missing.
    static SearchDialog* Create(MainWindow* window, QWidget* parent);
    ~SearchDialog() override;

    QPushButton* Button(int control) const;
    QComboBox* Combo(int control) const;
    // The engine for the file system of the volume last searched (recovery goes there too).
    Controller::Engine SearchedEngine() const;

    // Search: checks the folder text, empties the list and starts the search.
    void StartSearch();
    // Browse: the wait dialog while the attached volumes are read on a pooled thread, then
    // a picker of them (drive letter, label, file system, source) that puts the chosen volume's
    // root into the Look in box.
    void Browse();
    // Whether a found file's report is listed: a list of patterns in Files named and the state
    // chosen are matched here, as kestrex-cli matches its patterns and --state.
    bool Keeps(std::span<const BYTE> block) const {
        return names_.Keeps(block) && FileStates::Keeps(states_, FoundStateIn(block.data(), block.size()));
    }
    // What the status bar says after a search below a volume's root that found nothing; empty
    // for a search of a whole volume.
    const QString& NothingFoundText() const { return nothingFound_; }
    // Stop: every engine at work is asked to stop.
    void StopSearch();
    // True once Stop was pressed for the search last started.
    bool StopAsked() const { return stopAsked_; }
    // File > Search while the dialog is open: shown (should anything have hidden it) with the
    // focus in Files named.
    void Reveal();
    // Waits for the search to end (a search running is stopped first).
    void WaitForSearch();
    bool SearchRunning() const;

    // The buttons after a search ends, after a refusal, or when it starts. Close is never the
    // default button: Enter must not end the program and its list.
    void ButtonsIdle();    // Search and Close enabled, Stop and Recover greyed, Search default
    void ButtonsStarted(); // Stop enabled and focused, Close greyed

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchDialog(MainWindow* window, QWidget* form, QWidget* parent);
    // The picker over the volumes read: per volume its root, label, file system and source.
    void PickVolume(const std::vector<QStringList>& volumes);
    // When a search ends or is stopped, the focus leaves a button of the dialog (the one it was
    // on goes grey, and Qt would pass it on to the next, maybe Close): it goes to the list when
    // the list has rows, else to Files named. Focus in a text box stays there.
    void FocusAfterSearch();
    // The size and date limits as the dialog sets them; nothing (after a box that says so, with
    // the focus on the size that cannot be read) when a size is not one.
    std::optional<SearchLimits> ReadLimits();

    MainWindow* window_;
    QWidget* form_;
    EngineJob job_;
    Controller::Engine engine_ = Controller::Engine::Fat;
    SearchSetup::NameFilter names_;  // of the search last started
    FileStates::Filter states_ = FileStates::Filter::Any;  // likewise
    QString nothingFound_;
    bool closeHadFocus_ = false;  // the focus left Close by Tab
    bool browsing_ = false;       // the volumes are being read for the picker
    bool stopAsked_ = false;      // Stop was pressed for the search last started
};
