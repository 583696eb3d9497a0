// Runs an engine shell on a worker thread, as the desktop program's search does, while the
// calling thread receives the shell's reports through a window queue and hands each one, in the
// order posted, to the front end. The calling thread is the front end's: it can ask the engine
// to stop (Controller::RequestStop) from `onIdle`, which runs while no report is waiting.
#pragma once

#include <functional>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/SearchSetup.h"

namespace EngineRun {

// `block` is the report's record (empty for reports without one), taken off the handle heap.
using ReportHandler = std::function<void(UINT command, const std::vector<BYTE>& block)>;

enum class Outcome {
    Ran,          // the shell ran; what it did is in its reports
    EngineBusy,   // the engine was not idle: nothing was sent
    NotStarted,   // no request or no worker thread could be made
};

Outcome Run(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
            const ReportHandler& onReport, const std::function<void()>& onIdle = {});

}  // namespace EngineRun
