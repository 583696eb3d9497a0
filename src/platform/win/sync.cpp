#include "platform/win/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"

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
    for (DWORD i = 0; i < impl.spinCount; ++i) {
        if (impl.mutex.try_lock()) return;
    }
    impl.mutex.lock();
}

void LeaveCriticalSection(CRITICAL_SECTION* section) { section->impl->mutex.unlock(); }

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete section->impl;
    section->impl = nullptr;
}

namespace platform {

struct WaitableObject::State {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

WaitableObject::WaitableObject() : state_(std::make_shared<State>()) {}

void WaitableObject::Finish(const Finisher& state, DWORD exitCode) {
    std::lock_guard lock(state->mutex);
    state->exitCode = exitCode;
    state->done = true;
    state->finished.notify_all();
}

void WaitableObject::Finish(DWORD exitCode) { Finish(state_, exitCode); }

DWORD WaitableObject::Wait(DWORD milliseconds) {
    std::unique_lock lock(state_->mutex);
    if (milliseconds == INFINITE) {
        state_->finished.wait(lock, [&] { return state_->done; });
        return WAIT_OBJECT_0;
    }
    return state_->finished.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return state_->done; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL WaitableObject::GetExitCode(WaitableObject* object, DWORD* exitCode) {
    if (object == nullptr || exitCode == nullptr) {
        SetLastError(object == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

DWORD WaitableObject::ExitCode() {
    std::lock_guard lock(state_->mutex);
    return state_->exitCode;
}

}  // namespace platform

namespace {

class ThreadObject : public platform::WaitableObject {};

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

}  // namespace

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<ThreadObject>();
    const DWORD id = g_nextThreadId.fetch_add(1) + 0x1000;
    try {
        std::thread([state = thread->Share(), start, parameter, id] {
            t_threadId = id;
            platform::WaitableObject::Finish(state, start(parameter));
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return platform::InsertHandle(std::move(thread));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const auto object = platform::LookupHandleAs<platform::WaitableObject>(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    return platform::WaitableObject::GetExitCode(platform::LookupHandleAs<ThreadObject>(handle).get(), exitCode);
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1) + 0x1000;
    return t_threadId;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
