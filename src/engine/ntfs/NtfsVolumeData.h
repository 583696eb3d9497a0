// The NTFS engine's one volume record: what the set-up learned of the open volume, the engine's
// buffers (handle-heap blocks), the caches a search keeps, and the full name of the file in hand
// (what a record says of a file travels by value). All zero (handles invalid) when no volume is
// open.
#pragma once

#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/fs/ntfs_format.h"

#include "engine/common/DasdRead.h"
#include "engine/common/FsSubs.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/RecordIndex.h"
#include "engine/common/VString.h"
#include "platform/win/wintypes.h"

inline constexpr std::size_t kRunTableSize = 65600;     // a 40-byte header and 4096 runs
inline constexpr std::size_t kRunTableGrowth = 65536;
inline constexpr std::size_t kRunTableHeader = 40;
inline constexpr std::size_t kRunSize = 16;
inline constexpr std::size_t kRecordWindowBytes = 65536;
inline constexpr std::size_t kFileRecordAnswerSize = 41440;
inline constexpr int kDevicePathChars = 51;
inline constexpr int kVolumeNameChars = 68;

// Run table block header fields.
inline constexpr std::size_t kRunBlockKey = 0;
inline constexpr std::size_t kRunBlockCount = 8;
inline constexpr std::size_t kRunBlockLastIndex = 16;
inline constexpr std::size_t kRunBlockAllocatedBytes = 24;
inline constexpr std::size_t kRunBlockCoveredBytes = 32;

struct NtfsVolumeData {
    WCHAR DriveLetter = 0;
    WCHAR DevicePath[kDevicePathChars] = {};
    WCHAR VolumeName[kVolumeNameChars] = {};  // the name the set-up was asked for
    HANDLE VolumeHandle = INVALID_HANDLE_VALUE;

    ULONGLONG TotalClusters = 0;
    ULONGLONG BytesPerSector = 0, BytesPerCluster = 0, BytesPerFileRecord = 0;
    ULONGLONG MftByteOffset = 0;  // where the MFT's first cluster lies
    ULONGLONG MftRecordCount = 0, BitmapBits = 0;
    // FsType, the MFT zone and the extent-list results (shared with the extent helpers).
    ExtentVolumeState Extents;

    OrvAlloc::HeapHandle RunTable = 0;
    std::size_t RunTableSize = 0;
    // Parts of the cluster bitmap a search has read (NtfsSubs::DataStateOfRuns), by their number:
    // part k holds clusters [k * kBitmapPartBits, (k + 1) * kBitmapPartBits).
    std::unordered_map<ULONGLONG, std::vector<BYTE>> BitmapParts;
    OrvAlloc::HeapHandle MftRuns = 0;
    ULONGLONG MftRunCount = 0;
    OrvAlloc::HeapHandle MftBitmap = 0;
    std::size_t MftBitmapSize = 0;
    std::vector<std::pair<LONGLONG, ULONGLONG>> MftBitmapRuns;  // where the loaded bitmap lies (LCN, clusters)
    OrvAlloc::HeapHandle RecordWindow = 0;
    BYTE* RecordWindowPointer = nullptr;  // aligned to the sector size; valid while the window is locked
    ULONGLONG WindowStart = 0, WindowEnd = 0;  // record numbers the window holds, [start, end)
    std::size_t WindowReadBytes = kRecordWindowBytes;  // how much of the MFT one read of the window takes
    std::vector<DasdRead::Gap> WindowGaps;      // bytes of the window that could not be read
    std::set<ULONGLONG> UnreadableRecords;      // records not in use a search could not read
    OrvAlloc::HeapHandle TransferBuffer = 0;

    // The full name of the file in hand, as the last path put together gave it: exact, so it may
    // hold a NUL or a "\" of the file's own name.
    std::u16string FullName;

    // The parent-path cache: the parent of the last file whose path was built, its full name, and
    // where its folder ends (after the last separator, which a "\" in the name is not).
    ULONGLONG CachedParent = ~0ULL;
    std::u16string CachedFullName;
    std::size_t CachedFolderEnd = 0;
    // Every folder met while building paths: its name and parent, or that its chain is broken.
    // Paths are put together from it without reading a folder's record twice in one search. The
    // links are small and dense, their names and composed paths share one text, so a search that
    // jumps between folders stays in cache.
    struct FolderLink {
        ULONGLONG parent = 0;
        std::uint32_t nameAt = 0, nameLength = 0;
        std::uint32_t pathAt = 0, pathLength = 0;  // the whole path, NUL-terminated in FolderText
        bool broken = false, composed = false;
    };
    RecordIndex<std::uint32_t> Folders;  // record number -> index in FolderLinks
    std::vector<FolderLink> FolderLinks;
    std::u16string FolderText;
    const BYTE* MftBitmapPointer = nullptr;  // while a search holds the bitmap locked
    std::u16string ScratchPath;               // reused while names are put together

    // The account of the process's user, looked up by each shell.
    WCHAR UserName[512] = {};
    WCHAR UserDomain[512] = {};
    std::vector<BYTE> UserSid;

    // The driver's answer for a record in use, and the runs of the attribute being decoded.
    std::vector<BYTE> FetchBuffer;
    std::vector<ntfs::Run> RunScratch;
};
