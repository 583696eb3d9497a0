/*
 * Sets up and tears down the FAT engine's shared volume record. SetupFueVolumeDataStructures opens
 * the device through OpenFatVolume, refuses remote drives and volumes under the FAT12 cluster
 * count, and allocates the transfer, extent and cluster buffers. LoadFatRoot then checks the boot
 * sector against the opened file system and puts the root folder in walk level 0, with a second
 * copy in RootCopy. Every failed setup goes through ReleaseFatVolume, which unlocks and frees each
 * handle, frees the walk levels, closes the device and resets the record.
 */
#include "engine/fat/FueRtns.h"

#include <cstring>
#include <vector>

#include "engine/common/DasdRead.h"
#include "engine/common/FueComm.h"
#include "engine/fat/FatSubs.h"
#include "platform/fs/fat_format.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace FueRtns {
namespace {

// The engine serves no FAT12 volume; the volume's cluster count as the operating system gives it
// must reach this.
constexpr ULONGLONG kFat12Clusters = 4087;

// The handle is overwritten even on failure; a zero handle means the allocation failed.
bool Allocate(OrvAlloc::HeapHandle& handle, std::size_t size) {
    handle = OrvAlloc::Heap().Allocate(OrvAlloc::GHND, size);
    return handle != 0;
}

// After each nonzero level block is freed, the whole walk state is reset, so a later call finds no
// stale handle to free twice.
void FreeLevels(FatVolumeData& v) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    for (int level = 0; level < kMaxLevels; ++level) {
        if (v.Walk.LevelMemory[level] != 0) heap.Free(v.Walk.LevelMemory[level]);
    }
    v.Walk = FatWalkState{};
}

}  // namespace

FatVolumeData& VolumeData() {
    // Created on first call and never deleted here; every caller gets the same record.
    static auto* data = new FatVolumeData;
    return *data;
}

void ReleaseFatVolume(FatVolumeData& v) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    // The extent buffer stays locked from setup onward, so it is unlocked before being freed.
    if (v.ExtentBuffer != 0 && v.ExtentPointer != nullptr) heap.Unlock(v.ExtentBuffer);
    for (OrvAlloc::HeapHandle h : {v.ExtentBuffer, v.TransferBuffer, v.ClusterBuffer, v.RootCopy}) {
        if (h != 0) heap.Free(h);
    }
    FreeLevels(v);
    if (v.VolumeHandle != INVALID_HANDLE_VALUE) {
        DasdRead::ForgetVolume(v.VolumeHandle);
        CloseHandle(v.VolumeHandle);
    }
    // The reset empties DevicePath, so a following setup does not release the record a second
    // time.
    v = FatVolumeData{};
}

BOOL OpenFatVolume(FatVolumeData& v) {
    v.VolumeHandle = INVALID_HANDLE_VALUE;
    DWORD fsType = FS_NONE;
    if (!FsSubs::GetVolumeFileSystem(v.DevicePath, &fsType, nullptr) || (fsType != FS_FAT && fsType != FS_FAT32)) {
        return FALSE;
    }
    v.FsType = v.Extents.FsType = fsType;
    DWORD spc = 0, bps = 0;
    ULONGLONG free = 0, total = 0;
    if (!DasdRead::OpenVolumeDevice(v.DevicePath, &v.VolumeHandle, &spc, &bps, &free, &total)) return FALSE;
    // Both values multiply into the cluster size and divide byte offsets into sectors, so zero is
    // refused.
    if (spc == 0 || bps == 0) return FALSE;
    v.SectorsPerCluster = spc;
    v.BytesPerSector = bps;
    // For example, 8 sectors per cluster of 512 bytes each gives 4096.
    v.BytesPerCluster = static_cast<ULONGLONG>(spc) * bps;
    v.TotalClusters = total;
    v.Extents.MftZoneStart = v.Extents.MftZoneEnd = 0;
    v.Extents.ListFragmented = 0;
    v.Extents.FragmentTotal = 0;
    return TRUE;
}

