// File-system kinds and extent lists.
//
// An extent list describes one or more files' clusters as runs. Layout (little-endian):
//   list header (24 bytes): 2 reserved words, FileCount, a word set to 1, FragmentTotal (64-bit)
//   per file (40 bytes): 2 reserved words, ExtentCount, FragmentCount, AllocatedBytes, FileSize
//     (64-bit each), then ExtentCount extents of {Lcn (signed 64-bit, -1 = no clusters),
//     ClusterCount (64-bit)}
// The next file entry follows the last extent of the one before.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win/wintypes.h"

inline constexpr DWORD FS_NONE = 0;
inline constexpr DWORD FS_FAT = 1;
inline constexpr DWORD FS_NTFS = 2;
inline constexpr DWORD FS_FAT32 = 3;
inline constexpr DWORD FS_EXFAT = 4;

inline constexpr std::size_t kExtentListHeaderSize = 24;
inline constexpr std::size_t kExtentFileHeaderSize = 40;
inline constexpr std::size_t kExtentSize = 16;
// Fields of the list header, of a file entry (from the entry's start) and of an extent.
inline constexpr std::size_t kFileCountAt = 8;
inline constexpr std::size_t kListOneAt = 12;
inline constexpr std::size_t kListFragmentTotalAt = 16;
inline constexpr std::size_t kExtentCountAt = 8;
inline constexpr std::size_t kFragmentCountAt = 16;
inline constexpr std::size_t kAllocatedAt = 24;
inline constexpr std::size_t kFileSizeAt = 32;
inline constexpr std::size_t kExtentLcnAt = 0;
inline constexpr std::size_t kExtentClustersAt = 8;
inline constexpr LONGLONG kNoClusters = -1;

struct Extent {
    LONGLONG Lcn;
    ULONGLONG ClusterCount;
    bool operator==(const Extent&) const = default;
};

// The per-volume values the extent helpers read and write; each engine's volume record has one.
struct ExtentVolumeState {
    DWORD FsType = FS_NONE;
    LONGLONG MftZoneStart = 0;  // both bounds included; 0..0 on FAT
    LONGLONG MftZoneEnd = 0;
    ULONGLONG FragmentTotal = 0;
    DWORD ListFragmented = 0;
    LONGLONG LowestLcn = 0;
};

namespace FsSubs {

// The file-system kind and label of a volume ("C:", "\\.\C:" or a GUID device path): "NTFS"
// gives FS_NTFS, "FAT" FS_FAT, "FAT32" FS_FAT32, "exFAT" FS_EXFAT, anything else FS_NONE. The label is cut to
// the 50-character buffer. False, with FsType untouched, when the volume cannot be asked.
inline constexpr int kLabelChars = 50;
bool GetVolumeFileSystem(LPCWSTR volumeName, DWORD* fsType, WCHAR* label);
// Whether an engine serves the volume at this root: NTFS, FAT16, FAT32 and exFAT. A FAT volume of fewer
// than 4087 clusters is FAT12 and refused with last error ERROR_INVALID_DRIVE.
bool IsSupportedFileSystem(LPCWSTR volumeRoot);

// A one-file list, the shape both engines build.
std::vector<BYTE> BuildExtentList(ULONGLONG fileSize, ULONGLONG bytesPerCluster, const std::vector<Extent>& extents);
// The extents of file entry `index`; empty when the list is malformed or has no such entry.
std::vector<Extent> ReadExtents(const BYTE* list, std::size_t used, DWORD index = 0);

// Merges runs that touch, counts fragments, closes the gaps left by merging and finds the
// lowest cluster. `used` is updated when the list shrinks. False for a missing or malformed list
// (counts that do not fit in `used`); such a list is left untouched.
bool NormalizeExtentList(BYTE* list, std::size_t* used, ExtentVolumeState& volume);
// The lowest cluster of the list outside the MFT zone (see the .cpp for the zone rule).
bool FindLowestLcn(const BYTE* list, std::size_t used, ExtentVolumeState& volume);

}  // namespace FsSubs
