/*
 * Carries the Win32 file calls the program uses onto POSIX: host files, folder handles, directory
 * searches, file times, free space and security descriptors kept in an extended attribute. Each
 * open descriptor or search is wrapped in a KernelObject subclass and put in the handle table.
 * Later calls look a handle up as the type they need and fail with ERROR_INVALID_HANDLE when it is
 * some other kind. Folder handles let writers create, name, rename and remove files relative to a
 * destination without following links: a path below a folder is opened with openat2 where the
 * kernel allows it, and one component at a time otherwise. Unnamed O_TMPFILE files depend on a
 * naming method probed once per process and cached, which NameFileIn then uses. errno values
 * become last-error codes through ErrorFor.
 */
#include "platform/host/hostfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "platform/sources/fileio.h"
#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

// FILETIME counts 100 ns ticks, so a second is 10,000,000 of them.
constexpr LONGLONG kTicksPerSecond = 10'000'000;
constexpr LONGLONG kEpochTicks = 116444736000000000LL;  // 1970-01-01 as a FILETIME
// The largest size SecurityDescriptorLength accepts for a descriptor's parts before one is stored.
constexpr DWORD kMaxDescriptor = 65536;
constexpr char kSecurityAttribute[] = "user.kestrex.security";  // where a file keeps its descriptor

#ifdef KESTREX_TEST_SEAMS
// Faults the tests set (hostfiles_testing); the release programs are built without them.
std::atomic<long long> g_writeBudget{-1};
std::atomic<bool> g_failFlushes{false};
std::atomic<long long> g_reportedFree{-1};
std::atomic<bool> g_walkWithoutOpenat2{false};
std::atomic<int> g_unnamedFiles{0};  // platform::hostfiles_testing::UnnamedFiles
// A budget of -1 means writes never fail; otherwise it is the number of bytes still allowed before
// WriteFile reports a full disk.
long long WriteBudget() { return g_writeBudget; }
void SpendWriteBudget(long long n) { g_writeBudget -= n; }
bool FlushesFail() { return g_failFlushes; }
long long ReportedFree() { return g_reportedFree; }
bool WalkWithoutOpenat2() { return g_walkWithoutOpenat2; }
int UnnamedFilesForced() { return g_unnamedFiles; }
#else
// Without the seams, every seam reports that no fault is set.
constexpr long long WriteBudget() { return -1; }
void SpendWriteBudget(long long) {}
constexpr bool FlushesFail() { return false; }
constexpr long long ReportedFree() { return -1; }
constexpr bool WalkWithoutOpenat2() { return false; }
constexpr int UnnamedFilesForced() { return 0; }
#endif
// Process-wide: once set, every later OpenBeneath call answers ENOSYS, and its callers walk one
// component at a time.
std::atomic<bool> g_noOpenat2{false};  // the kernel (or a filter) refused it once

// Unmapped errno values become ERROR_WRITE_FAULT. ENOENT and ENOTDIR both become
// ERROR_PATH_NOT_FOUND, so callers that want ERROR_FILE_NOT_FOUND map ENOENT themselves.
DWORD ErrorFor(int error) {
    switch (error) {
        case ENOENT:
            return ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTSUP:
        case EISDIR:  // O_TMPFILE on a kernel that does not know it
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_WRITE_FAULT;
    }
}

// Owns its descriptor, which is closed when the last shared pointer to the object goes away.
class HostFile : public platform::KernelObject {
public:
    ~HostFile() override {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
    // Set only by OpenHostFile, from FILE_FLAG_WRITE_THROUGH; FinishHostFile then runs fsync on
    // the descriptor before the handle closes.
    bool writeThrough = false;
    bool unnamed = false;  // made with O_TMPFILE and not yet given a name
};

class HostFolder : public platform::KernelObject {
public:
    ~HostFolder() override {
        if (fd >= 0) close(fd);
    }
    int fd = -1;
};

// The new handle takes ownership of `fd`, and the HostFolder closes it.
HANDLE FolderHandle(int fd) {
    auto folder = std::make_shared<HostFolder>();
    folder->fd = fd;
    return platform::InsertHandle(std::move(folder));
}

// One component below `dir`, never through a link; made first when missing and `create`.
int OpenComponent(int dir, const std::string& name, bool create) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW makes a link in the last place fail with ELOOP instead of being followed.
    int fd = openat(dir, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST from mkdirat is accepted because the folder may be made by someone else between
        // the failed openat and the mkdirat; it is then opened again, still without following a
        // link.
        if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        fd = openat(dir, name.c_str(), kFlags);
    }
    // A link (ELOOP) or anything that is not a folder (ENOTDIR) is a name that is taken.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) errno = EEXIST;
    return fd;
}

