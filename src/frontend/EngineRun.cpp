#include "frontend/EngineRun.h"

#include "engine/common/OrvAlloc.h"
#include "platform/win/messages.h"
#include "platform/win/sync.h"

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
constexpr std::size_t kSmallBatch = 64;
constexpr DWORD kGatherMilliseconds = 1;

}  // namespace

void DeliverAll(std::span<const MSG> reports, const ReportHandler& onReport) {
    std::vector<OrvAlloc::HeapHandle> handles;
    handles.reserve(reports.size());
    for (const MSG& report : reports) handles.push_back(static_cast<OrvAlloc::HeapHandle>(report.lParam));
    std::vector<OrvAlloc::HandleHeap::Locked> blocks(handles.size());
    OrvAlloc::Heap().LockAll(handles, blocks.data());
    // Freed whatever a handler does; a locked block may be freed without an unlock.
    struct FreeAtEnd {
        const std::vector<OrvAlloc::HeapHandle>& handles;
        ~FreeAtEnd() { OrvAlloc::Heap().FreeAll(handles); }
    } freeAtEnd{handles};
    for (std::size_t i = 0; i < reports.size(); ++i) {
        onReport(static_cast<UINT>(reports[i].wParam), std::span<const BYTE>(static_cast<const BYTE*>(blocks[i].address), blocks[i].size));
    }
}

Outcome RunInBatches(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
                     const BatchHandler& onBatch, const std::function<bool()>& go) {
    if (Controller::StateOf(engine).load() != ENGINE_IDLE) return Outcome::EngineBusy;
    OwnedRequest request = PackRequest(payload);
    if (request.Empty() || (go && !go())) return Outcome::NotStarted;

    platform::MessageQueue queue;
    const HWND window = queue.CreateWindow();
    // The engines post to the main window: this run's queue while it lasts, then whichever
    // window was there before (the desktop's own).
    const HWND before = Controller::MainWindow();
    Controller::SetMainWindow(window);
    const auto endRun = [&] {
        Controller::SetMainWindow(before);
        platform::DestroyMessageWindow(window);
    };
    Job job{shell, request.Buffer()};
    const HANDLE worker = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (worker == nullptr) {
        endRun();
        return Outcome::NotStarted;
    }
    // Until the shell has returned, wait for reports; afterwards every report it posted is queued.
    std::vector<MSG> batch;
    bool finished = false;
    while (!finished) {
        finished = WaitForSingleObject(worker, 0) != WAIT_TIMEOUT;
        if (queue.PopAll(finished ? 0 : kIdleMilliseconds, batch) || !finished) {
            const bool small = !batch.empty() && batch.size() < kSmallBatch;
            onBatch(std::move(batch));
            batch.clear();
            // An engine that posts a few reports at a time (a recovery of small files) would wake
            // this thread for each of them: after a small batch, let the next ones gather first.
            if (small && !finished) Sleep(kGatherMilliseconds);
        }
    }
    CloseHandle(worker);
    endRun();
    return Outcome::Ran;
}

Outcome Run(Controller::Engine engine, SearchSetup::Shell shell, const std::vector<BYTE>& payload,
            const ReportHandler& onReport, const std::function<void()>& onIdle) {
    return RunInBatches(engine, shell, payload, [&](std::vector<MSG>&& reports) {
        DeliverAll(reports, onReport);
        if (onIdle) onIdle();
    });
}

}  // namespace EngineRun
