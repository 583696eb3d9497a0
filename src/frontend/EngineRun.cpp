#include "frontend/EngineRun.h"

#include "engine/common/OrvAlloc.h"
#include "platform/messages.h"
#include "platform/sync.h"

namespace EngineRun {
namespace {

struct Job {
    SearchSetup::Shell shell;
    RequestBuffer buffer;
};

DWORD RunJob(LPVOID parameter) {
    auto* job = static_cast<Job*>(parameter);
    return job->shell(&job->buffer) ? 1 : 0;
}

constexpr DWORD kIdleMilliseconds = 100;

}  // namespace

Outcome Run(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
            const ReportHandler& onReport, const std::function<void()>& onIdle) {
    if (Controller::StateOf(engine).load() != ENGINE_IDLE) return Outcome::EngineBusy;
    OwnedRequest request = PackRequest(payload);
    if (request.Empty()) return Outcome::NotStarted;

    platform::MessageQueue queue;
    const HWND window = queue.CreateWindow();
    Controller::SetMainWindow(window);
    Job job{shell, request.Buffer()};
    const HANDLE worker = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (worker == nullptr) {
        Controller::SetMainWindow(nullptr);
        platform::DestroyMessageWindow(window);
        return Outcome::NotStarted;
    }
    const auto deliver = [&](const MSG& message) {
        const auto block = OrvAlloc::TakeBlock(static_cast<OrvAlloc::HeapHandle>(message.lParam));
        onReport(static_cast<UINT>(message.wParam), block);
    };
    // Until the shell has returned, wait for reports; afterwards every report it posted is queued.
    while (WaitForSingleObject(worker, 0) == WAIT_TIMEOUT) {
        if (const auto message = queue.Pop(kIdleMilliseconds)) {
            deliver(*message);
        } else if (onIdle) {
            onIdle();
        }
    }
    while (const auto message = queue.TryPop()) deliver(*message);
    CloseHandle(worker);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return Outcome::Ran;
}

}  // namespace EngineRun
