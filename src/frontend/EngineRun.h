// Runs an engine shell on a worker thread for either front end, while the calling thread takes
// the shell's reports off a window queue of the run's own (the engines post to it for as long
// as the run lasts) in the order posted. The command line hands each report to its printer on
// that thread (Run); the desktop runs this on a thread of its own and hands each batch on to
// its interface thread (RunInBatches). A front end stops a run with Controller::RequestStop.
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
    NotStarted,   // no request or no worker thread could be made, or stopped before the start
};

// `onIdle` runs each time the queue has been emptied (after a batch of reports, or after a
// while with none).
Outcome Run(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
            const ReportHandler& onReport, const std::function<void()>& onIdle = {});

// The same, with each batch of posted reports handed over whole: the blocks they name belong to
// `onBatch` from then on (DeliverAll frees them). `go` is asked last thing before the shell is
// started; false (the user stopped meanwhile) starts nothing.
using BatchHandler = std::function<void(std::vector<MSG>&& reports)>;
Outcome RunInBatches(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
                     const BatchHandler& onBatch, const std::function<bool()>& go = {});

// Hands posted reports to `onReport` in order, each with its block locked in place, then frees
// their blocks. The heap's lock is taken twice for every 64 reports, not twice per report.
void DeliverAll(std::span<const MSG> reports, const ReportHandler& onReport);

}  // namespace EngineRun
