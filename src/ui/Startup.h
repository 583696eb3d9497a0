// The desktop program's start-up, in order: the resource module, its strings, the captions and
// cursors, the main window and its accelerators, the command line, the background picture,
// showing the window (never in a start mode), and the initialisation posted to the window. Each
// early failure shows its box and ends the program with 0.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "frontend/VolumeAttach.h"
#include "ui/MainWindow.h"

namespace Startup {

struct Arguments {
    VolumeAttach::Attachments attachments;
    std::u16string commandLine;  // what is left after the program's own options
    std::string error;           // a bad option
};
// --volume X=PATH[@N], --image PATH and --no-discover (as kestrex-cli has them), then the rest.
Arguments ParseArguments(const QStringList& arguments);

// Steps 1 to 9. nullptr when start-up ended early (its box shown); the resource module is then
// released again.
std::unique_ptr<MainWindow> Begin(const Arguments& arguments);

// Message boxes as QMessageBoxes owned by the main window, shown on the interface thread
// whichever thread asks.
void InstallMessageBoxPresenter();

// The whole program: returns its exit code.
int Run(int argc, char** argv);

}  // namespace Startup
