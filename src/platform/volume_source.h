// A read-only stretch of bytes that holds one file system: a whole image file, one partition of
// a disk image or device, or a block device. Every read is checked against the stretch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class FsKind { Unknown, Ntfs, Fat, ExFat };

class VolumeSource {
public:
    // Opens `path` read-only (never for writing, whatever a caller asks). On failure returns
    // nullptr and says why in `error`. A block device this process may not read is asked for
    // through the privileged helper (platform/device_access.h) only when `mayAskForRights` is
    // set: for a device the user named, never for the host's devices tried one by one.
    static std::shared_ptr<VolumeSource> Open(const std::string& path, std::string* error, bool mayAskForRights = false);

    // A view of part of this source (a partition).
    std::shared_ptr<VolumeSource> Slice(std::uint64_t offset, std::uint64_t length) const;

    ~VolumeSource();
    VolumeSource(const VolumeSource&) = delete;
    VolumeSource& operator=(const VolumeSource&) = delete;

    // Reads exactly `size` bytes at `offset` within the stretch; false when any of it lies
    // outside or the device fails.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

    std::uint64_t Length() const { return length_; }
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
    std::uint32_t sectorSize_ = 512;
    bool blockDevice_ = false;
    std::uint64_t deviceNumber_ = 0;
};

// Which file system the first sector of a stretch announces (by its boot sector alone).
FsKind ProbeFileSystem(const VolumeSource& source);

}  // namespace platform
