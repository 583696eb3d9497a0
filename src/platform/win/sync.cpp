/*
 * Implements critical sections, waitable thread handles and thread ids over the standard library.
 * A CRITICAL_SECTION points to a heap CriticalSectionImpl made by
 * InitializeCriticalSectionAndSpinCount and freed by DeleteCriticalSection, so Enter and Leave are
 * valid only between those two calls. A thread made by CreateThread runs detached; when its start
 * routine returns, it finishes the State it shares with the ThreadObject in the handle table.
 * WaitForSingleObject and GetExitCodeThread reach that State through the handle. Thread ids come
 * from one counter shared by created threads and by threads that first ask for their id.
 */
#include "platform/win/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"

// A recursive lock: a word that is 0 when free, 1 when held and 2 when held with a thread
// asleep on it. A thread that finds it held first watches it for a while without writing to
// it (the holder keeps its cache line), then sleeps on the word.
struct CriticalSectionImpl {
    // Waiters sleep on this word with atomic wait and are woken with notify.
    std::atomic<std::uint32_t> word{0};
    // Read relaxed on entry: a thread can find its own id here only if it stored it itself while
    // holding the lock, so that test needs no ordering with other threads.
    std::atomic<std::thread::id> owner{};
    DWORD recursion = 0;  // touched only by the owner
    // Rounds of watching before sleeping; 0 goes straight to the sleep loop.
    DWORD spinCount = 0;
};

namespace {
// A pause hint on x86, nothing elsewhere.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Allocated without throwing, so a failed allocation is reported as FALSE with
    // ERROR_NOT_ENOUGH_MEMORY.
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
    const std::thread::id self = std::this_thread::get_id();
    // A re-entry by the owner only counts up, so Leave must be called once for each Enter.
    if (impl.owner.load(std::memory_order_relaxed) == self) {
        ++impl.recursion;
        return;
    }
    std::uint32_t expected = 0;
    // Fast path: a free word is taken from 0 to 1 with acquire ordering.
    if (!impl.word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        bool taken = false;
        for (DWORD i = 0; i < impl.spinCount && !taken; ++i) {
            CpuRelax();
            expected = 0;
            // The relaxed load comes first so that the compare-exchange, a write, runs only when
            // the word looks free.
            taken = impl.word.load(std::memory_order_relaxed) == 0 &&
                    impl.word.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
        }
        // Asleep until the holder leaves; whoever takes the word this way marks it contended, so
        // that its own leaving wakes the next sleeper.
        while (!taken) {
            // Finding 0 means the lock is now held and marked contended. Otherwise wait sleeps
            // while the word is still 2, and the loop tries again after any wake.
            if (impl.word.exchange(2, std::memory_order_acquire) == 0) break;
            impl.word.wait(2, std::memory_order_relaxed);
        }
    }
    // Recursion is set back to 1 because the previous owner left it at 0.
    impl.owner.store(self, std::memory_order_relaxed);
    impl.recursion = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    auto& impl = *section->impl;
    // Only the last Leave of nested Enters releases the lock: after two Enters, the first Leave
    // takes recursion from 2 to 1 and returns.
    if (--impl.recursion > 0) return;
    // The owner is cleared before the word is freed, so the next owner's store always comes after
    // it.
    impl.owner.store(std::thread::id{}, std::memory_order_relaxed);
    // A sleeper is woken only when the word was 2; at 1 nobody was asleep.
    if (impl.word.exchange(0, std::memory_order_release) == 2) impl.word.notify_one();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    delete section->impl;
    section->impl = nullptr;
}

namespace platform {

// Shared through shared_ptr by the object and its finisher, so a thread can finish after its
// handle is closed.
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

// INFINITE waits for done. Otherwise the predicate form of wait_for is used, so a finish that
// arrives just as time runs out still counts, and Wait(0) only polls.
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

// A null object reports ERROR_INVALID_HANDLE and a null output ERROR_INVALID_PARAMETER. The code
// stays STILL_ACTIVE until Finish runs.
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

// A type of its own, so GetExitCodeThread turns down handles of other waitables.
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
    // The id is reserved before the thread starts: the first call takes 1 from the counter, giving
    // 0x1001. The security, stack size and flags arguments are ignored.
    const DWORD id = g_nextThreadId.fetch_add(1) + 0x1000;
    try {
        // The lambda holds the shared state, not the handle. It stores the id as the thread's own,
        // so GetCurrentThreadId inside agrees with *threadId, then finishes the state with the
        // start routine's result.
        std::thread([state = thread->Share(), start, parameter, id] {
            t_threadId = id;
            platform::WaitableObject::Finish(state, start(parameter));
        }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when it cannot start a thread, and then no handle is
        // made.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return platform::InsertHandle(std::move(thread));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // Accepts any waitable handle, not only threads.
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
    // A thread not made by CreateThread draws its id from the same counter on its first call, so
    // ids stay distinct across both kinds of thread.
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1) + 0x1000;
    return t_threadId;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
