// Where the engines' reports go, and the engines' state words.
//
// The "controller" is the main window of whichever front end runs (the Qt main window, the
// command-line loop, a test's collector). The front end names it once at start-up; until then
// reports are dropped like any post that fails.
#pragma once

#include "engine/common/Reports.h"
#include "platform/win/wintypes.h"

namespace Controller {

void SetMainWindow(HWND window);
HWND MainWindow();

enum class Engine { Ntfs, Fat, ExFat };
EngineState& StateOf(Engine engine);

// The user interface's Stop: every engine whose word reads BUSY is asked to stop.
void RequestStop();

}  // namespace Controller
