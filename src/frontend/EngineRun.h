// Runs an engine shell on a worker thread, as the desktop program's search does, while the
// calling thread receives the shell's reports through a window queue and hands each one, in the
// order posted, to the front end. The calling thread is the front end's: it can ask the engine
// to stop (Controller::RequestStop) from `onIdle`, which runs each time the queue has been
// emptied (after a batch of reports, or after a while with none).
//
// Reports are taken off the queue in batches: a front end slower than the engine catches up
// with one wake-up however many reports wait, and each report's block is read where it lies
// and freed, never copied.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/SearchSetup.h"
#include "platform/win/messages.h"

namespace EngineRun {

// `block` is the report's record (empty for reports without one); it is valid for the call only.
using ReportHandler = std::function<void(UINT command, std::span<const BYTE> block)>;

enum class Outcome {
    Ran,          // the shell ran; what it did is in its reports
    EngineBusy,   // the engine was not idle: nothing was sent
    NotStarted,   // no request or no worker thread could be made
};

Outcome Run(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
            const ReportHandler& onReport, const std::function<void()>& onIdle = {});

// Hands posted reports to `onReport` in order, each with its block locked in place, then frees
// their blocks. The heap's lock is taken twice for every 64 reports, not twice per report.
void DeliverAll(std::span<const MSG> reports, const ReportHandler& onReport);

}  // namespace EngineRun
