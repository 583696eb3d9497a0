// System facts: the reported Windows version, the computer's and the user's names.
#pragma once

#include "platform/win/wintypes.h"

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
// The host's name up to its first dot, at most 15 characters. On a short buffer: ERROR_BUFFER_OVERFLOW and the size
// needed (with the NUL) in *size. On success *size is the length without the NUL.
BOOL GetComputerNameW(LPWSTR buffer, DWORD* size);
// The name of the effective user. *size counts the NUL on success; on a short buffer
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameW(LPWSTR buffer, DWORD* size);

// Security tokens of the process and the account of their user. A Linux user's SID is
// S-1-22-1-<uid> (the form used for Unix accounts); its account is the passwd name and its
// domain the computer's name.
using PSID = void*;
struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
// TokenGroups: the groups of the user, and the Administrators alias (S-1-5-32-544) when the
// process may act as an administrator here: when it runs as root or can open at least one
// attached source volume for reading (that is what the program's administrator tasks need).
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};
inline constexpr DWORD SE_GROUP_ENABLED = 0x4;
enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2 };
enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup = 2, SidTypeDomain = 3, SidTypeAlias = 4, SidTypeWellKnownGroup = 5 };
inline constexpr DWORD TOKEN_QUERY = 0x0008;

HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD length, DWORD* returned);
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain, DWORD* domainChars,
                       SID_NAME_USE* use);
DWORD GetLengthSid(PSID sid);
BOOL CopySid(DWORD length, PSID destination, PSID source);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);

#ifdef KESTREX_TEST_SEAMS
namespace platform::system_testing {
// Makes OpenProcessToken fail with the error (0: works again).
void FailTokenOpen(DWORD error);
// Makes the token hold the Administrators group (1) or not (0) whatever the host says; -1: ask
// the host again.
void SetAdministrator(int administrator);
// The version GetVersionExW reports: 10.0 by default; tests set 4 to see the old-system paths.
void SetReportedVersion(DWORD major, DWORD minor, DWORD build);
void ResetReportedVersion();
}  // namespace platform::system_testing
#endif
