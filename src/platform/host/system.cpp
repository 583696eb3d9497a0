/*
 * Answers Windows questions about the system and the current user from the host: a reported OS
 * version, the host name as the computer name, the effective user's name, and a process token
 * whose user and group SIDs are built from Unix ids. OpenProcessToken puts a Token holding the
 * effective uid into the handle table. GetTokenInformation reads that token and lays the records
 * and their SIDs into the caller's buffer; the SID helpers and LookupAccountSidW then work on
 * those bytes. The version numbers, a forced token failure and a forced administrator answer live
 * in atomics that test seams can set. GetVersionExW and GetComputerNameW are also registered as
 * kernel32 exports during static initialization.
 */
#include "platform/host/system.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "platform/win/modules.h"

namespace {

// The reported version is 10.0 build 19045 until a test seam changes it.
constexpr DWORD kDefaultMajor = 10, kDefaultMinor = 0, kDefaultBuild = 19045;
std::atomic<DWORD> g_major{kDefaultMajor}, g_minor{kDefaultMinor}, g_build{kDefaultBuild};

// Copies text out as the name functions do; `countNulOnSuccess` tells which of the two
// Windows conventions applies.
BOOL CopyName(const std::u16string& text, LPWSTR buffer, DWORD* size, DWORD shortError, bool countNulOnSuccess) {
    // Without size there is nowhere to report the needed length.
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(text.size() + 1);
    // For a short or missing buffer, size gets the length with its NUL and the call fails with
    // shortError.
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
    // The size field must match exactly, so larger extended records are refused too.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = g_major;
    info->dwMinorVersion = g_minor;
    info->dwBuildNumber = g_build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // No service pack text is reported.
    info->szCSDVersion[0] = 0;
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size) {
    char host[256] = {};
    // The buffer is zeroed and one byte is held back, so a truncated name still ends in NUL. A
    // failed call gives an empty name.
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string name(host);
    // Keeps the part before the first dot: build01.example.org gives build01.
    name = name.substr(0, name.find('.'));
    if (name.empty()) name = "localhost";
    // A computer name has at most 15 characters, as the name Windows reports does.
    std::u16string text = Utf8ToUtf16(name);
    if (text.size() > MAX_COMPUTERNAME_LENGTH) text.resize(MAX_COMPUTERNAME_LENGTH);
    return CopyName(text, buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size) {
    std::string name;
    passwd entry{};
    passwd* found = nullptr;
    char scratch[4096];
    // Looks up the effective uid, the same identity the token reports.
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) {
        name = found->pw_name;
    } else {
        name = std::to_string(geteuid());  // a uid without a passwd entry (containers) keeps its number
    }
    // Unlike the computer name, the user name counts its NUL on success, and a short buffer fails
    // with ERROR_INSUFFICIENT_BUFFER rather than ERROR_BUFFER_OVERFLOW.
    return CopyName(Utf8ToUtf16(name), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

namespace {

// Zero means OpenProcessToken works. Any other value is the error it fails with, set through
// FailTokenOpen.
std::atomic<DWORD> g_tokenFailure{0};
// -1 asks the host. 0 or 1 forces the answer, set through SetAdministrator.
std::atomic<int> g_administrator{-1};
// The pseudo-handle -1, the only process handle that OpenProcessToken accepts.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Holds the uid taken at OpenProcessToken. A later change of the effective uid does not alter a
// token already open.
class Token : public platform::KernelObject {
public:
    uid_t uid = 0;
};

// S-1-22-1-<uid>: revision, two sub-authorities, authority 22 (big-endian), then the sub-authorities.
constexpr DWORD kUserSidLength = 8 + 2 * 4;
// Writes kUserSidLength bytes into space the caller provides.
void UserSid(uid_t uid, BYTE* out) {
    const BYTE head[8] = {1, 2, 0, 0, 0, 0, 0, 22};
    std::memcpy(out, head, 8);
    StoreLE<DWORD>(out + 8, 1);
    StoreLE<DWORD>(out + 12, static_cast<DWORD>(uid));
}

// S-1-22-2-<gid>, a Unix group; S-1-5-32-544, the Administrators alias.
constexpr DWORD kGroupSidLength = 8 + 2 * 4;
void GroupSid(gid_t gid, BYTE* out) {
    // Borrows UserSid's header, then overwrites both sub-authorities.
    UserSid(0, out);
    StoreLE<DWORD>(out + 8, 2);
    StoreLE<DWORD>(out + 12, static_cast<DWORD>(gid));
}
void AdministratorsSid(BYTE* out) {
    const BYTE head[8] = {1, 2, 0, 0, 0, 0, 0, 5};
    std::memcpy(out, head, 8);
    StoreLE<DWORD>(out + 8, 32);
    StoreLE<DWORD>(out + 12, 544);
}

// The host's answer to "is this an administrator": what such a user may do here is read the
// volumes being searched, so the process counts as one when it runs as root or reads at least
// one attached source. Every attached source is held open for reading; one opened through the
// privileged helper cannot be opened again by path, so holding it is what counts.
bool ActsAsAdministrator() {
    // A forced answer from SetAdministrator wins over both checks.
    if (const int forced = g_administrator; forced >= 0) return forced != 0;
    if (geteuid() == 0) return true;
    // The volume list is asked for on each call, so attaching or detaching a source changes the
    // answer.
    return !platform::ListVolumes().empty();
}

// Falls back to the decimal uid, as GetUserNameW does.
std::string AccountName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char scratch[4096];
    if (getpwuid_r(uid, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

// The desired access is ignored. Each success inserts a new Token into the handle table.
BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (token == nullptr || process != kCurrentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A forced failure leaves *token untouched.
    if (const DWORD failure = g_tokenFailure) {
        SetLastError(failure);
        return FALSE;
    }
    auto t = std::make_shared<Token>();
    t->uid = geteuid();
    *token = platform::InsertHandle(t);
    return TRUE;
}

// Once the handle and class are valid, returned gets the bytes needed. A short or null buffer then
// fails with ERROR_INSUFFICIENT_BUFFER, so the caller can retry with that size.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD length, DWORD* returned) {
    const auto t = platform::LookupHandleAs<Token>(token);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (returned == nullptr || (kind != TokenUser && kind != TokenGroups)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (kind == TokenGroups) {
        // The count, the SID_AND_ATTRIBUTES array, then the SIDs it points at.
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
        const int n = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        // The effective group is appended even if it is already among the supplementary groups, so
        // it may appear twice.
        groups.push_back(getegid());
        const bool administrator = ActsAsAdministrator();
        // When granted, Administrators is one more entry after the groups.
        const std::size_t count = groups.size() + (administrator ? 1 : 0);
        const std::size_t arrayAt = offsetof(TOKEN_GROUPS, Groups);
        const std::size_t sidsAt = arrayAt + count * sizeof(SID_AND_ATTRIBUTES);
        // With three groups and administrator, count is 4: needed is the array offset plus four
        // SID_AND_ATTRIBUTES plus 4 × 16 SID bytes.
        const auto needed = static_cast<DWORD>(sidsAt + count * kGroupSidLength);
        *returned = needed;
        if (information == nullptr || length < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto* bytes = static_cast<BYTE*>(information);
        // Only the count is written at the start. The array follows at the offset of Groups, and
        // the SIDs follow the array.
        StoreLE<DWORD>(bytes, static_cast<DWORD>(count));
        for (std::size_t i = 0; i < count; ++i) {
            BYTE* sid = bytes + sidsAt + i * kGroupSidLength;
            if (i < groups.size()) {
                GroupSid(groups[i], sid);
            } else {
                AdministratorsSid(sid);
            }
            // Each entry points into the caller's buffer, so the pointers are tied to that buffer.
            const SID_AND_ATTRIBUTES entry{sid, SE_GROUP_ENABLED};
            std::memcpy(bytes + arrayAt + i * sizeof entry, &entry, sizeof entry);
        }
        return TRUE;
    }
    // The record, then the SID it points at, in the caller's buffer.
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER)) + kUserSidLength;
    *returned = needed;
    if (information == nullptr || length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* bytes = static_cast<BYTE*>(information);
    // The SID sits right after the TOKEN_USER record, which points at it with attributes 0.
    BYTE* sid = bytes + sizeof(TOKEN_USER);
    UserSid(t->uid, sid);
    TOKEN_USER user{{sid, 0}};
    std::memcpy(bytes, &user, sizeof user);
    return TRUE;
}

DWORD GetLengthSid(PSID sid) {
    if (sid == nullptr) return 0;
    // Eight header bytes plus four per sub-authority, with the count in byte 1: two
    // sub-authorities give 16.
    return 8 + 4 * static_cast<const BYTE*>(sid)[1];
}

BOOL IsValidSid(PSID sid) {
    // Revision 1 and at most 15 sub-authorities. A null pointer is invalid.
    return sid != nullptr && static_cast<const BYTE*>(sid)[0] == 1 && static_cast<const BYTE*>(sid)[1] <= 15 ? TRUE : FALSE;
}

BOOL CopySid(DWORD length, PSID destination, PSID source) {
    if (!IsValidSid(source) || destination == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // length must cover the whole source, so a partial copy is never made.
    if (length < GetLengthSid(source)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(destination, source, GetLengthSid(source));
    return TRUE;
}

BOOL EqualSid(PSID a, PSID b) {
    // Compares the complete SIDs byte for byte once both are valid and have equal length.
    return IsValidSid(a) && IsValidSid(b) && GetLengthSid(a) == GetLengthSid(b) &&
                   std::memcmp(a, b, GetLengthSid(a)) == 0
               ? TRUE
               : FALSE;
}

BOOL LookupAccountSidW(LPCWSTR, PSID sid, LPWSTR name, DWORD* nameChars, LPWSTR domain, DWORD* domainChars,
                       SID_NAME_USE* use) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    // Only user SIDs of the form S-1-22-1-<uid> map to a name; group and Administrators SIDs
    // answer ERROR_NONE_MAPPED. Byte 1 is the sub-authority count and byte 7 the low byte of the
    // authority.
    if (!IsValidSid(sid) || nameChars == nullptr || domainChars == nullptr || bytes[1] != 2 || bytes[7] != 22 ||
        LoadLE<DWORD>(bytes + 8) != 1) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    const std::u16string account = Utf8ToUtf16(AccountName(static_cast<uid_t>(LoadLE<DWORD>(bytes + 12))));
    WCHAR computer[256];
    DWORD computerChars = 256;
    // The domain is the computer name, or empty when that cannot be had.
    if (!GetComputerNameW(computer, &computerChars)) computer[0] = 0;
    const std::u16string host = computer;
    // If either buffer is null or too short, both sizes are reported with their NUL.
    if (name == nullptr || domain == nullptr || *nameChars < account.size() + 1 || *domainChars < host.size() + 1) {
        *nameChars = static_cast<DWORD>(account.size() + 1);
        *domainChars = static_cast<DWORD>(host.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // On success the counts leave out the NUL, as the computer name does.
    account.copy(name, account.size());
    name[account.size()] = 0;
    host.copy(domain, host.size());
    domain[host.size()] = 0;
    *nameChars = static_cast<DWORD>(account.size());
    *domainChars = static_cast<DWORD>(host.size());
    // Every mapped SID names a user.
    if (use != nullptr) *use = SidTypeUser;
    return TRUE;
}

#ifdef KESTREX_TEST_SEAMS
namespace platform::system_testing {
// Makes every later OpenProcessToken fail with error. Passing 0 restores normal behaviour.
void FailTokenOpen(DWORD error) { g_tokenFailure = error; }
// -1 returns to the host's answer.
void SetAdministrator(int administrator) { g_administrator = administrator; }
void SetReportedVersion(DWORD major, DWORD minor, DWORD build) {
    g_major = major;
    g_minor = minor;
    g_build = build;
}
void ResetReportedVersion() { SetReportedVersion(kDefaultMajor, kDefaultMinor, kDefaultBuild); }
}  // namespace platform::system_testing
#endif

namespace {
// Registered during static initialization; the flag itself is never read.
[[maybe_unused]] const bool kExported = platform::RegisterModuleExports(
    "kernel32", {platform::Export("GetVersionExW", &GetVersionExW), platform::Export("GetComputerNameW", &GetComputerNameW)});
}  // namespace
