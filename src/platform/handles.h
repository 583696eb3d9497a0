// The table of kernel-object handles (threads now; files and volumes later). Handles are
// opaque values that are never 0 or INVALID_HANDLE_VALUE and never reused within a run, so a
// stale handle fails cleanly with ERROR_INVALID_HANDLE instead of naming someone else's object.
#pragma once

#include <memory>

#include "platform/wintypes.h"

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
