// Run-time binding by name. The modules the engines bind ("ntdll.dll", "KERNEL32", ...) are
// tables of this layer's own functions; names match without regard to case and with or without
// ".dll". Each family of this layer registers its own entries (RegisterModuleExports, from a
// registrar in its own file, run while the program starts). Any other name is
// a module of the program's own, a shared library: "NAME.dll" is libNAME.so in the program's
// folder, else in ../lib/kestrex beside it (nowhere else).
#pragma once

#include <initializer_list>
#include <string>

#include "platform/win/wintypes.h"

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

namespace platform {

struct ModuleExport {
    const char* name;
    FARPROC entry;
};
template <typename F>
ModuleExport Export(const char* name, F* function) {
    return {name, reinterpret_cast<FARPROC>(function)};
}
// The folder of the running program, "" when it cannot be told. Its own modules and helpers are
// looked for there, then in ../lib/kestrex beside it (an installed program).
std::string ProgramFolder();

// Adds entries to a built-in module (`module` in lower case, without ".dll"). Returns true so a
// family can register from the initializer of a file-scope constant:
//   const bool kExported = platform::RegisterModuleExports("ntdll", {platform::Export(...)});
// The platform library is linked whole into every program, so each registrar runs.
bool RegisterModuleExports(const char* module, std::initializer_list<ModuleExport> entries);

}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::modules_testing {

// How many times LoadLibraryW succeeded for this module since the last Reset.
DWORD LoadCount(LPCWSTR module);
// The module's current reference count (0 when not loaded).
DWORD ReferenceCount(LPCWSTR module);
// Makes LoadLibraryW of the module fail with the error, or GetProcAddress of one entry fail.
void FailLoad(LPCWSTR module, DWORD error);
void FailEntry(LPCWSTR module, const char* entry);
// Adds or replaces an entry (a test double for a bound function).
void SetEntry(LPCWSTR module, const char* entry, FARPROC function);
// Looks for module files in `folder` only, instead of the program's folder ("" restores it).
void SetSearchFolder(const std::string& folder);
// Clears failures, counts and test entries; unloads every module.
void Reset();

}  // namespace platform::modules_testing
#endif
