// The destination side: files and folders on the host's own file systems, where recovered files
// are written. Paths are host paths (UTF-16 here, UTF-8 to the host). Files are created with the
// user's umask; a file opened with FILE_FLAG_WRITE_THROUGH is made durable when it is closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win/wintime.h"
#include "platform/win/files.h"
#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
inline constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;

// Host files are opened by CreateFileW (win/files.h) for any path that does not name a volume.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
DWORD GetFileAttributesW(LPCWSTR path);
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
// Measures the file system that holds `path` (not the root of some other one).
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);
// Keeps a self-relative security descriptor with the file (as the extended attribute
// "user.kestrex.security" where the host file system has them); fails with ERROR_NOT_SUPPORTED
// where it cannot, and ERROR_INVALID_PARAMETER for a descriptor that does not hold together.
BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION what, const void* descriptor);
// The length of a self-relative security descriptor of at most `limit` bytes; 0 when damaged.
DWORD SecurityDescriptorLength(const BYTE* descriptor, DWORD limit);

namespace platform {
// True when `path` (or, for a path not made yet, its nearest existing folder) lies on a file
// system of a disk that an attached block-device source is part of: writing there could land
// on the clusters being recovered. Image-file sources never count.
bool OnAttachedSourceDisk(const std::u16string& path);
// The whole disk a block device belongs to (the device itself when it is not a partition), as
// the kernel's device tree under `sysRoot` says; the device itself when it cannot tell.
std::uint64_t WholeDiskOf(std::uint64_t device, const std::string& sysRoot = "/sys");
// Opens or creates a host file for CreateFileW; INVALID_HANDLE_VALUE with the error set.
HANDLE OpenHostFile(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags);
// What a file system takes as one component of a path: at most `maxBytes` bytes of UTF-8, and,
// on FAT and exFAT, none of the characters " * / : < > ? \ | nor control characters.
struct NameRules {
    std::size_t maxBytes = 255;
    bool dosCharacters = false;
};
// The rules of the file system that holds `path` (or its nearest existing folder).
NameRules NameRulesOf(const std::u16string& path);
// Creating below a destination without following links. The destination folder itself is
// opened as named (it may be a link the user chose); everything below it is reached from that
// folder's descriptor, and a link in the way is never followed: it counts as a name that is taken.
// A folder opened for creating files in, following links in `path` (the user's own destination).
HANDLE OpenFolder(const std::u16string& path);
// The folder `relative` ("a/b/c", components already safe) below `base`, each missing component
// made when `create`. Fails with ERROR_ALREADY_EXISTS when a component is a link or not a folder,
// ERROR_PATH_NOT_FOUND when one is missing and not to be made.
HANDLE OpenFolderBeneath(HANDLE base, const std::u16string& relative, bool create);
// A new file `name` (one component) in `folder`, opened for reading and writing. A name that is
// taken by anything, a dangling link included, fails with ERROR_FILE_EXISTS.
HANDLE CreateFileIn(HANDLE folder, const std::u16string& name);
// A new file in `folder` that has no name yet, opened for reading and writing: nothing of it is
// left if the program ends before NameFileIn names it. Fails with ERROR_NOT_SUPPORTED where the
// file system (or the kernel) cannot make one, or the process could not then name it.
HANDLE CreateUnnamedFileIn(HANDLE folder);
// Gives the unnamed `file` the name `name` in `folder` (its own folder), never replacing anything:
// a name that is taken (a link included) fails with ERROR_FILE_EXISTS, a full file system with
// ERROR_DISK_FULL. The file stays open.
bool NameFileIn(HANDLE folder, HANDLE file, const std::u16string& name);
// Where a recovered file is written before it is whole where it cannot be unnamed: a new file in `folder` named
// ".kestrex-<process>-<n>.part" (kTemporaryPrefix first; the next number when one is taken),
// opened for reading and writing; its name in `name`.
inline constexpr char16_t kTemporaryPrefix[] = u".kestrex-";
HANDLE CreateTemporaryFileIn(HANDLE folder, std::u16string& name);
// Renames `from` to `to`, both in `folder`, never replacing anything: a name that is taken (a
// link included) fails with ERROR_FILE_EXISTS, a full file system with ERROR_DISK_FULL.
bool RenameInFolder(HANDLE folder, const std::u16string& from, const std::u16string& to);
// Removes the file `name` from `folder`.
bool RemoveFileIn(HANDLE folder, const std::u16string& name);
// The size and modification time of the regular file `name` in `folder` (a link is not followed);
// false when there is no such file.
bool RegularFileIn(HANDLE folder, const std::u16string& name, ULONGLONG& size, FILETIME& modified);
// Why the folder `path` cannot take new files (the system's own words: no permission, a
// read-only file system, ...); empty when it can.
std::u16string WhyNotWritable(const std::u16string& path);
// SetFileSecurityW on an open file rather than on a path that may have changed since.
BOOL SetFileSecurityOfHandle(HANDLE file, SECURITY_INFORMATION what, const void* descriptor);
// Flushes to their devices the file systems that hold `paths`, each file system once: files
// written without FILE_FLAG_WRITE_THROUGH become durable together, with one flush instead of
// one per file. False (with the error set) when a path cannot be reached or a flush fails.
bool FlushFileSystemsOf(const std::vector<std::u16string>& paths);
}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::hostfiles_testing {
// Makes writes fail with ERROR_DISK_FULL once `bytes` more bytes have been written (-1: never).
void FailWritesAfter(long long bytes);
// Makes every flush of FlushFileSystemsOf fail, as a device's write error would.
void FailFlushes(bool fail);
// Makes OpenFolderBeneath walk component by component, as on a kernel without openat2.
void WalkWithoutOpenat2(bool walk);
// Makes GetDiskFreeSpaceExW report `bytes` free on every file system (-1: measure again).
void ReportFreeSpace(long long bytes);
// How files without a name are made: 0 as the host allows, 1 never (temporary names instead),
// 2 named through /proc/self/fd as where the descriptor itself cannot be linked.
void UnnamedFiles(int how);
}  // namespace platform::hostfiles_testing
#endif
