// The volume table: which sources (image files, partitions of disk images or devices, block
// devices) stand for which drive letters and volume GUID names, and the Windows volume functions
// that answer from it. Volumes are attached explicitly (X=PATH, X=PATH@N, every supported
// partition of an image, the KESTREX_VOLUMES variable) or discovered among the host's block
// devices. An attachment either succeeds whole or changes nothing.
#pragma once

#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/exfat_volume.h"
#include "platform/fs/fat_volume.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/volume_source.h"
#include "platform/win/wintypes.h"

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x00000001;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x00000002;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x00000004;
inline constexpr DWORD FILE_READ_ONLY_VOLUME = 0x00080000;

UINT GetDriveTypeW(LPCWSTR root);
BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR volumeName, DWORD size);
HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD size);
BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD size);
BOOL FindVolumeClose(HANDLE find);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelSize, DWORD* serial, DWORD* maxComponent,
                           DWORD* flags, LPWSTR fsName, DWORD fsNameSize);
BOOL GetDiskFreeSpaceW(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters);

namespace platform {

struct VolumeInfo {
    WCHAR letter = 0;          // 0: named by its GUID path only
    std::u16string guidPath;   // \\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\ (with the backslash)
    std::string sourcePath;    // canonical path of the image or device
    int partition = 0;         // 0: the whole source
    std::uint64_t offset = 0;  // bytes into the source
    std::uint64_t length = 0;
    std::uint64_t present = 0;  // bytes of it the source holds: below `length` for an image cut short
    UINT driveType = DRIVE_FIXED;
    FsKind fileSystem = FsKind::Unknown;
};

// One attached volume with its file-system service, made on first use.
class AttachedVolume {
public:
    AttachedVolume(VolumeInfo info, std::shared_ptr<VolumeSource> source) : info_(std::move(info)), source_(std::move(source)) {}
    const VolumeInfo& Info() const { return info_; }
    const std::shared_ptr<VolumeSource>& Source() const { return source_; }
    // The services; nullptr when the volume is not of that kind or its structures do not hold
    // together (Error() then says why).
    std::shared_ptr<NtfsVolume> Ntfs();
    std::shared_ptr<FatVolume> Fat();
    std::shared_ptr<ExFatVolume> ExFat();
    std::string Error();
    // The sector size unbuffered reads must keep: the file system's own, else the device's.
    std::uint32_t SectorSize();

private:
    void Load();
    VolumeInfo info_;
    std::shared_ptr<VolumeSource> source_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::shared_ptr<NtfsVolume> ntfs_;
    std::shared_ptr<FatVolume> fat_;
    std::shared_ptr<ExFatVolume> exfat_;
    std::string error_;
};

// Attaches partition `partition` (0 = the whole source) of `path` as `letter`. False with the
// reason in `error` for a missing or unreadable file, a partition that is not there, a letter
// out of range or already taken; nothing is attached then.
bool AttachVolume(WCHAR letter, const std::string& path, int partition, std::string* error);
// "X=PATH" or "X=PATH@N".
bool AttachVolumeArgument(const std::string& argument, std::string* error);
// Every partition of `path` that holds NTFS, FAT or exFAT (or the image itself when it holds one file
// system), with the next free letters from D:. Returns how many were attached; 0 and an error
// when none could be.
int AttachImage(const std::string& path, std::string* error);
// The KESTREX_VOLUMES variable: arguments separated by ";". All or nothing.
bool AttachFromEnvironment(std::string* error);
// Attaches the host's block devices that hold NTFS, FAT or exFAT and that this process may read, with
// the next free letters. Returns how many were attached.
int DiscoverBlockDevices();
bool DetachVolume(WCHAR letter);
void DetachAllVolumes();
std::vector<VolumeInfo> ListVolumes();

// Finds a volume by any of its names: "X:", "X:\", "\\.\X:", "\\.\X:\", or its GUID path with or
// without the trailing backslash.
std::shared_ptr<AttachedVolume> FindVolume(std::u16string_view name);

// When the whole source attached as `name` holds a partition table instead of a file system
// (a whole-disk image named as one volume): its partitions with the file system each announces.
// Nothing for anything else.
struct DiskPartition {
    int number = 0;
    std::uint64_t length = 0;
    FsKind fileSystem = FsKind::Unknown;
};
std::optional<std::vector<DiskPartition>> PartitionsOfDisk(std::u16string_view name);
// What to tell the user about such a source: which partitions it holds and how to name them
// ("X=PATH@N", "--image PATH"). Empty when `name` is not such a source.
std::string PartitionedDiskAdvice(std::u16string_view name);

// Where a volume comes from, as the user names it: "PATH", or "PATH@N" for partition N of it.
std::string SourceText(const VolumeInfo& info);

// "partial image: N of M bytes present" for a volume whose image was cut short; empty otherwise.
std::string PartialImageNote(const VolumeInfo& info);
std::u16string PartialImageNote(std::u16string_view name);
// How many bytes of the volume named `name` its source holds from its start: all of them
// (its length) unless it is an image cut short; 0 for a name that is not attached.
std::uint64_t PresentBytes(std::u16string_view name);

// The GUID path a source and offset get, the same on every run.
std::u16string VolumeGuidPath(const std::string& canonicalSource, std::uint64_t offset);

#ifdef KESTREX_TEST_SEAMS
namespace volumes_testing {
// Makes GetDriveTypeW report another type for an attached letter (a network drive, say).
void OverrideDriveType(WCHAR letter, UINT type);
}  // namespace volumes_testing
#endif

}  // namespace platform
