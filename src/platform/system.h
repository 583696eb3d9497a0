// System facts: the reported Windows version, the computer's and the user's names.
#pragma once

#include "platform/wintypes.h"

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is set to the record's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);
// The host's name up to its first dot. On a short buffer: ERROR_BUFFER_OVERFLOW and the size
// needed (with the NUL) in *size. On success *size is the length without the NUL.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);
// The name of the effective user. *size counts the NUL on success; on a short buffer
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);

namespace platform::system_testing {
// The version GetVersionExW reports: 10.0 by default; tests set 4 to see the old-system paths.
void SetReportedVersion(DWORD major, DWORD minor, DWORD build);
void ResetReportedVersion();
}  // namespace platform::system_testing