// The whole relative path in one call where the kernel has openat2: it refuses any link and
// anything that would leave `dir`. -1 with errno ENOSYS when it cannot be used here.
int OpenBeneath(int dir, const std::string& relative) {
    // When a test forces the walk, or when openat2 was refused once, ENOSYS tells the caller to
    // walk instead.
    if (WalkWithoutOpenat2() || g_noOpenat2) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_BENEATH refuses absolute paths and ".." escapes (EXDEV); RESOLVE_NO_SYMLINKS and
    // RESOLVE_NO_MAGICLINKS refuse any link on the way (ELOOP).
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    // ENOSYS (a kernel without the call), EPERM (a filter that blocks it) and E2BIG (a structure
    // size it does not know) all mean the call cannot be used, so the refusal is remembered and
    // reported as ENOSYS.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        g_noOpenat2 = true;
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

// Holds every matching name, gathered once by FindFirstFileW; `next` indexes the next name to
// report, and `folder` is put before each name for lstat.
class HostFind : public platform::KernelObject {
public:
    std::string folder;
    std::vector<std::string> names;
    std::size_t next = 0;
};

FILETIME FromTimespec(const timespec& t) {
    // For example, 1 s and 500 ns after 1970 gives kEpochTicks + 10,000,000 + 5; the remainder
    // below 100 ns is dropped.
    return FileTimeFromTicks(static_cast<ULONGLONG>(kEpochTicks + t.tv_sec * kTicksPerSecond + t.tv_nsec / 100));
}

timespec ToTimespec(const FILETIME& ft) {
    const auto ticks = static_cast<LONGLONG>(FileTimeTicks(ft)) - kEpochTicks;
    timespec t{};
    // Rounds down for times before 1970 so tv_nsec stays in [0, 10^9). Ticks of -1 give tv_sec -1
    // and tv_nsec (10,000,000 - 1) * 100 = 999,999,900.
    t.tv_sec = static_cast<time_t>(ticks >= 0 ? ticks / kTicksPerSecond : (ticks - kTicksPerSecond + 1) / kTicksPerSecond);
    t.tv_nsec = static_cast<long>((ticks - static_cast<LONGLONG>(t.tv_sec) * kTicksPerSecond) * 100);
    return t;
}

// "*" and "?" against a name, byte by byte on UTF-8 (enough for the exact names and simple
// patterns the writers look for).
bool Glob(const char* pattern, const char* name) {
    // A '*' first tries to match nothing and then takes one character of the name. For example,
    // "*.part" against "a.part" fails with an empty match and succeeds after taking "a".
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') return Glob(pattern + 1, name) || (*name != 0 && Glob(pattern, name + 1));
    if (*name == 0) return false;
    return (*pattern == '?' || *pattern == *name) && Glob(pattern + 1, name + 1);
}

bool FillFind(HostFind& find, WIN32_FIND_DATAW* data) {
    while (find.next < find.names.size()) {
        const std::string& name = find.names[find.next++];
        struct stat st {};
        // A name removed since the listing is skipped. lstat describes a link itself rather than
        // its target.
        if (lstat((find.folder + "/" + name).c_str(), &st) != 0) continue;
        std::memset(data, 0, sizeof *data);
        // Every non-folder is reported as an archive file, and the creation time is taken from
        // st_ctim, the status-change time.
        data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        data->ftLastWriteTime = FromTimespec(st.st_mtim);
        data->ftLastAccessTime = FromTimespec(st.st_atim);
        data->ftCreationTime = FromTimespec(st.st_ctim);
        data->nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
        data->nFileSizeLow = static_cast<DWORD>(st.st_size);
        // lstrcpynW cuts the name to MAX_PATH units, terminator included.
        lstrcpynW(data->cFileName, Utf8ToUtf16(name).c_str(), MAX_PATH);
        return true;
    }
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
}

// A SID has revision 1 at byte 0, its sub-authority count at byte 1 (at most 15), and 8 header
// bytes plus 4 per sub-authority. A count of 2 gives 16 bytes. A SID that is malformed or does not
// fit in `room` gives 0.
DWORD SidLength(const BYTE* sid, DWORD room) {
    if (room < 8) return 0;
    const DWORD length = 8 + 4u * sid[1];
    return sid[0] == 1 && sid[1] <= 15 && length <= room ? length : 0;
}

}  // namespace