BOOL LoadFatRoot(FatVolumeData& v) {
    if (v.BytesPerSector == 0) return FALSE;
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    OrvAlloc::OwnedBlock bootBlock(DasdRead::DasdAllocReadCluster(v.VolumeHandle, 0, 1, v.BytesPerSector));
    OrvAlloc::LockedBlock boot(bootBlock.get());
    if (!boot) return FALSE;
    // The layout as the platform's FAT service reads it, from the same parser: it must be the
    // one the volume was opened with.
    const auto layout = fat::ParseBootSector(boot.bytes(), nullptr);
    // Besides a parse failure, this refuses a sector size other than the opened one, and a FAT32
    // layout on a volume opened as FAT16 or the reverse.
    if (!layout || layout->bytesPerSector != v.BytesPerSector || (v.FsType != FS_FAT && v.FsType != FS_FAT32) ||
        (layout->kind == fat::Kind::Fat32) != (v.FsType == FS_FAT32)) {
        return FALSE;
    }
    v.DataAreaOffset = layout->dataOffset;
    v.FatOffset = layout->fatOffset;
    const auto sector = static_cast<std::size_t>(v.BytesPerSector);
    DasdRead::SetVolumeInUse(v.VolumeHandle, v.FsType, v.DataAreaOffset);

    FreeLevels(v);
    FatWalkState& w = v.Walk;
    w.FirstVisit = 1;
    if (v.FsType == FS_FAT) {
        const ULONGLONG rootSectors = layout->rootSectors;
        if (rootSectors == 0) return FALSE;
        w.LevelMemory[0] = DasdRead::DasdAllocReadCluster(v.VolumeHandle, layout->rootOffset / v.BytesPerSector, rootSectors,
                                                          v.BytesPerSector);
        if (w.LevelMemory[0] == 0) return FALSE;
        // The size counts one sector more than the root holds: 32 root sectors of 512 bytes give
        // 16896.
        w.LevelSize[0] = static_cast<std::size_t>((rootSectors + 1) * sector);
        w.LevelStartLcn[0] = kNoCluster;
    } else {
        const auto chain = FatSubs::GetRetrievalExtents(v, std::u16string(v.DevicePath) + u"\\");
        if (!chain || chain->runs == 0) return FALSE;
        const auto runs = FatSubs::ListRuns(v);
        if (runs.empty()) return FALSE;
        // The root's chain clusters plus one sector: 3 clusters of 4096 bytes with 512-byte
        // sectors give 12800.
        const std::size_t size = static_cast<std::size_t>(chain->clusters * v.BytesPerCluster + v.BytesPerSector);
        if (!Allocate(w.LevelMemory[0], size)) return FALSE;
        w.LevelSize[0] = size;
        OrvAlloc::LockedBlock level(w.LevelMemory[0]);
        if (!level) return FALSE;
        // Sectors of the root that cannot be read read as zeros: its entries end there.
        bool gapsMet = false;
        if (!FatSubs::ReadRunsSalvaging(v, runs, level.bytes(), gapsMet)) return FALSE;
        // The folder is noted by its first cluster, the same value stored as the level's start.
        if (gapsMet) v.UnreadableFolders.insert(runs.front().lcn);
        w.LevelStartLcn[0] = runs.front().lcn;
    }
    if (v.DriveLetter != 0) {
        FormatW(w.PathComponent[0], MAX_PATH, u"%c:\\", v.DriveLetter);
    } else {
        FormatW(w.PathComponent[0], MAX_PATH, u"%s\\", v.DevicePath);
    }
    // An unchanged copy of the root for look-ups by slot, whatever the walk does to its own.
    if (v.RootCopy != 0) heap.Free(v.RootCopy);
    v.RootCopy = heap.Allocate(OrvAlloc::GHND, w.LevelSize[0]);
    OrvAlloc::LockedBlock level(w.LevelMemory[0]);
    OrvAlloc::LockedBlock copy(v.RootCopy);
    if (!level || !copy) return FALSE;
    std::memcpy(copy.get(), level.get(), w.LevelSize[0]);
    v.RootCopySize = w.LevelSize[0];
    return TRUE;
}

BOOL SetupFueVolumeDataStructures(LPCWSTR volumeName, FatVolumeData& v, BOOL force) {
    // Every refusal leaves the record released: a later request must not run on the volume set
    // up before.
    if (volumeName == nullptr || *volumeName == 0) {
        ReleaseFatVolume(v);
        return FALSE;
    }
    // Device paths are compared without regard to case.
    const bool same = v.DevicePath[0] != 0 && lstrcmpiW(volumeName, v.DevicePath) == 0;
    if (!(same && !force)) {
        std::u16string root = volumeName;
        // back() is safe here because an empty name was refused above.
        if (root.back() != u'\\') root += u'\\';
        if (v.DevicePath[0] != 0) ReleaseFatVolume(v);
        // A remote drive is refused after the old record is released, so nothing stays open.
        if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return FALSE;
        bool ok = VolumePaths::DevicePathFor(volumeName, v.DriveLetter, v.DevicePath) && OpenFatVolume(v) &&
                  v.TotalClusters >= kFat12Clusters;
        // One sector plus at least 64 KiB: with 4096-byte clusters and 512-byte sectors, 66048
        // bytes.
        ok = ok && Allocate(v.TransferBuffer, static_cast<std::size_t>(v.BytesPerSector + std::max<ULONGLONG>(65536, v.BytesPerCluster))) &&
             Allocate(v.ExtentBuffer, kExtentBufferSize);
        if (ok) {
            v.ExtentBufferSize = kExtentBufferSize;
            // This lock is held until ReleaseFatVolume unlocks it.
            v.ExtentPointer = static_cast<BYTE*>(OrvAlloc::Heap().Lock(v.ExtentBuffer));
            ok = v.ExtentPointer != nullptr &&
                 Allocate(v.ClusterBuffer, static_cast<std::size_t>(v.BytesPerCluster + v.BytesPerSector));
        }
        if (!ok) {
            ReleaseFatVolume(v);
            return FALSE;
        }
    }
    // Only an empty level 0 triggers a load, as after a fresh open; an unforced call on the same
    // volume otherwise keeps the walk where it was.
    if (v.Walk.LevelMemory[0] == 0) {
        if (!LoadFatRoot(v)) {
            ReleaseFatVolume(v);
            return FALSE;
        }
        // A newly loaded root restarts the walk at its first entry.
        v.Walk.EntryIndex = 0;
    }
    FueComm::ReportStatus("FueRtns::SetupFueVolumeDataStructures", -1, -1, nullptr);
    return TRUE;
}

}  // namespace FueRtns
