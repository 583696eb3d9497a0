/*
 * Runs one engine run at a time on a private one-thread pool and hands its outcome to onEnded_
 * through a future watcher owned by the job. Each Start makes a fresh stop flag shared with that
 * run's worker; Stop sets it and asks the controller to stop.
 */
#include "ui/EngineJob.h"

#include <QtConcurrent/QtConcurrentRun>

EngineJob::EngineJob(std::function<void(EngineRun::Outcome)> onEnded, QObject* parent)
    : QObject(parent), onEnded_(std::move(onEnded)) {
    pool_.setMaxThreadCount(1);
    connect(&watcher_, &QFutureWatcherBase::finished, this, [this] {
        // A future with no result calls nothing.
        if (onEnded_ && watcher_.future().resultCount() > 0) onEnded_(watcher_.result());
    });
}

EngineJob::~EngineJob() {
    // Disconnected first so onEnded_ cannot run while the job is being destroyed by the wait
    // below.
    watcher_.disconnect(this);
    StopAndWait();
}

bool EngineJob::Start(Controller::Engine engine, SearchSetup::Shell shell, std::vector<BYTE> payload, EngineRun::BatchHandler sink) {
    if (Running()) return false;
    stopped_ = std::make_shared<std::atomic<bool>>(false);
    watcher_.setFuture(QtConcurrent::run(&pool_, [engine, shell, payload = std::move(payload), sink = std::move(sink), stopped = stopped_] {
        return EngineRun::RunInBatches(engine, shell, payload, sink, [&] { return !stopped->load(); });
    }));
    return true;
}

bool EngineJob::Running() const { return !watcher_.isFinished(); }

void EngineJob::Stop() {
    if (stopped_ != nullptr) *stopped_ = true;
    Controller::RequestStop();
}

void EngineJob::Wait() {
    if (watcher_.isFinished()) return;
    watcher_.waitForFinished();
}

void EngineJob::StopAndWait() {
    if (Running()) Stop();
    Wait();
}
