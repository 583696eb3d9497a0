// The table of kernel-object handles: threads, processes, events, host files and folders, volume
// devices and volume finds, tokens. Handles are opaque values that are never 0 or
// INVALID_HANDLE_VALUE and never reused within a run, so a stale handle fails cleanly with
// ERROR_INVALID_HANDLE instead of naming someone else's object.
#pragma once

#include <memory>

#include "platform/win/wintypes.h"

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle);

namespace platform {
// Closes a handle on every way out of a scope (nothing for INVALID_HANDLE_VALUE).
struct HandleCloser {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HandleCloser() = default;
    explicit HandleCloser(HANDLE h) : handle(h) {}
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
};
}  // namespace platform
