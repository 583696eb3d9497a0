/*
 * Implements Win32 critical sections and threads on the C++ standard library. A CRITICAL_SECTION
 * owns a heap-allocated recursive mutex from initialisation until DeleteCriticalSection, and each
 * Enter must be matched by a Leave on the same thread. CreateThread starts a detached std::thread
 * that records its exit code in a ThreadState shared with the returned handle. WaitForSingleObject
 * and GetExitCodeThread read that state under its mutex.
 */
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/handles.h"
#include "platform/lasterror.h"

// Recursive, so a thread already inside the section can enter again, as Win32 critical sections
// allow; each entry needs its own Leave.
struct CriticalSectionImpl {
    std::recursive_mutex mutex;
    DWORD spinCount = 0;
};

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    section->impl = new (std::nothrow) CriticalSectionImpl;
    if (section->impl == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    section->impl->spinCount = spinCount;
    return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    auto& impl = *section->impl;
    // Tries spinCount non-blocking acquisitions before blocking; with a spin count of 0 it blocks
    // at once.
    for (DWORD i = 0; i < impl.spinCount; ++i) {
        if (impl.mutex.try_lock()) return;
    }
    impl.mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { section->impl->mutex.unlock(); }

// The pointer is cleared after the delete; the section must be initialised again before any
// further use.
void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete section->impl;
    section->impl = nullptr;
}

namespace {

// Shared between the running thread and its handle, so either can end first. exitCode stays
// STILL_ACTIVE until the thread function returns.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

class ThreadObject : public platform::KernelObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
    ThreadState& State() { return *state_; }

private:
    std::shared_ptr<ThreadState> state_;
};

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

}  // namespace

// The thread is detached at once, and completion is signalled through done rather than by joining.
// std::thread throws std::system_error when it cannot start a thread, which is reported as out of
// memory.
HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    // Ids come from the same counter GetCurrentThreadId uses for other threads, so no two threads
    // share one.
    const DWORD id = g_nextThreadId.fetch_add(1) + 0x1000;
    try {
        std::thread([state, start, parameter, id] {
            t_threadId = id;
            const DWORD code = start(parameter);
            std::lock_guard lock(state->mutex);
            state->exitCode = code;
            state->done = true;
            state->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return platform::InsertHandle(std::make_shared<ThreadObject>(std::move(state)));
}

// Only thread handles are waitable here. The predicate guards against spurious wakeups, and a
// thread that is already done returns WAIT_OBJECT_0 even with a zero timeout.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const auto thread = platform::LookupHandleAs<ThreadObject>(handle);
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    auto& state = thread->State();
    std::unique_lock lock(state.mutex);
    if (milliseconds == INFINITE) {
        state.finished.wait(lock, [&] { return state.done; });
        return WAIT_OBJECT_0;
    }
    return state.finished.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return state.done; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    const auto thread = platform::LookupHandleAs<ThreadObject>(handle);
    if (thread == nullptr || exitCode == nullptr) {
        SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(thread->State().mutex);
    *exitCode = thread->State().exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    // Threads not started by CreateThread get an id lazily on their first call.
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1) + 0x1000;
    return t_threadId;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
