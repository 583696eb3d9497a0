/*
 * Opens an image file or block device read-only into one Shared descriptor and hands out
 * VolumeSource views over it. Each view is a byte stretch (offset, length) of which only present_
 * bytes are backed. Open makes the whole-source view, and Slice and Extended make further views
 * that share the same Shared; it closes the descriptor when the last view goes. ReadBytes checks
 * each read against the view before reading at the absolute file offset, and test builds can
 * instead fail chosen byte ranges or serve bytes from memory. ProbeFileSystem and DeclaredLength
 * read the first 512 bytes of a view.
 */
#include "platform/sources/volume_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/exfat_format.h"
#include "platform/fs/fat_format.h"
#include "platform/fs/ntfs_format.h"
#include "platform/sources/device_access.h"
#include "platform/win/wintypes.h"

namespace platform {

#ifdef KESTREX_TEST_SEAMS
namespace {
struct FailingRange {
    std::string path;
    std::uint64_t offset, length;
};
std::mutex g_failMutex;
std::vector<FailingRange> g_failing;
// Lets SeamFails skip the lock whenever no range is registered.
std::atomic<bool> g_anyFailing{false};

bool SeamFails(const std::string& path, std::uint64_t at, std::size_t size) {
    if (!g_anyFailing.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(g_failMutex);
    for (const auto& r : g_failing) {
        // Half-open ranges overlap when each starts before the other ends. at is the offset in the
        // whole file, not in the view.
        if (r.path == path && r.offset < at + size && at < r.offset + r.length) return true;
    }
    return false;
}
}  // namespace

namespace volume_source_testing {
void FailBytes(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    char resolved[PATH_MAX];
    std::lock_guard lock(g_failMutex);
    // Resolved the same way Open resolves paths, since reads compare against the canonical path. A
    // path that does not resolve, such as a name served from memory, is kept as given.
    g_failing.push_back({realpath(path.c_str(), resolved) != nullptr ? resolved : path, offset, length});
    g_anyFailing = true;
}
void ClearFailures() {
    std::lock_guard lock(g_failMutex);
    g_failing.clear();
    g_anyFailing = false;
}
}  // namespace volume_source_testing

namespace {
struct HeldBytes {
    const std::uint8_t* bytes;
    std::uint64_t size;
    volume_source_testing::ReadWatcher onRead;
};
std::mutex g_heldMutex;
std::map<std::string, HeldBytes> g_held;

std::optional<HeldBytes> HeldInMemory(const std::string& path) {
    std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(path);
    if (it == g_held.end()) return std::nullopt;
    return it->second;
}
}  // namespace

namespace volume_source_testing {
void ServeFromMemory(const std::string& path, const std::uint8_t* bytes, std::uint64_t size, ReadWatcher onRead) {
    std::lock_guard lock(g_heldMutex);
    if (bytes == nullptr) {
        g_held.erase(path);
    } else {
        g_held[path] = {bytes, size, std::move(onRead)};
    }
}
}  // namespace volume_source_testing
#endif

namespace {
// Why a path that exists is not a source, naming what it is.
std::string NotASourceReason(mode_t mode) {
    // Both callers pass only modes that are neither a regular file nor a block device, so the last
    // branch covers whatever remains.
    const char* what = S_ISDIR(mode) ? "a folder" : S_ISFIFO(mode) ? "a named pipe (FIFO)" : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode) ? "a character device" : "a file of another kind";
    return std::string("not an image file or a block device: ") + what;
}
}  // namespace

struct VolumeSource::Shared {
    int fd = -1;
    std::string path;
    // Stays 512 unless a block device reports a logical size between 512 and 4096.
    std::uint32_t sectorSize = 512;
    bool blockDevice = false;
    std::uint64_t deviceNumber = 0;
    std::uint64_t size = 0;  // bytes the image or device holds
#ifdef KESTREX_TEST_SEAMS
    const std::uint8_t* memory = nullptr;  // the bytes a source served from memory reads instead of fd
    volume_source_testing::ReadWatcher onRead;
#endif
    // All views share this object, so the descriptor is closed once, when the last of them is
    // destroyed.
    ~Shared() {
        if (fd >= 0) close(fd);
    }
};

VolumeSource::VolumeSource(std::shared_ptr<Shared> shared, std::uint64_t offset, std::uint64_t length)
    : shared_(std::move(shared)), offset_(offset), length_(length) {
    path_ = shared_->path;
    sectorSize_ = shared_->sectorSize;
    blockDevice_ = shared_->blockDevice;
    deviceNumber_ = shared_->deviceNumber;
    // The bytes of the view that the source actually holds. With a 1000-byte source, offset 800
    // and length 400 give 200, and offset 1200 gives 0.
    present_ = offset_ >= shared_->size ? 0 : std::min(length_, shared_->size - offset_);
}

VolumeSource::~VolumeSource() = default;

std::shared_ptr<VolumeSource> VolumeSource::Open(const std::string& path, std::string* error, bool mayAskForRights) {
    auto fail = [&](const std::string& why) -> std::shared_ptr<VolumeSource> {
        if (error != nullptr) *error = path + ": " + why;
        return nullptr;
    };
#ifdef KESTREX_TEST_SEAMS
    if (const auto held = HeldInMemory(path)) {
        auto shared = std::make_shared<Shared>();
        shared->path = path;
        shared->memory = held->bytes;
        shared->size = held->size;
        shared->onRead = held->onRead;
        return std::shared_ptr<VolumeSource>(new VolumeSource(std::move(shared), 0, held->size));
    }
#endif
    char resolved[PATH_MAX];
    // The canonical path becomes Path() and is the key the test seams compare against.
    if (realpath(path.c_str(), resolved) == nullptr) return fail(std::strerror(errno));
    // Only an image file or a block device is a source. Anything else is refused before it is
    // opened: opening a FIFO waits for a writer, a terminal may become the controlling one, and
    // a character device may do anything on open.
    struct stat named {};
    if (stat(resolved, &named) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(named.st_mode) && !S_ISBLK(named.st_mode)) return fail(NotASourceReason(named.st_mode));
    auto shared = std::make_shared<Shared>();
    shared->path = resolved;
    // Read-only, always: a recovery tool never writes to the volume it recovers from. Opened
    // without waiting, in case the path was replaced by a FIFO since the look above; what was
    // opened is checked again below.
    shared->fd = open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (shared->fd < 0) {
        const int openError = errno;
        const bool device = S_ISBLK(named.st_mode);
        // Only a block device refused for lack of rights goes on to the helper; every other open
        // error is reported at once.
        if (!device || (openError != EACCES && openError != EPERM)) return fail(std::strerror(openError));
        std::string why;
        shared->fd = mayAskForRights ? OpenDeviceWithRights(resolved, openError, &why) : -1;
        if (shared->fd < 0) {
            // The helper's reason is used as it stands, without the path prefix.
            if (error != nullptr) *error = mayAskForRights ? why : path + ": " + std::strerror(openError);
            return nullptr;
        }
    }
    struct stat st {};
    // Checked again on the descriptor, because the path may now name something other than what the
    // stat above saw.
    if (fstat(shared->fd, &st) != 0) return fail(std::strerror(errno));
    std::uint64_t length = 0;
    if (S_ISBLK(st.st_mode)) {
        shared->blockDevice = true;
        shared->deviceNumber = st.st_rdev;
        if (ioctl(shared->fd, BLKGETSIZE64, &length) != 0) return fail(std::strerror(errno));
        int logical = 0;
        if (ioctl(shared->fd, BLKSSZGET, &logical) == 0 && logical >= 512 && logical <= 4096) {
            shared->sectorSize = static_cast<std::uint32_t>(logical);
        }
    } else if (S_ISREG(st.st_mode)) {
        length = static_cast<std::uint64_t>(st.st_size);
    } else {
        return fail(NotASourceReason(st.st_mode));
    }
    // Reads of an image or a device never wait on this flag, but nothing is left to chance.
    if (const int flags = fcntl(shared->fd, F_GETFL); flags < 0 || fcntl(shared->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(std::strerror(errno));
    }
    shared->size = length;
    return std::shared_ptr<VolumeSource>(new VolumeSource(std::move(shared), 0, length));
}

std::shared_ptr<VolumeSource> VolumeSource::Slice(std::uint64_t offset, std::uint64_t length) const {
    // Bounds are checked against this view, and offsets add up, so a slice of a slice lands at the
    // sum of both offsets in the file.
    if (offset > length_ || length > length_ - offset) return nullptr;
    return std::shared_ptr<VolumeSource>(new VolumeSource(shared_, offset_ + offset, length));
}

std::shared_ptr<VolumeSource> VolumeSource::Extended(std::uint64_t length) const {
    // Only the whole, unsliced source can be extended. A 900 MiB image holding a 1 GiB volume
    // gives a 1 GiB view whose last 124 MiB read as Missing.
    if (offset_ != 0 || length_ != shared_->size || length <= length_) return nullptr;
    return std::shared_ptr<VolumeSource>(new VolumeSource(shared_, 0, length));
}

bool VolumeSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
    return ReadBytes(offset, buffer, size) == Read::Ok;
}

VolumeSource::Read VolumeSource::ReadBytes(std::uint64_t offset, void* buffer, std::size_t size) const {
    // Outside is checked before Missing, and both compare size against what remains, so offset +
    // size cannot overflow.
    if (offset > length_ || size > length_ - offset) return Read::Outside;
    // Past the end of an image cut short: nothing there to read, whatever the file system says.
    if (offset > present_ || size > present_ - offset) return Read::Missing;
    auto* out = static_cast<char*>(buffer);
    std::uint64_t at = offset_ + offset;
#ifdef KESTREX_TEST_SEAMS
    if (SeamFails(path_, at, size)) {
        errno = EIO;
        return Read::Failed;
    }
    if (shared_->memory != nullptr) {
        if (shared_->onRead) shared_->onRead(at, size);
        std::memcpy(out, shared_->memory + at, size);
        return Read::Ok;
    }
#endif
    // pread may return fewer bytes than asked, so the loop runs until all of them arrive. It
    // retries on EINTR and leaves errno from a failed pread for the caller.
    while (size > 0) {
        const ssize_t n = pread(shared_->fd, out, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return Read::Missing;  // the file became shorter since it was attached
        if (n < 0) return Read::Failed;
        out += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return Read::Ok;
}

void VolumeSource::WillRead(std::uint64_t offset, std::size_t size) const {
    // A source served from memory has no descriptor, so the hint does nothing there. The stretch
    // is clamped to the present bytes.
    if (offset >= present_ || shared_->fd < 0) return;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, present_ - offset));
    posix_fadvise(shared_->fd, static_cast<off_t>(offset_ + offset), static_cast<off_t>(size), POSIX_FADV_WILLNEED);
}

std::uint64_t DeclaredLength(const VolumeSource& source, FsKind kind) {
    BYTE boot[512];
    if (!source.ReadAt(0, boot, sizeof boot)) return 0;
    if (kind == FsKind::ExFat) {
        const BYTE shift = boot[exfat::kBootBytesPerSectorShift];
        const auto sectors = LoadLE<std::uint64_t>(boot + exfat::kBootVolumeLength);
        // Keeps the volume length below 2^52 bytes (4 PiB): shift 9 with 2^20 sectors gives 512
        // MiB.
        if (shift < exfat::kMinBytesPerSectorShift || shift > exfat::kMaxBytesPerSectorShift || sectors >= (1ULL << 52) >> shift) return 0;
        return sectors << shift;
    }
    const auto bps = LoadLE<WORD>(boot + fat::kBootBytesPerSector);
    // One bytes-per-sector check covers both NTFS and FAT; exFAT stores a shift instead.
    if (bps < 256 || bps > 4096) return 0;
    if (kind == FsKind::Ntfs) {
        const auto sectors = LoadLE<std::uint64_t>(boot + ntfs::kBootTotalSectors);
        if (sectors == 0 || sectors >= (1ULL << 52) / bps) return 0;
        // 2097151 sectors of 512 bytes give 2097152 × 512 = 1 GiB.
        return (sectors + 1) * bps;
    }
    if (kind == FsKind::Fat) {
        const WORD total16 = LoadLE<WORD>(boot + fat::kBootTotalSectors16);
        // The 16-bit count is used when it is non-zero, and the 32-bit one otherwise. At most 4096
        // bytes per sector keeps the product well within range.
        const std::uint64_t sectors = total16 != 0 ? total16 : LoadLE<DWORD>(boot + fat::kBootTotalSectors32);
        return sectors * bps;
    }
    return 0;
}

FsKind ProbeFileSystem(const VolumeSource& source) {
    BYTE boot[512];
    // A source shorter than 512 bytes, or one whose first sector fails to read, is Unknown.
    if (!source.ReadAt(0, boot, sizeof boot)) return FsKind::Unknown;
    // NTFS and exFAT are recognised by their names, and the FAT test is tried last.
    if (std::memcmp(boot + ntfs::kBootOemId, "NTFS    ", 8) == 0) return FsKind::Ntfs;
    if (std::memcmp(boot + exfat::kBootName, exfat::kBootNameText, exfat::kBootNameLength) == 0) return FsKind::ExFat;
    return fat::LooksLikeBootSector(boot) ? FsKind::Fat : FsKind::Unknown;
}

}  // namespace platform
