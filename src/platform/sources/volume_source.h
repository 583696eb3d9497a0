// A read-only stretch of bytes that holds one file system: a whole image file, one partition of
// a disk image or device, or a block device. Every read is checked against the stretch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

enum class FsKind { Unknown, Ntfs, Fat, ExFat };

class VolumeSource {
public:
    // Opens `path` read-only (never for writing, whatever a caller asks). Only an image file or
    // a block device is opened, and never in a way that waits: anything else (a FIFO, a socket,
    // a character device, a folder) is refused at once. On failure returns nullptr and says why
    // in `error`. A block device this process may not read is asked for
    // through the privileged helper (platform/sources/device_access.h) only when `mayAskForRights` is
    // set: for a device the user named, never for the host's devices tried one by one.
    static std::shared_ptr<VolumeSource> Open(const std::string& path, std::string* error, bool mayAskForRights = false);

    // A view of part of this source (a partition).
    std::shared_ptr<VolumeSource> Slice(std::uint64_t offset, std::uint64_t length) const;

    ~VolumeSource();
    VolumeSource(const VolumeSource&) = delete;
    VolumeSource& operator=(const VolumeSource&) = delete;

    // Reads exactly `size` bytes at `offset` within the stretch; false when any of it lies
    // outside, is not present (an image cut short) or the device fails.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    enum class Read { Ok, Outside, Missing, Failed };
    Read ReadBytes(std::uint64_t offset, void* buffer, std::size_t size) const;
    // Tells the system that `size` bytes at `offset` will be read soon, so that it can start
    // reading them now, together with others asked for the same way (a device then serves many
    // small reads at once instead of one after another). Only a hint: nothing is read into the
    // caller's memory and nothing fails.
    void WillRead(std::uint64_t offset, std::size_t size) const;

    // The same stretch taken as `length` bytes long, of which only those the source holds are
    // present: an image cut short of the file system it holds (a file, or a device such as a
    // loop device over one). nullptr for a partition or a length not above the present one.
    std::shared_ptr<VolumeSource> Extended(std::uint64_t length) const;

    std::uint64_t Length() const { return length_; }
    // The bytes of the stretch that exist (all of it, except for an image cut short).
    std::uint64_t Present() const { return present_; }
    std::uint64_t Offset() const { return offset_; }
    std::uint32_t SectorSize() const { return sectorSize_; }
    const std::string& Path() const { return path_; }  // the canonical path of the whole source
    bool IsBlockDevice() const { return blockDevice_; }
    std::uint64_t DeviceNumber() const { return deviceNumber_; }  // st_rdev of a block device

private:
    struct Shared;
    VolumeSource(std::shared_ptr<Shared> shared, std::uint64_t offset, std::uint64_t length);

    std::shared_ptr<Shared> shared_;
    std::string path_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t present_ = 0;
    std::uint32_t sectorSize_ = 512;
    bool blockDevice_ = false;
    std::uint64_t deviceNumber_ = 0;
};

// Which file system the first sector of a stretch announces (by its boot sector alone).
FsKind ProbeFileSystem(const VolumeSource& source);
// The length in bytes that the file system of `kind` says its volume has (NTFS: its sectors and
// the backup boot sector after them; FAT: its sectors); 0 when the boot sector does not say.
std::uint64_t DeclaredLength(const VolumeSource& source, FsKind kind);

#ifdef KESTREX_TEST_SEAMS
namespace volume_source_testing {
// Makes every read that touches bytes [offset, offset + length) of the image or device `path`
// (counted from the start of that file, not of a partition) fail as a device's I/O error would.
void FailBytes(const std::string& path, std::uint64_t offset, std::uint64_t length);
// Lets every read succeed again.
void ClearFailures();
// Serves `path` from memory: Open(path) then gives a source over the `size` bytes at `bytes`
// instead of a file, so that a fuzz target can patch a volume in place and attach it thousands of
// times a second. The bytes stay the caller's and must outlive every source opened over them.
// Serving `path` again changes what later opens see (a shorter size: an image cut short); a null
// `bytes` stops serving it. `onRead`, when set, is told the offset and length of every read of
// those bytes by the sources opened from then on (which parts of a volume a run depends on).
using ReadWatcher = std::function<void(std::uint64_t offset, std::size_t size)>;
void ServeFromMemory(const std::string& path, const std::uint8_t* bytes, std::uint64_t size, ReadWatcher onRead = {});
}  // namespace volume_source_testing
#endif

}  // namespace platform