namespace platform {

HANDLE OpenHostFile(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags) {
    const std::string host = Utf16ToUtf8(path);
    int mode = 0;
    // Only these three dispositions are taken; any other fails with ERROR_INVALID_PARAMETER.
    switch (disposition) {
        case CREATE_NEW:
            mode = O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            mode = O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
    }
    const bool writing = (access & GENERIC_WRITE) != 0;
    // Write with read access gives O_RDWR, write alone gives O_WRONLY, and anything else gives
    // O_RDONLY. New files get mode 0666 before the umask.
    const int fd = open(host.c_str(), mode | O_CLOEXEC | (writing ? ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY) : O_RDONLY), 0666);
    if (fd < 0) {
        // Only OPEN_EXISTING turns ENOENT into ERROR_FILE_NOT_FOUND; for the creating dispositions
        // it means a missing folder, which ErrorFor maps to ERROR_PATH_NOT_FOUND.
        SetLastError(disposition == OPEN_EXISTING && errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFor(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<HostFile>();
    file->fd = fd;
    file->writeThrough = (flags & FILE_FLAG_WRITE_THROUGH) != 0;
    return InsertHandle(std::move(file));
}

HANDLE OpenFolder(const std::u16string& path) {
    // Unlike the calls that work below a folder, this open follows links anywhere in the path.
    const int fd = open(Utf16ToUtf8(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFor(errno));
        return INVALID_HANDLE_VALUE;
    }
    return FolderHandle(fd);
}

namespace {
// The open folder behind `handle`; nullptr and ERROR_INVALID_HANDLE for anything else.
std::shared_ptr<HostFolder> FolderOf(HANDLE handle) {
    auto folder = LookupHandleAs<HostFolder>(handle);
    if (folder == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return folder;
}
}  // namespace

HANDLE OpenFolderBeneath(HANDLE base, const std::u16string& relative, bool create) {
    const auto root = FolderOf(base);
    if (root == nullptr) return INVALID_HANDLE_VALUE;
    const std::string path = Utf16ToUtf8(relative);
    // The path must be relative and non-empty; an absolute one would leave `base`.
    if (path.empty() || path.front() == '/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Most files of a run go into folders that exist by then: one call reaches them.
    int fd = OpenBeneath(root->fd, path);
    // ENOENT means some folder on the way is missing, which the walk below may create; ENOSYS
    // means openat2 cannot be used. Any other error is final.
    if (fd < 0 && errno != ENOENT && errno != ENOSYS) {
        // ELOOP: a link on the way; EXDEV: a way out of the destination; ENOTDIR: a file.
        SetLastError(errno == ELOOP || errno == EXDEV || errno == ENOTDIR ? ERROR_ALREADY_EXISTS : ErrorFor(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        // Besides the root, the walk holds at most one descriptor: each step closes the previous
        // intermediate folder before moving on.
        int at = root->fd;
        std::size_t start = 0;
        // `end + 1` and `<=` let the last component be handled. For "a/b", the walk takes "a" (0
        // to 1), then "b" (2 to 3), then stops at start 4. Empty parts from "a//b" or a trailing
        // '/' are skipped.
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string name = path.substr(start, end - start);
            start = end + 1;
            if (name.empty()) continue;
            // "." and ".." count as taken names (ERROR_ALREADY_EXISTS), which keeps the walk below
            // the root.
            const int next = name == "." || name == ".." ? (errno = EEXIST, -1) : OpenComponent(at, name, create);
            // errno is captured before close, which could change it.
            const int error = errno;
            if (at != root->fd) close(at);
            if (next < 0) {
                SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFor(error));
                return INVALID_HANDLE_VALUE;
            }
            at = next;
        }
        // The new handle always owns a descriptor of its own, so closing it never closes the
        // root's.
        fd = at == root->fd ? dup(root->fd) : at;
    }
    return FolderHandle(fd);
}

HANDLE CreateFileIn(HANDLE folder, const std::u16string& name) {
    const auto dir = FolderOf(folder);
    if (dir == nullptr) return INVALID_HANDLE_VALUE;
    const std::string host = Utf16ToUtf8(name);
    // The name must be a single component; anything else is ERROR_INVALID_NAME.
    if (host.empty() || host.find('/') != std::string::npos || host == "." || host == "..") {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // O_EXCL never follows a link, dangling or not; O_NOFOLLOW says so once more.
    const int fd = openat(dir->fd, host.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetLastError(errno == EEXIST || errno == ELOOP ? ERROR_FILE_EXISTS : ErrorFor(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<HostFile>();
    file->fd = fd;
    return InsertHandle(std::move(file));
}

HANDLE CreateTemporaryFileIn(HANDLE folder, std::u16string& name) {
    static std::atomic<unsigned long> next{0};
    // Made once per process: the retry below is what keeps two runs' names apart in any case.
    static const std::u16string prefix = kTemporaryPrefix + Utf8ToUtf16(std::to_string(getpid())) + u"-";
    // Up to 1000 names are tried. The counter is shared atomically by all threads, so no two calls
    // in one process build the same name. Only a taken name (ERROR_FILE_EXISTS) moves on to the
    // next number; any other failure returns at once.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        name = prefix + Utf8ToUtf16(std::to_string(next++)) + u".part";
        const HANDLE file = CreateFileIn(folder, name);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    // After 1000 taken names, the last error is still ERROR_FILE_EXISTS from the final attempt.
    return INVALID_HANDLE_VALUE;
}

namespace {
// A single name: not empty, without '/', and neither "." nor "..".
bool IsComponent(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// How an unnamed file is given its name: by its descriptor (AT_EMPTY_PATH, which older kernels
// allow only with CAP_DAC_READ_SEARCH), or through its /proc/self/fd link.
enum class NameWay { Unknown, Descriptor, ProcLink, None };
// Shared by the whole process and found in the first folder where the probe works. Unknown means
// no probe has succeeded yet.
std::atomic<NameWay> g_nameWay{NameWay::Unknown};

int LinkUnnamed(int fd, int dir, const char* target, NameWay way) {
    // Descriptor links the open file itself; any other method goes through the /proc/self/fd/N
    // link, which AT_SYMLINK_FOLLOW resolves to the file.
    if (way == NameWay::Descriptor) return linkat(fd, "", dir, target, AT_EMPTY_PATH);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, link.c_str(), dir, target, AT_SYMLINK_FOLLOW);
}

// Which way works for this process, found once with a throwaway file in `dir`: a file made
// without a name must never be written if it then cannot be named.
NameWay FindNameWay(int dir) {
    // A test can force a method: 1 makes unnamed files unavailable, and 2 uses the /proc link.
    const int forced = UnnamedFilesForced();
    if (forced == 1) return NameWay::None;
    if (forced == 2) return NameWay::ProcLink;
    NameWay way = g_nameWay.load();
    if (way != NameWay::Unknown) return way;
    // The probe has no name until it is linked, and it is unlinked at once, so nothing of it stays
    // in `dir` afterwards.
    const int probe = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Unknown is not cached, so the next call probes again, possibly in another folder.
    if (probe < 0) return NameWay::Unknown;  // not here (errno says why): asked again on another
    const std::string name = ".kestrex-" + std::to_string(getpid()) + "-probe";
    way = NameWay::None;
    for (const NameWay tried : {NameWay::Descriptor, NameWay::ProcLink}) {
        if (LinkUnnamed(probe, dir, name.c_str(), tried) == 0) {
            unlinkat(dir, name.c_str(), 0);
            way = tried;
            break;
        }
        if (errno == EEXIST) {  // a probe of an earlier run left behind: cleared, then tried again
            unlinkat(dir, name.c_str(), 0);
            if (LinkUnnamed(probe, dir, name.c_str(), tried) == 0) {
                unlinkat(dir, name.c_str(), 0);
                way = tried;
                break;
            }
        }
    }
    close(probe);
    // Cached even when neither method works, so every later call in any folder gets
    // ERROR_NOT_SUPPORTED without probing again.
    g_nameWay = way;
    return way;
}
}  // namespace

HANDLE CreateUnnamedFileIn(HANDLE folder) {
    const auto dir = FolderOf(folder);
    if (dir == nullptr) return INVALID_HANDLE_VALUE;
    const NameWay way = FindNameWay(dir->fd);
    if (way == NameWay::None) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // Unknown: the probe itself could not make a file here, for the reason errno still gives.
    const int fd = way == NameWay::Unknown ? -1 : openat(dir->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A file system without unnamed files (FAT, network file systems) says so in one of these.
        const bool unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        // Every other errno is mapped through ErrorFor.
        SetLastError(unsupported ? ERROR_NOT_SUPPORTED : ErrorFor(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<HostFile>();
    file->fd = fd;
    // Marked so only NameFileIn accepts this handle; the mark is cleared once the file has a name,
    // so a second naming fails with ERROR_INVALID_HANDLE.
    file->unnamed = true;
    return InsertHandle(std::move(file));
}

bool NameFileIn(HANDLE folder, HANDLE file, const std::u16string& name) {
    const auto dir = FolderOf(folder);
    const auto unnamed = LookupHandleAs<HostFile>(file);
    if (dir == nullptr || unnamed == nullptr || !unnamed->unnamed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const std::string target = Utf16ToUtf8(name);
    if (!IsComponent(target)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The cached method is used; every cached value except Descriptor, Unknown included, makes
    // LinkUnnamed go through the /proc link.
    const NameWay way = UnnamedFilesForced() == 2 ? NameWay::ProcLink : g_nameWay.load();
    // linkat never replaces a name: a taken one (a link included) fails with EEXIST.
    if (LinkUnnamed(unnamed->fd, dir->fd, target.c_str(), way) != 0) {
        SetLastError(ErrorFor(errno));
        return false;
    }
    // The handle stays open and writable after naming; only the unnamed mark is removed.
    unnamed->unnamed = false;
    return true;
}

bool RenameInFolder(HANDLE folder, const std::u16string& from, const std::u16string& to) {
    const auto dir = FolderOf(folder);
    if (dir == nullptr) return false;
    const std::string source = Utf16ToUtf8(from), target = Utf16ToUtf8(to);
    if (!IsComponent(target)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // A file system without the no-replace rename (EINVAL) takes a link to the new name and the
    // old one removed; one without links either (FAT) a plain rename once the name is seen free.
    static std::atomic<int> way{0};  // 0 no-replace rename, 1 link, 2 look then rename
    // `way` is process-wide and only moves from 0 to 1 to 2, never back.
    int result = -1;
    for (;;) {
        const int now = way.load();
        if (now == 0) {
            // RENAME_NOREPLACE makes the kernel fail with EEXIST when `to` exists, so an existing
            // file is never replaced.
            result = renameat2(dir->fd, source.c_str(), dir->fd, target.c_str(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                way = 1;  // the same answer for every thread: it is the kernel's or the file system's
                continue;
            }
        } else if (now == 1) {
            // linkat also fails with EEXIST on a taken name; the old name is removed only after
            // the new one exists.
            result = linkat(dir->fd, source.c_str(), dir->fd, target.c_str(), 0);
            if (result != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)) {
                way = 2;
                continue;
            }
            if (result == 0) unlinkat(dir->fd, source.c_str(), 0);
        } else {
            struct stat st {};
            // A name found by fstatat, a link included, fails with EEXIST. Any fstatat error other
            // than ENOENT leaves `result` at -1 with that errno.
            if (fstatat(dir->fd, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
            } else if (errno == ENOENT) {
                result = renameat(dir->fd, source.c_str(), dir->fd, target.c_str());
            }
        }
        // The loop runs once more only through `continue`, after `way` has moved on.
        break;
    }
    if (result != 0) {
        SetLastError(ErrorFor(errno));
        return false;
    }
    return true;
}

bool RemoveFileIn(HANDLE folder, const std::u16string& name) {
    const auto dir = FolderOf(folder);
    if (dir == nullptr) return false;
    // With flags 0, unlinkat removes files only; a folder fails, and its error goes through
    // ErrorFor.
    if (unlinkat(dir->fd, Utf16ToUtf8(name).c_str(), 0) != 0) {
        SetLastError(ErrorFor(errno));
        return false;
    }
    return true;
}

bool RegularFileIn(HANDLE folder, const std::u16string& name, ULONGLONG& size, FILETIME& modified) {
    const auto dir = FolderOf(folder);
    if (dir == nullptr) return false;
    struct stat st {};
    // A link, a folder or anything else that is not a regular file gives false without setting a
    // last error.
    if (fstatat(dir->fd, Utf16ToUtf8(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<ULONGLONG>(st.st_size);
    modified = FromTimespec(st.st_mtim);
    return true;
}

std::u16string WhyNotWritable(const std::u16string& path) {
    // Asked of the kernel as the program runs (its effective user, the mount's read-only flag,
    // an immutable folder): nothing is made to find out.
    if (faccessat(AT_FDCWD, Utf16ToUtf8(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
    // An empty string means writable. Otherwise it is the system's message for errno, e.g. for a
    // read-only mount.
    return Utf8ToUtf16(std::generic_category().message(errno));
}

// Called by CloseHandle for a host file: a write-through file is flushed to its device first.
bool FinishHostFile(HANDLE handle) {
    const auto file = LookupHandleAs<HostFile>(handle);
    // A handle that is not a host file, or a host file without write-through, needs nothing and
    // counts as success.
    if (file == nullptr || !file->writeThrough) return true;
    return fsync(file->fd) == 0;
}

}  // namespace platform

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Names that denote a source volume are opened as one; every other name is opened as a host
    // file.
    if (platform::NamesSourceVolume(name, flags)) return platform::OpenSourceVolume(name, access, disposition, flags);
    return platform::OpenHostFile(name, access, disposition, flags);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    const auto file = platform::LookupHandleAs<HostFile>(handle);
    if (file == nullptr) {
        // Source volumes are read-only: a write to one is refused.
        SetLastError(platform::LookupHandle(handle) != nullptr ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    // Loops until every byte is written, so a short write continues from `done`.
    while (done < bytesToWrite) {
        std::size_t chunk = bytesToWrite - done;
        const long long budget = WriteBudget();
        // Under a test budget a chunk is cut to what remains. With a budget of 100, a 250-byte
        // write puts 100 bytes on disk, then fails with ERROR_DISK_FULL and reports 100 in
        // `bytesWritten`.
        if (budget >= 0 && static_cast<long long>(chunk) > budget) {
            if (budget == 0) {
                if (bytesWritten != nullptr) *bytesWritten = done;
                SetLastError(ERROR_DISK_FULL);
                return FALSE;
            }
            chunk = static_cast<std::size_t>(budget);
        }
        const ssize_t n = write(file->fd, bytes + done, chunk);
        // A write interrupted by a signal is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (bytesWritten != nullptr) *bytesWritten = done;
            // A write of 0 bytes is taken as a full disk.
            SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFor(errno));
            return FALSE;
        }
        if (budget >= 0) SpendWriteBudget(n);
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten != nullptr) *bytesWritten = done;
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* access, const FILETIME* write) {
    const auto file = platform::LookupHandleAs<HostFile>(handle);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The creation time argument is ignored. UTIME_OMIT leaves a time as it is when its pointer is
    // null.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (access != nullptr) times[0] = ToTimespec(*access);
    if (write != nullptr) times[1] = ToTimespec(*write);
    if (futimens(file->fd, times) != 0) {
        SetLastError(ErrorFor(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, void*) {
    if (path == nullptr || mkdir(Utf16ToUtf8(path).c_str(), 0777) != 0) {
        // A null path gives ERROR_INVALID_PARAMETER and an existing name ERROR_ALREADY_EXISTS;
        // everything else goes through ErrorFor.
        SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFor(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat st {};
    if (path == nullptr || stat(Utf16ToUtf8(path).c_str(), &st) != 0) {
        // Only ENOENT on a real path gives ERROR_FILE_NOT_FOUND; a null path and every other
        // failure give ERROR_PATH_NOT_FOUND.
        SetLastError(path != nullptr && errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // access checks against the process's real user; a path that user cannot write is reported
    // read-only.
    if (access(Utf16ToUtf8(path).c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string text = Utf16ToUtf8(pattern);
    const auto slash = text.rfind('/');
    auto find = std::make_shared<HostFind>();
    find->folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    const std::string namePattern = slash == std::string::npos ? text : text.substr(slash + 1);
    DIR* dir = opendir(find->folder.c_str());
    if (dir == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // readdir also returns "." and "..", which are kept whenever the pattern matches them, as "*"
    // does.
    while (dirent* e = readdir(dir)) {
        if (Glob(namePattern.c_str(), e->d_name)) find->names.emplace_back(e->d_name);
    }
    closedir(dir);
    // No match at all gives ERROR_FILE_NOT_FOUND in place of FillFind's ERROR_NO_MORE_FILES.
    if (!FillFind(*find, data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return platform::InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    const auto find = platform::LookupHandleAs<HostFind>(handle);
    if (find == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return FillFind(*find, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
    // Only search handles are closed here; any other kind is refused.
    if (platform::LookupHandleAs<HostFind>(handle) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
    struct statvfs fs {};
    if (path == nullptr || statvfs(Utf16ToUtf8(path).c_str(), &fs) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // A test value replaces both free figures, while the total stays the real one.
    const long long forced = ReportedFree();
    // f_bavail counts the blocks an unprivileged caller may use and f_bfree counts every free
    // block; both are multiplied by the fragment size.
    if (freeToCaller != nullptr) freeToCaller->QuadPart = forced >= 0 ? forced : static_cast<ULONGLONG>(fs.f_bavail) * fs.f_frsize;
    if (total != nullptr) total->QuadPart = static_cast<ULONGLONG>(fs.f_blocks) * fs.f_frsize;
    if (totalFree != nullptr) totalFree->QuadPart = forced >= 0 ? forced : static_cast<ULONGLONG>(fs.f_bfree) * fs.f_frsize;
    return TRUE;
}

// A self-relative descriptor has revision 1, control bit 0x8000, and four offsets, where 0 means
// the part is absent. Its length is the furthest end of the header (20), owner, group, SACL and
// DACL. For example, an owner at 20 with one sub-authority (12 bytes) and a 28-byte DACL at 32
// give 60. Any part outside `limit` gives 0.
DWORD SecurityDescriptorLength(const BYTE* sd, DWORD limit) {
    constexpr DWORD kHeader = 20;
    constexpr WORD kSelfRelative = 0x8000;
    if (sd == nullptr || limit < kHeader || sd[0] != 1 || (LoadLE<WORD>(sd + 2) & kSelfRelative) == 0) return 0;
    DWORD end = kHeader;
    const DWORD owner = LoadLE<DWORD>(sd + 4), group = LoadLE<DWORD>(sd + 8);
    const DWORD sacl = LoadLE<DWORD>(sd + 12), dacl = LoadLE<DWORD>(sd + 16);
    for (const DWORD at : {owner, group}) {
        if (at == 0) continue;
        if (at >= limit) return 0;
        const DWORD length = SidLength(sd + at, limit - at);
        if (length == 0) return 0;
        end = std::max(end, at + length);
    }
    for (const DWORD at : {sacl, dacl}) {
        if (at == 0) continue;
        // `limit - 8` cannot wrap because `limit` is at least 20; an ACL's 8-byte header holds its
        // size at offset 2.
        if (at > limit - 8) return 0;
        const DWORD length = LoadLE<WORD>(sd + at + 2);
        if (length < 8 || length > limit - at) return 0;
        end = std::max(end, at + length);
    }
    return end;
}

BOOL SetFileSecurityW(LPCWSTR path, SECURITY_INFORMATION, const void* descriptor) {
    // The measured length decides how many bytes are stored. The SECURITY_INFORMATION argument is
    // ignored and the whole descriptor is written.
    const DWORD length = SecurityDescriptorLength(static_cast<const BYTE*>(descriptor), kMaxDescriptor);
    if (path == nullptr || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Any setxattr failure, for example on a file system without user attributes, is reported as
    // ERROR_NOT_SUPPORTED.
    if (setxattr(Utf16ToUtf8(path).c_str(), kSecurityAttribute, descriptor, length, 0) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

BOOL SetFileSecurityOfHandle(HANDLE handle, SECURITY_INFORMATION, const void* descriptor) {
    const DWORD length = SecurityDescriptorLength(static_cast<const BYTE*>(descriptor), kMaxDescriptor);
    const auto file = LookupHandleAs<HostFile>(handle);
    if (file == nullptr || length == 0) {
        SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Same as SetFileSecurityW, but set through the open descriptor instead of a path.
    if (fsetxattr(file->fd, kSecurityAttribute, descriptor, length, 0) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

std::uint64_t WholeDiskOf(std::uint64_t device, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Under sysRoot, dev/block/MAJOR:MINOR resolves to the device's folder. A partition has a
    // "partition" entry there, and its parent folder is the whole disk, whose "dev" file reads
    // "MAJOR:MINOR".
    const fs::path node = fs::path(sysRoot) / "dev" / "block" /
                          (std::to_string(major(static_cast<dev_t>(device))) + ":" + std::to_string(minor(static_cast<dev_t>(device))));
    const fs::path real = fs::canonical(node, ec);
    // A device that is not a partition, or one whose sysfs entry cannot be resolved, is returned
    // unchanged.
    if (ec || !fs::exists(real / "partition", ec)) return device;
    std::ifstream in(real.parent_path() / "dev");
    unsigned diskMajor = 0, diskMinor = 0;
    char colon = 0;
    if (!(in >> diskMajor >> colon >> diskMinor) || colon != ':') return device;
    return makedev(diskMajor, diskMinor);
}

NameRules NameRulesOf(const std::u16string& path) {
    NameRules rules;
    std::filesystem::path at(Utf16ToUtf8(path));
    struct statfs fs {};
    // Climbs to the nearest ancestor that exists; when even the root fails, the default rules are
    // returned.
    while (statfs(at.c_str(), &fs) != 0) {
        if (!at.has_relative_path()) return rules;
        at = at.parent_path();
    }
    constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0;
    rules.dosCharacters = fs.f_type == kMsdos || fs.f_type == kExfat;
    // The default maxBytes is kept when pathconf reports no limit or fails.
    const long max = pathconf(at.c_str(), _PC_NAME_MAX);
    if (max > 0) rules.maxBytes = static_cast<std::size_t>(max);
    return rules;
}

bool FlushFileSystemsOf(const std::vector<std::u16string>& paths) {
    // A file lies on its folder's file system: each folder is measured once (a recovery writes
    // many files into few folders), and the flush goes through the folder, which cannot be
    // anything that blocks an open.
    std::vector<dev_t> flushed;
    // Folders are skipped by name once seen, and file systems by device number once flushed, so
    // each file system gets at most one successful syncfs.
    std::unordered_set<std::string> folders;
    bool ok = true;
    for (const std::u16string& path : paths) {
        std::string folder = Utf16ToUtf8(path);
        const std::size_t slash = folder.rfind('/');
        // The folder is split from the path the same way FindFirstFileW does it.
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (!folders.insert(folder).second) continue;
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // removed since it was written: nothing to keep
            SetLastError(ErrorFor(errno));
            ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;  // replaced since, by a link or another kind: not ours to open
        if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
        // O_NOFOLLOW refuses a link put in place between the lstat and the open.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (FlushesFail() && fd >= 0) {
            SetLastError(ERROR_WRITE_FAULT);
            ok = false;
        } else if (fd < 0 || syncfs(fd) != 0) {
            SetLastError(ErrorFor(errno));
            ok = false;
        } else {
            // Only a successful flush is recorded, so a file system that failed is tried again
            // through its next folder.
            flushed.push_back(st.st_dev);
        }
        if (fd >= 0) close(fd);
    }
    // False when any folder failed; the last error is that of the last failure.
    return ok;
}

bool OnAttachedSourceDisk(const std::u16string& path) {
    std::filesystem::path at(Utf16ToUtf8(path));
    struct stat st {};
    // The nearest existing ancestor stands for the path; a path with none is not on any disk.
    while (stat(at.c_str(), &st) != 0) {
        if (!at.has_relative_path()) return false;
        at = at.parent_path();
    }
    const std::uint64_t disk = WholeDiskOf(st.st_dev);
    for (const VolumeInfo& info : ListVolumes()) {
        const auto volume = FindVolume(info.guidPath);
        // Only sources read from a block device are compared; the others are skipped.
        if (volume == nullptr || !volume->Source()->IsBlockDevice()) continue;
        const std::uint64_t source = volume->Source()->DeviceNumber();
        // The same device, or the same whole disk: a path on 8:2 and a source on 8:1 both lead to
        // disk 8:0.
        if (source == st.st_dev || WholeDiskOf(source) == disk) return true;
    }
    return false;
}

}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::hostfiles_testing {
// A negative value, as at start, means writes never fail.
void FailWritesAfter(long long bytes) { g_writeBudget = bytes; }
void FailFlushes(bool fail) { g_failFlushes = fail; }

void ReportFreeSpace(long long bytes) { g_reportedFree = bytes; }
// 1 makes unnamed files unavailable, 2 forces the /proc link, and 0 leaves the choice to the
// probe.
void UnnamedFiles(int how) { g_unnamedFiles = how; }
void WalkWithoutOpenat2(bool walk) { g_walkWithoutOpenat2 = walk; }
}  // namespace platform::hostfiles_testing
#endif
