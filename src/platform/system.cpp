/*
 * Answers the Windows system queries from POSIX sources: a version held in atomics that test hooks
 * can overwrite, the host name cut at its first dot, and the effective user's passwd name. Both
 * name queries fill the caller's buffer or report the size needed through CopyName, differing only
 * in error code and whether the NUL is counted.
 */
#include "platform/system.h"

#include <atomic>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "platform/lasterror.h"
#include "platform/wstring.h"

namespace {

constexpr DWORD kDefaultMajor = 10, kDefaultMinor = 0, kDefaultBuild = 19045;
// Atomics let the test hooks change the version while other threads call GetVersionExW.
std::atomic<DWORD> g_major{kDefaultMajor}, g_minor{kDefaultMinor}, g_build{kDefaultBuild};

// Copies text out as the name functions do; `countNulOnSuccess` tells which of the two
// Windows conventions applies.
BOOL CopyName(const std::u16string& text, LPWSTR buffer, DWORD* size, DWORD shortError, bool countNulOnSuccess) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // needed counts the NUL: "build" needs 6, so success reports 5 for GetComputerNameW and 6 for
    // GetUserNameW.
    const auto needed = static_cast<DWORD>(text.size() + 1);
    // A null buffer always takes the short-buffer path, so callers can query the size first.
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(shortError);
        return FALSE;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    *size = countNulOnSuccess ? needed : needed - 1;
    return TRUE;
}

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // Only the exact record size is accepted; a larger one fails too.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = g_major;
    info->dwMinorVersion = g_minor;
    info->dwBuildNumber = g_build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
    char host[256] = {};
    // Passing one byte less than the zeroed array keeps a final NUL even when the name is cut
    // short.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string name(host);
    // With no dot, find gives npos and substr keeps the whole name; "build.lab" becomes "build".
    name = name.substr(0, name.find('.'));
    if (name.empty()) name = "localhost";
    return CopyName(Utf8ToUtf16(name), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
    std::string name;
    passwd entry{};
    passwd* found = nullptr;
    char scratch[4096];
    // scratch holds the strings the entry points into; found stays null when the uid has no entry.
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) {
        name = found->pw_name;
    } else {
        name = std::to_string(geteuid());  // a uid without a passwd entry (containers) keeps its number
    }
    return CopyName(Utf8ToUtf16(name), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

namespace platform::system_testing {
void SetReportedVersion(DWORD major, DWORD minor, DWORD build) {
    g_major = major;
    g_minor = minor;
    g_build = build;
}
void ResetReportedVersion() { SetReportedVersion(kDefaultMajor, kDefaultMinor, kDefaultBuild); }
}  // namespace platform::system_testing
