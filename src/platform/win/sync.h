// Critical sections (recursive, with a spin count) and threads.
#pragma once

#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

struct CriticalSectionImpl;
struct CRITICAL_SECTION {
    CriticalSectionImpl* impl = nullptr;
};

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Holds a critical section for the life of a scope.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~CriticalSectionGuard() { LeaveCriticalSection(&section_); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& section_;
};

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;

// The thread runs at once (no suspended start). Closing the handle does not stop the thread.
HANDLE CreateThread(void* securityAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);

namespace platform {

// A kernel object that is signalled once, with an exit code: threads and processes.
class WaitableObject : public KernelObject {
public:
    WaitableObject();
    void Finish(DWORD exitCode);               // signals every waiter
    DWORD Wait(DWORD milliseconds);            // WAIT_OBJECT_0 or WAIT_TIMEOUT
    DWORD ExitCode();                          // STILL_ACTIVE until finished
    // GetExitCodeThread and GetExitCodeProcess on the object a handle named (null: no such
    // object): ERROR_INVALID_HANDLE or ERROR_INVALID_PARAMETER as Windows gives them.
    static BOOL GetExitCode(WaitableObject* object, DWORD* exitCode);

private:
    struct State;
    std::shared_ptr<State> state_;

public:
    // The part a worker keeps to finish the object after its handle is closed.
    using Finisher = std::shared_ptr<State>;
    Finisher Share() const { return state_; }
    static void Finish(const Finisher& state, DWORD exitCode);
};

}  // namespace platform
