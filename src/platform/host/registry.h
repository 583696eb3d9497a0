// The registry: keys holding typed values (strings, raw bytes, 32-bit numbers), kept in one
// human-readable text file. Every change re-reads the file under a lock, applies itself and
// replaces the file atomically, so two processes never lose each other's values and a crash
// never leaves half a file. Lines that do not parse are reported once and kept as comments;
// everything sound around them is read.
//
// Where the file lives: $KESTREX_REGISTRY when set; else, for an installed program, the
// machine-wide store of its install (see MachineRegistryFolder) when this process may write it;
// else the user's ${XDG_DATA_HOME:-~/.local/share}/kestrex/registry (as Windows keeps a
// per-user store for programs that may not write the machine's keys). A program run from its
// build folder has no machine-wide store.
#pragma once

#include <string>

#include "platform/win/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Each returns a system error code: 0, ERROR_FILE_NOT_FOUND for a key or value that is not
// there, ERROR_ACCESS_DENIED for a change through a key opened without the right or a store that
// cannot be written, ERROR_MORE_DATA (with the size needed) for a short buffer,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// The default value of `subKey` (a string); `dataSize` in bytes.
LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR data, LONG* dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegCloseKey(HKEY key);

namespace platform {
// The file the store uses now (read from the environment on each call).
std::string RegistryFile();
// The machine-wide store's folder of a program installed in `programFolder`: PREFIX/bin or
// PREFIX/lib/kestrex keep it in /var/lib/kestrex when PREFIX is /usr (or /), else in
// PREFIX/var/lib/kestrex, so it moves with the install. Empty for any other folder.
std::string MachineRegistryFolder(const std::string& programFolder);
}  // namespace platform
