// An engine run of the desktop program (a search or a recovery): EngineRun on a pooled thread,
// its batches of reports handed to the window's report pump, its end told on the interface
// thread. The run never waits for the interface thread (the engines post their boxes as
// reports), so waiting for it there is safe.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

#include "frontend/EngineRun.h"

class EngineJob : public QObject {
public:
    // `onEnded` runs on the interface thread when a run has ended, with how it ended.
    explicit EngineJob(std::function<void(EngineRun::Outcome)> onEnded, QObject* parent = nullptr);
    ~EngineJob() override;

    // Starts a run whose reports go to `sink`; false when the last one still runs.
    bool Start(Controller::Engine engine, SearchSetup::Shell shell, std::vector<BYTE> payload, EngineRun::BatchHandler sink);
    bool Running() const;
    // Asks the engine to stop, or a run whose engine has not begun not to begin.
    void Stop();
    // Waits until the run has ended.
    void Wait();
    void StopAndWait();

private:
    std::function<void(EngineRun::Outcome)> onEnded_;
    QThreadPool pool_;
    QFutureWatcher<EngineRun::Outcome> watcher_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};
