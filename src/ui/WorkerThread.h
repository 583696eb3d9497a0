// A worker thread of the desktop program (a search, a recovery, a scan of the volumes) and the
// wait for its end. The wait keeps the interface thread's events going, because the worker may
// itself be waiting for a message box shown on the interface thread.
#pragma once

#include "platform/win/sync.h"

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { StopAndWait(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `routine(parameter)`; false when no thread could be made. A thread already ended is
    // forgotten first.
    bool Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
    bool Running() const;
    // Waits for the thread to end, handling events meanwhile.
    void Wait();
    // Asks the engines to stop first when the thread still runs.
    void StopAndWait();

private:
    HANDLE thread_ = nullptr;
};
