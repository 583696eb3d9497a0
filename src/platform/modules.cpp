/*
 * Keeps a process-wide registry of named modules, each a table that maps entry names to function
 * pointers, and implements LoadLibraryW, GetProcAddress and FreeLibrary over it. A handle is the
 * address of a Module inside the registry's map, and the handle-taking calls search the map for
 * that address. Every public call holds the registry's mutex. The testing functions change counts,
 * failures and entries in the same registry, and Reset rebuilds it from the built-in tables alone.
 */
#include "platform/modules.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/decompress.h"
#include "platform/fileio.h"
#include "platform/lasterror.h"
#include "platform/system.h"
#include "platform/volumes.h"
#include "platform/wstring.h"

namespace {

struct Module {
    std::string name;  // lower case, without ".dll"
    std::map<std::string, FARPROC> entries;
    // Loads not yet freed; GetProcAddress and FreeLibrary accept the handle only while this is
    // above zero.
    DWORD references = 0;
    // Successful loads since the last Reset; FreeLibrary never lowers it.
    DWORD loads = 0;
    // Nonzero: the error LoadLibraryW sets instead of loading.
    DWORD failLoad = 0;
    // Entries GetProcAddress reports as not found even when they are present in entries.
    std::set<std::string> failedEntries;
};

// Erases the function's type; whoever calls GetProcAddress must cast the result back to the
// matching signature.
template <typename F>
FARPROC Entry(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

std::map<std::string, FARPROC> BuiltinEntries(const std::string& module) {
    if (module == "kernel32") {
        return {
            {"GetVersionExW", Entry(&GetVersionExW)},
            {"GetComputerNameW", Entry(&GetComputerNameW)},
            {"GetVolumeNameForVolumeMountPointW", Entry(&GetVolumeNameForVolumeMountPointW)},
            {"FindFirstVolumeW", Entry(&FindFirstVolumeW)},
            {"FindNextVolumeW", Entry(&FindNextVolumeW)},
            {"FindVolumeClose", Entry(&FindVolumeClose)},
        };
    }
    if (module == "ntdll") {
        return {
            {"NtQueryVolumeInformationFile", Entry(&NtQueryVolumeInformationFile)},
            {"RtlDecompressBuffer", Entry(&RtlDecompressBuffer)},
        };
    }
    // Any other name gets an empty table.
    return {};
}

const char* const kModuleNames[] = {"kernel32", "ntdll"};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Module> modules;
    Registry() { Reset(); }
    void Reset() {
        modules.clear();
        for (const char* name : kModuleNames) modules[name] = Module{name, BuiltinEntries(name), 0, 0, 0, {}};
    }
};

Registry& TheRegistry() {
    // Allocated and never destroyed, so the registry stays usable during static destruction.
    static auto* registry = new Registry;
    return *registry;
}

// Lower-cases ASCII letters only, and drops a trailing ".dll" only when something precedes it:
// "KERNEL32.DLL" becomes "kernel32", while ".dll" alone stays ".dll".
std::string Canonical(LPCWSTR name) {
    std::string s = Utf16ToUtf8(name);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
    return s;
}

// Compares each node's address with the handle; a handle whose module has fallen to zero
// references counts as invalid.
Module* FindLoaded(Registry& r, HMODULE handle) {
    for (auto& [name, module] : r.modules) {
        if (reinterpret_cast<HMODULE>(&module) == handle) return module.references > 0 ? &module : nullptr;
    }
    return nullptr;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR name) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A null name is treated as an unknown module.
    const auto it = name == nullptr ? r.modules.end() : r.modules.find(Canonical(name));
    if (it == r.modules.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Module& m = it->second;
    if (m.failLoad != 0) {
        SetLastError(m.failLoad);
        return nullptr;
    }
    ++m.references;
    ++m.loads;
    return reinterpret_cast<HMODULE>(&m);
}

FARPROC GetProcAddress(HMODULE handle, const char* entry) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Module* m = FindLoaded(r, handle);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto it = entry == nullptr ? m->entries.end() : m->entries.find(entry);
    if (it == m->entries.end() || m->failedEntries.count(entry) != 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

BOOL FreeLibrary(HMODULE handle) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    Module* m = FindLoaded(r, handle);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Lowers only the count; once it reaches zero, FindLoaded rejects the handle.
    --m->references;
    return TRUE;
}

namespace platform::modules_testing {

namespace {
template <typename F>
auto WithModule(LPCWSTR name, F f) {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // operator[] adds an empty module for an unknown name, so a later LoadLibraryW of that name
    // succeeds with no entries.
    auto& m = r.modules[Canonical(name)];
    if (m.name.empty()) m.name = Canonical(name);
    return f(m);
}
}  // namespace

DWORD LoadCount(LPCWSTR module) {
    return WithModule(module, [](Module& m) { return m.loads; });
}
DWORD ReferenceCount(LPCWSTR module) {
    return WithModule(module, [](Module& m) { return m.references; });
}
void FailLoad(LPCWSTR module, DWORD error) {
    WithModule(module, [error](Module& m) { m.failLoad = error; });
}
void FailEntry(LPCWSTR module, const char* entry) {
    WithModule(module, [entry](Module& m) { m.failedEntries.insert(entry); });
}
void SetEntry(LPCWSTR module, const char* entry, FARPROC function) {
    WithModule(module, [entry, function](Module& m) { m.entries[entry] = function; });
}
// Drops modules added by tests and clears every count and failure.
void Reset() {
    auto& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.Reset();
}

}  // namespace platform::modules_testing
