// What the desktop program's tests and its screenshot tool share: the program started in-process
// on attached volumes, its posted commands handled, and a search run to its end.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <vector>
#include <functional>
#include <memory>

#include "platform/win/messages.h"
#include "ui/MainWindow.h"

namespace desktoptest {

// A box the program asked for.
struct Box {
    QString text, caption;
    UINT type;
    bool onInterfaceThread;
    bool searchRunning;  // as the box went up, when `window` was set
};

// Records every box instead of showing it, answering Yes/OK.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
    std::vector<Box> boxes;
    MainWindow* window = nullptr;

private:
    platform::MessageBoxPresenter previous_;
};

// While it lives, takes the file addresses the desktop is asked to open, launching nothing.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    UrlCatcher(const UrlCatcher&) = delete;
    UrlCatcher& operator=(const UrlCatcher&) = delete;
    QList<QUrl> asked;
public slots:
    void open(const QUrl& url) { asked << url; }
};

// Each test starts as an administrator's first run (nothing kept from another test) and ends
// with the test hooks reset and the resource module freed.
void BeginTest();
void EndTest();

// Handles what is posted to the window (and what that posts in turn) until nothing is left.
void Settle(MainWindow& window);
// Waits, handling events, until `done` holds or `seconds` pass; false on timeout.
bool WaitFor(const std::function<bool()>& done, int seconds = 30);
// Types `folder` into the search dialog, presses Search and waits for the search to end.
bool RunSearch(MainWindow& window, const QString& folder);
// Forgets what a run keeps for the next one (the window's size, the search dialog's histories,
// the recover dialog's folder choice, the recent images), so that each test starts as a first run.
void ForgetKeptSettings();
// The program's start-up for tests: the window, or nullptr when start-up ended early.
std::unique_ptr<MainWindow> Start(const QStringList& arguments = {});

// Every dialog template of the resource module.
inline constexpr WORD kDialogTemplates[] = {101, 102, 103, 111, 112, 301, 331, 332, 333, 334, 337, 340, 342, 346, 349, 350, 528, 989};
// The form of template `id` as the program makes it (an about page with its links), a child of
// `parent`; nullptr when it is missing. Needs the resource module (a started program).
QWidget* LoadForm(WORD id, QWidget* parent);

}  // namespace desktoptest
