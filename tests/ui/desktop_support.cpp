/*
 * Helpers that run the desktop program in-process for tests. BeginTest and EndTest bracket each
 * test, setting the administrator hook and resetting the module hooks. Start points the module
 * search at the resource folder, runs start-up and settles the window. RunSearch drives the search
 * dialog and relies on WaitFor and Settle to pump Qt events and the window's posted commands.
 * BoxRecorder swaps in its own message-box presenter and restores the previous one when destroyed.
 */
#include "desktop_support.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include "engine/common/Controller.h"
#include "platform/host/system.h"
#include "platform/win/modules.h"
#include "ui/AboutPage.h"
#include "ui/DesktopResources.h"
#include "ui/Settings.h"
#include "ui/Startup.h"

namespace desktoptest {

// Qt calls the slot by its name, so renaming open breaks the routing without a build error.
UrlCatcher::UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
UrlCatcher::~UrlCatcher() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

BoxRecorder::BoxRecorder() {
    previous_ = platform::SetMessageBoxPresenter([this](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        // searchRunning is only recorded when a test has set window; otherwise it is false.
        const bool running = window != nullptr && window->Search() != nullptr && window->Search()->SearchRunning();
        boxes.push_back({QString::fromStdU16String(text), QString::fromStdU16String(caption), type,
                         QThread::currentThread() == qApp->thread(), running});
        // The low four bits of type hold the button set: MB_YESNO is answered IDYES, anything else
        // IDOK. For example, MB_ICONHAND | MB_TOPMOST has low bits 0 and gets IDOK.
        return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
    });
}

BoxRecorder::~BoxRecorder() { platform::SetMessageBoxPresenter(previous_); }

void BeginTest() {
    platform::system_testing::SetAdministrator(1);
    platform::modules_testing::Reset();
    ForgetKeptSettings();
}

void EndTest() {
    platform::system_testing::SetAdministrator(-1);
    platform::modules_testing::Reset();
    DesktopResources::Resources().Free();
}

void Settle(MainWindow& window) {
    // Runs exactly 50 rounds, each handling Qt events and then the window's posted commands, so
    // work that one side posts is taken up by the next round.
    for (int round = 0; round < 50; ++round) {
        QApplication::processEvents();
        window.HandlePosted();
    }
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    // done is checked before the clock, so a condition that already holds returns true at once,
    // even with seconds 0.
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool RunSearch(MainWindow& window, const QString& folder) {
    SearchDialog* search = window.Search();
    if (search == nullptr) return false;
    search->Combo(SearchDialog::kFolder)->setEditText(folder);
    search->Button(SearchDialog::kSearch)->click();
    // Ended: the thread is gone and its last report (search done) was handled. Reports are
    // taken here directly, ahead of the window's queued events (the search's caption): those
    // are handled last.
    const bool ended = WaitFor([&] {
        window.HandlePosted();
        return !search->SearchRunning() && search->Button(SearchDialog::kSearch)->isEnabled();
    });
    // Runs even after a timeout; the result is still ended.
    Settle(window);
    return ended;
}

void ForgetKeptSettings() {
    // Each WriteSetting gets a null slot, which is closed after the write and nulled again so the
    // next write starts from nothing.
    HKEY slot = nullptr;
    const char16_t none[] = u"none";
    // sizeof none includes the terminating zero: 5 UTF-16 units, 10 bytes.
    Settings::WriteSetting(slot, Settings::kMainWindowPlacement, nullptr, reinterpret_cast<const BYTE*>(none), sizeof none, REG_SZ);
    RegCloseKey(slot);
    slot = nullptr;
    const DWORD zero = 0;
    for (const char16_t* count : {u"NumPattern", u"NumLookIn"}) {
        Settings::WriteSetting(slot, Settings::kSearchDialogLists, count, reinterpret_cast<const BYTE*>(&zero), sizeof zero, REG_DWORD);
    }
    RegCloseKey(slot);
    slot = nullptr;
    Settings::WriteSetting(slot, Settings::kRecoverChoices, u"RecreateFolders", reinterpret_cast<const BYTE*>(&zero), sizeof zero, REG_DWORD);
    RegCloseKey(slot);
    slot = nullptr;
    Settings::WriteSetting(slot, Settings::kRecentImages, u"NumImage", reinterpret_cast<const BYTE*>(&zero), sizeof zero, REG_DWORD);
    RegCloseKey(slot);
}

std::unique_ptr<MainWindow> Start(const QStringList& arguments) {
    // The resource module lies beside the program, not beside the tests.
    platform::modules_testing::SetSearchFolder(KESTREX_RESOURCE_FOLDER);
    // The program name goes first, so the test arguments sit where a real command line puts them.
    auto window = Startup::Begin(Startup::ParseArguments(QStringList{QStringLiteral("kestrex")} + arguments));
    if (window != nullptr) Settle(*window);
    return window;
}

QWidget* LoadForm(WORD id, QWidget* parent) {
    // IDs in AboutPage::kTemplates are built by AboutPage::Create, which adds the links; every
    // other ID is loaded from the resource module.
    if (std::find(std::begin(AboutPage::kTemplates), std::end(AboutPage::kTemplates), id) != std::end(AboutPage::kTemplates)) {
        return AboutPage::Create(id, parent);
    }
    return DesktopResources::LoadTemplate(DesktopResources::Resources().handle(), id, parent);
}

}  // namespace desktoptest
