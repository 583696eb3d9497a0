/*
 * Sets up and releases the single ExFatVolumeData record that the exFAT engine reads through.
 * SetupExfVolumeDataStructures first releases any earlier volume, then opens the device and takes
 * these steps in order. It reads the layout (ReadLayout tries the main boot region at the sector
 * size its boot sector names, otherwise the backup region at each allowed size). It then finds the
 * bitmap's clusters from the root folder's bitmap entry (FindBitmap) and reads the bitmap. Any
 * failure releases the record again, and Ready is set only after every step succeeds.
 */
#include "engine/exfat/ExfRtns.h"

#include <string>
#include <vector>

#include "engine/common/DasdRead.h"
#include "engine/common/FsSubs.h"
#include "engine/common/FueComm.h"
#include "engine/exfat/ExFatSubs.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace ExfRtns {
namespace {

// The boot region at `sector` of `shift`-sized sectors, read whole and checked with its
// checksum; the backup must name the sector size it was found at.
std::optional<exfat::BootLayout> ReadRegion(ExFatVolumeData& v, std::uint64_t firstSector, BYTE shift, bool backup) {
    // A shift of 9 means 512-byte sectors. The region is then kBootRegionSectors << 9 bytes at
    // byte firstSector << 9, and both values must be whole device sectors for the read.
    const std::size_t bytes = exfat::kBootRegionSectors << shift;
    const std::uint64_t offset = firstSector << shift;
    if (bytes % v.BytesPerSector != 0 || offset % v.BytesPerSector != 0) return std::nullopt;
    std::vector<BYTE> region(bytes + v.BytesPerSector);
    if (!ExFatSubs::ReadBytes(v, offset, bytes, region.data())) return std::nullopt;
    auto layout = exfat::ParseBootRegion(region.data(), bytes, nullptr);
    // A region whose stated shift differs from the one it was read at is refused, so the backup is
    // taken only at the sector size it names.
    if (!layout || layout->bytesPerSectorShift != shift) return std::nullopt;
    layout->fromBackup = backup;
    return layout;
}

std::optional<exfat::BootLayout> ReadLayout(ExFatVolumeData& v) {
    // At least 512 bytes are read, so the boot sector can be parsed even when device sectors are
    // smaller.
    std::vector<BYTE> boot(std::max<std::size_t>(512, v.BytesPerSector) + v.BytesPerSector);
    if (ExFatSubs::ReadBytes(v, 0, std::max<std::size_t>(512, v.BytesPerSector), boot.data())) {
        if (const auto sector = exfat::ParseBootSector(boot.data(), nullptr)) {
            if (auto main = ReadRegion(v, 0, sector->bytesPerSectorShift, false)) return main;
        }
    }
    // This is the fallback when the main region cannot be read or fails its check. Shifts are
    // tried from smallest to largest, and the first backup that passes wins.
    for (BYTE shift = exfat::kMinBytesPerSectorShift; shift <= exfat::kMaxBytesPerSectorShift; ++shift) {
        if (auto backup = ReadRegion(v, exfat::kBackupRegionSector, shift, true)) return backup;
    }
    return std::nullopt;
}

// The allocation bitmap of the table in use, from the root's bitmap entry.
bool FindBitmap(ExFatVolumeData& v) {
    const auto rootRuns = ExFatSubs::FolderClusters(v, v.Layout.rootCluster, ExFatSubs::FolderRead::Chain, 0);
    std::vector<BYTE> root;
    bool gaps = false;
    if (rootRuns.empty() || !ExFatSubs::ReadFolder(v, rootRuns, root, gaps)) return false;
    // With two FATs and the active-FAT flag set, the bitmap entry with flag bit 0 set is the one
    // taken; otherwise the entry with that bit clear is taken.
    const bool second = v.Layout.numberOfFats == 2 && (v.Layout.volumeFlags & exfat::kVolumeFlagActiveFat) != 0;
    for (std::size_t at = 0; at + exfat::kEntrySize <= root.size(); at += exfat::kEntrySize) {
        const BYTE* e = root.data() + at;
        if (e[exfat::kEntryType] == exfat::kTypeEndOfFolder) break;
        if (e[exfat::kEntryType] != exfat::kTypeBitmap || ((e[exfat::kBitmapFlags] & 1) != 0) != second) continue;
        const std::uint64_t length = LoadLE<std::uint64_t>(e + exfat::kSystemDataLength);
        // This rounds up: a length of 100000 bytes with 4096-byte clusters gives 25 clusters.
        const std::uint64_t clusters = (length + v.Layout.BytesPerCluster() - 1) / v.Layout.BytesPerCluster();
        // A bitmap shorter than one bit per cluster is refused. For example, 1000 clusters need
        // (1000 + 7) / 8 = 125 bytes.
        if (length < (std::uint64_t{v.Layout.clusterCount} + 7) / 8) return false;
        std::vector<exfat::Extent> runs;
        std::uint32_t cluster = LoadLE<DWORD>(e + exfat::kSystemFirstCluster);
        // The loop follows the table chain and merges consecutive cluster numbers into one run.
        // The entry after the last cluster is never read, so the chain's end mark is not required.
        for (std::uint64_t taken = 0; taken < clusters; ++taken) {
            std::uint32_t next = 0;
            if (!v.Layout.ValidCluster(cluster)) return false;
            if (!runs.empty() && runs.back().first + runs.back().clusters == cluster) {
                ++runs.back().clusters;
            } else {
                runs.push_back({cluster, 1});
            }
            if (taken + 1 < clusters && !ExFatSubs::TableEntry(v, cluster, next)) return false;
            cluster = next;
        }
        v.BitmapRuns = std::move(runs);
        return true;
    }
    return false;
}

}  // namespace

