// Run-time binding by name. The modules the engines bind ("ntdll.dll", "KERNEL32", ...) are
// tables of this layer's own functions; names match without regard to case and with or without
// ".dll". Each family adds its entries to the built-in table in modules.cpp. Any other name is
// a module of the program's own, a shared library: "NAME.dll" is libNAME.so in the program's
// folder, else in ../lib/kestrex beside it (nowhere else).
#pragma once

#include <string>

#include "platform/wintypes.h"

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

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
