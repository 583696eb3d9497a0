/*
 * Starts and runs the desktop program. Run creates the application, sends the platform layer's
 * message boxes to QMessageBox, parses the command line and attaches volumes and images, exiting
 * with 2 when either step fails. Begin registers the program's resource table, loads the resource
 * module and its strings, then builds and starts the main window. It returns nullptr after a
 * failure, which Run turns into exit code 0. After the event loop, the window is destroyed before
 * the resource module is released.
 */
#include "ui/Startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/win/messages.h"
#include "platform/win/resources.h"
#include "platform/win/wstring.h"
#include "resources/FendrelRes/ResourceIds.h"
#include "ui/DesktopResources.h"

const KestrexResourceEntry* ProgramResourceTable(unsigned* count);

namespace Startup {
namespace {

// This is a guarded pointer, so it reads as null once the window is destroyed.
QPointer<MainWindow> g_mainWindow;

// A box gets the main window as parent only when `owner` is that window's native handle; any other
// owner gives a parentless box.
int ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    QWidget* parent = g_mainWindow != nullptr && owner == g_mainWindow->Window() ? g_mainWindow.data() : nullptr;
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromStdU16String(caption != nullptr ? caption : u""));
    box.setText(QString::fromStdU16String(text != nullptr ? text : u""));
    box.setIcon(DesktopResources::MessageBoxIcon(type));
    // The low four bits pick the button group. Yes/No and OK/Cancel are kept, and every other
    // group shows a single OK button.
    switch (type & 0x0F) {
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    if ((type & MB_TOPMOST) != 0) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // Any result other than Yes, No or Cancel is reported as IDOK.
    switch (box.exec()) {
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        case QMessageBox::Cancel: return IDCANCEL;
        default: return IDOK;
    }
}

}  // namespace

// Index 0 is the program path and is skipped. For example, prog --image a.img /x -y gives images
// {a.img} and commandLine "/x -y".
Arguments ParseArguments(const QStringList& arguments) {
    Arguments parsed;
    QStringList rest;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool takesValue = a == u"--volume" || a == u"--image";
        // A value option given as the last argument stops parsing with an error; commandLine still
        // holds what was collected before it.
        if (takesValue && i + 1 >= arguments.size()) {
            parsed.error = a.toStdString() + " needs a value";
            break;
        }
        if (a == u"--volume") {
            parsed.attachments.volumes.push_back(arguments[++i].toStdString());
        } else if (a == u"--image") {
            parsed.attachments.images.push_back(arguments[++i].toStdString());
        } else if (a == u"--no-discover") {
            parsed.attachments.discover = false;
        } else {
            rest.push_back(a);
        }
    }
    parsed.commandLine = rest.join(u' ').toStdU16String();
    return parsed;
}

void InstallMessageBoxPresenter() {
    platform::SetMessageBoxPresenter([](HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
        // On the interface thread the box is shown at once. From another thread, the call blocks
        // until ShowBox has run there, so `answer`, captured by reference, is still alive when it
        // is written.
        if (QThread::currentThread() == qApp->thread()) return ShowBox(owner, text, caption, type);
        int answer = IDOK;
        QMetaObject::invokeMethod(qApp, [&] { answer = ShowBox(owner, text, caption, type); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

std::unique_ptr<MainWindow> Begin(const Arguments& arguments) {
    unsigned count = 0;
    const KestrexResourceEntry* own = ProgramResourceTable(&count);
    platform::SetProgramResources(own, count);
    auto& resources = DesktopResources::Resources();
    // A failed load returns before anything needs releasing. A failed string setup frees the
    // loaded module first.
    if (!resources.Load()) {
        MessageBoxW(nullptr, u"Failed to initialize the Resource DLL", u"Kestrun - ERROR", MB_ICONHAND);
        return nullptr;
    }
    if (!resources.InitStrings()) {
        MessageBoxW(nullptr, u"Failed to initialize Resource DLL strings.", u"Kestrun - ERROR", MB_ICONHAND);
        resources.Free();
        return nullptr;
    }
    const MainWindow::StartModes modes = MainWindow::ParseStartModes(arguments.commandLine);
    const QPixmap background = DesktopResources::Bitmap(resources.handle(), ResourceIds::kBitmapCaptionBackground, QSize(400, 25));
    auto window = std::make_unique<MainWindow>(modes, background);
    g_mainWindow = window.get();
    // A missing background only shows a warning; start-up goes on.
    if (background.isNull()) MessageBoxW(nullptr, u"Could not open background file", u"Error", MB_OK);
    // In a start mode the window stays hidden but is still started.
    if (!modes.Any()) window->show();
    window->Start();
    return window;
}

int Run(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrex"));
    QApplication::setDesktopFileName(QStringLiteral("kestrex"));
    InstallMessageBoxPresenter();
    const Arguments arguments = ParseArguments(QApplication::arguments());
    if (!arguments.error.empty()) {
        MessageBoxW(nullptr, Utf8ToUtf16(arguments.error).c_str(), u"Kestrex", MB_ICONHAND);
        return 2;
    }
    std::string error;
    if (!VolumeAttach::Attach(arguments.attachments, &error)) {
        MessageBoxW(nullptr, Utf8ToUtf16(error).c_str(), u"Kestrex", MB_ICONHAND);
        return 2;
    }
    auto window = Begin(arguments);
    if (window == nullptr) return 0;
    const int code = QApplication::exec();
    // The window is destroyed before the resource module is released, the reverse of the order in
    // which they were set up.
    window.reset();
    DesktopResources::Resources().Free();
    return code;
}

}  // namespace Startup
