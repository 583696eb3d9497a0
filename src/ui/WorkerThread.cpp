/*
 * Runs one worker thread at a time and waits for it while pumping the interface's events. Start
 * first waits for any earlier thread, and StopAndWait asks the controller to stop before it waits.
 */
#include "ui/WorkerThread.h"

#include <QCoreApplication>

#include "engine/common/Controller.h"
#include "platform/win/handles.h"

bool WorkerThread::Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    Wait();
    thread_ = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
    return thread_ != nullptr;
}

bool WorkerThread::Running() const { return thread_ != nullptr && WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT; }

void WorkerThread::Wait() {
    if (thread_ == nullptr) return;
    while (WaitForSingleObject(thread_, 10) == WAIT_TIMEOUT) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    CloseHandle(thread_);
    // Clearing the handle makes Running false and lets Wait or a later Start skip the ended
    // thread.
    thread_ = nullptr;
}

void WorkerThread::StopAndWait() {
    if (Running()) Controller::RequestStop();
    Wait();
}
