// The FAT engine's one volume record and its directory-walk state. All zero (handles invalid)
// when released.
#pragma once

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/common/FsSubs.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/VolumePaths.h"
#include "platform/fs/fat_format.h"
#include "platform/win/wintypes.h"

inline constexpr int kMaxLevels = 128;
inline constexpr std::size_t kEntrySize = fat::kDirEntrySize;
inline constexpr std::size_t kExtentBufferSize = 65536;
inline constexpr ULONGLONG kNoCluster = 0xFFFFFFFF;   // the first LCN of an entry with no cluster at all
inline constexpr DWORD kRootFolderKey = 0x7FFFFFFF;    // RecordId1 of the root folder
inline constexpr DWORD kInsideDeletedFolder = 0x80000000;
// Stands for a backslash inside a folder's name in the paths the walk builds (U+29F5, which
// looks like one): a path's backslashes are its separators alone.
inline constexpr char16_t kBackslashInFolderName = u'\u29F5';

// The path of the entry in hand ("X:\\A\\B\\name"), put together in one buffer reused from entry
// to entry: the folders of the current level stay in it while the walk is at that level.
struct FatWalkPath {
    static constexpr DWORD kNoPrefix = ~0u;
    std::u16string text;
    std::size_t prefixChars = 0;     // text starts with the path of levels 0..prefixDepth
    DWORD prefixDepth = kNoPrefix;
    // The levels changed: the folders are put together again for the next entry.
    void Forget() { prefixDepth = kNoPrefix; }
};

struct FatWalkState {
    OrvAlloc::HeapHandle LevelMemory[kMaxLevels] = {};
    std::size_t LevelSize[kMaxLevels] = {};  // bytes of each level's buffer
    BYTE* BufferStart = nullptr;
    BYTE* BufferEnd = nullptr;
    BYTE* Cursor = nullptr;
    DWORD EntryIndex = 0;
    DWORD ResumeIndex[kMaxLevels] = {};
    WCHAR PathComponent[kMaxLevels][MAX_PATH] = {};
    DWORD Depth = 0;
    DWORD FirstVisit = 0;
    ULONGLONG LevelStartLcn[kMaxLevels] = {};
    FatWalkPath Path;
};

struct FatVolumeData {
    WCHAR DriveLetter = 0;
    WCHAR DevicePath[VolumePaths::kDevicePathChars] = {};
    DWORD FsType = FS_NONE;
    HANDLE VolumeHandle = INVALID_HANDLE_VALUE;
    ULONGLONG BytesPerSector = 0, SectorsPerCluster = 0, BytesPerCluster = 0, TotalClusters = 0;
    ULONGLONG DataAreaOffset = 0;
    ULONGLONG FatOffset = 0;
    ExtentVolumeState Extents;  // MFT zone 0..0, fragment totals, LowestLcn

    OrvAlloc::HeapHandle ExtentBuffer = 0;
    BYTE* ExtentPointer = nullptr;  // the extent buffer stays locked while the volume is set up
    std::size_t ExtentBufferSize = 0;
    OrvAlloc::HeapHandle TransferBuffer = 0;
    OrvAlloc::HeapHandle ClusterBuffer = 0;

    // The root folder as it was loaded, kept unchanged for look-ups by slot after a search
    // compacted (or a stop left) the walk's copy.
    OrvAlloc::HeapHandle RootCopy = 0;
    std::size_t RootCopySize = 0;

    // Table access. A few pages of the table are kept from one chain to the next (the table does
    // not change while the volume is set up).
    struct TablePage {
        ULONGLONG page = ~0ULL;
        std::vector<BYTE> bytes;
    };
    std::vector<TablePage> TablePages;
    std::size_t NextPageSlot = 0;
    // What a search could not read: table pages (by number) and folders (by first cluster).
    std::set<ULONGLONG> UnreadablePages, UnreadableFolders;
    // Folders (by first cluster) the search walked but could not name or check in full: those
    // with files listed with the folder unknown for a path too long, and live ones whose ".."
    // names another folder than their parent. And folders too deep for the walk's levels.
    std::set<ULONGLONG> LongPathFolders, DamagedParentFolders, TooDeepFolders;

    // The walk.
    FatWalkState Walk;
    LONG DeletedFolderDepth = -1;
    // The first LCN of every folder a search's walks went into: none is walked twice, so that
    // folders linked from several places cannot multiply the walk.
    std::unordered_set<ULONGLONG> WalkedFolders;
    // The key of level 0's folder: the root, or the first LCN of a lost folder walked on its own.
    DWORD WalkRootKey = kRootFolderKey;
    // The record flags of the files the walk lists (the unknown-folder flag for a lost folder).
    DWORD WalkRecordFlags = 0;
    // When set, every cluster the walk reads as a deleted folder's is added (its first LCN among
    // them): the lost-folder scan walks none of them again.
    std::unordered_set<ULONGLONG>* ReachedFolders = nullptr;
    // With the scan: the deleted folders walked whose entries ended inside a long name (its
    // pieces, FatSubs::OpenNameAtEnd), by their path and the flags of their files' records. A
    // stray cluster that provably goes on with one of those names is listed in that folder.
    struct OpenFolderEnd {
        std::u16string folder;
        std::vector<BYTE> pieces;
        DWORD recordFlags = 0;
    };
    std::vector<OpenFolderEnd> OpenFolderEnds;
};