ExFatVolumeData& VolumeData() {
    // The record is allocated once and never freed, so the reference stays valid even while
    // statics are being destroyed.
    static auto* data = new ExFatVolumeData;
    return *data;
}

void ReleaseExFatVolume(ExFatVolumeData& v) {
    if (v.VolumeHandle != INVALID_HANDLE_VALUE) {
        // The handle is forgotten by DasdRead before it is closed; the record is then reset field
        // by field to its defaults.
        DasdRead::ForgetVolume(v.VolumeHandle);
        CloseHandle(v.VolumeHandle);
    }
    v = ExFatVolumeData{};
}

std::u16string VolumeRoot(const ExFatVolumeData& v) {
    // Drive letter E gives "E:\"; without a letter, the device path gets a trailing backslash.
    if (v.DriveLetter != 0) return std::u16string{v.DriveLetter, u':', u'\\'};
    return std::u16string(v.DevicePath) + u"\\";
}

BOOL SetupExfVolumeDataStructures(LPCWSTR volumeName, ExFatVolumeData& v) {
    // Releasing first means a failed setup never leaves the previous volume's data in the record.
    ReleaseExFatVolume(v);
    if (volumeName == nullptr || *volumeName == 0) return FALSE;
    std::u16string root = volumeName;
    if (root.back() != u'\\') root += u'\\';
    if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return FALSE;
    DWORD fsType = FS_NONE, spc = 0, bps = 0;
    ULONGLONG free = 0, total = 0;
    bool ok = VolumePaths::DevicePathFor(volumeName, v.DriveLetter, v.DevicePath) &&
              FsSubs::GetVolumeFileSystem(v.DevicePath, &fsType, nullptr) && fsType == FS_EXFAT &&
              DasdRead::OpenVolumeDevice(v.DevicePath, &v.VolumeHandle, &spc, &bps, &free, &total) && bps != 0;
    if (ok) {
        v.BytesPerSector = bps;
        const auto layout = ReadLayout(v);
        // The volume's sector size must be a whole multiple of the device's: 4096-byte volume
        // sectors on a 512-byte device pass, while 512 on 4096 fail.
        ok = layout.has_value() && layout->BytesPerSector() % bps == 0;
        if (ok) v.Layout = *layout;
    }
    // FindBitmap reads the root through v.Layout, so it runs only after the layout has been
    // stored.
    ok = ok && FindBitmap(v) && ExFatSubs::ReadBitmap(v);
    if (!ok) {
        ReleaseExFatVolume(v);
        return FALSE;
    }
    v.Ready = true;
    FueComm::ReportStatus("ExfRtns::SetupExfVolumeDataStructures", -1, -1, nullptr);
    return TRUE;
}

}  // namespace ExfRtns
