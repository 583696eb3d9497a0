/*
 * Scans a FAT or FAT32 volume's allocation table for free clusters and keeps those that open a
 * folder or hold stray folder entries. FindFolderClusters reads the table in chunks of about
 * kTableChunkBytes and passes each free cluster's data-area index to a FreeClusterScan::Reader.
 * The reader hands the clusters it reads to FolderFinder, which appends a Found record for each to
 * the caller's vector. WalkOrder then puts folders whose parent is not among the finds ahead of
 * the rest.
 */
#include "engine/fat/FatLostFolders.h"

#include <algorithm>
#include <unordered_set>

#include "engine/common/DasdRead.h"
#include "engine/fat/FatSubs.h"
#include "platform/fs/fat_format.h"

namespace FatLostFolders {
namespace {

constexpr std::size_t kTableChunkBytes = 1u << 20;

// A free cluster that opens a folder, or holds stray folder entries, is kept.
class FolderFinder final : public FreeClusterScan::Examiner {
public:
    FolderFinder(const FatVolumeData& v, std::vector<Found>& found) : v_(v), found_(found) {}
    bool MayBegin(const BYTE* sector, std::size_t length) const override { return FatSubs::MayBeginEntries(v_, sector, length); }
    void Examine(ULONGLONG lcn, const BYTE* cluster) override {
        if (fat::IsDotEntry(cluster)) {
            if (!FatSubs::IsFolderStart(v_, lcn, cluster)) return;
            // The parent is the LCN that the ".." entry's first cluster names. A value at or past
            // TotalClusters is stored as kNoCluster.
            const ULONGLONG parent = FatSubs::FirstLcn(v_, cluster + fat::kDirEntrySize);
            found_.push_back({lcn, parent < v_.TotalClusters ? parent : kNoCluster, false});
        } else if (FatSubs::HoldsStrayEntries(v_, cluster)) {
            found_.push_back({lcn, kNoCluster, true});
        }
    }
    // Only kept records count toward kMaxFound, whether folder starts or stray clusters.
    bool Full() const override { return found_.size() >= kMaxFound; }

private:
    const FatVolumeData& v_;
    std::vector<Found>& found_;
};

}  // namespace

Scan FindFolderClusters(FatVolumeData& v, std::vector<Found>& found, const std::function<void(DWORD)>& progress,
                        const std::function<bool()>& stop, Reading how, ReadCounts* counts) {
    found.clear();
    ReadCounts ignored;
    ReadCounts& reads = counts != nullptr ? *counts : ignored;
    // Volumes that are not FAT, or that have empty geometry, end as Done with nothing found, not
    // as Failed.
    if ((v.FsType != FS_FAT && v.FsType != FS_FAT32) || v.BytesPerSector == 0 || v.BytesPerCluster == 0 || v.TotalClusters == 0) {
        return Scan::Done;
    }
    const fat::Kind kind = FatSubs::Kind(v);
    const std::size_t width = fat::TableEntryWidth(kind);
    // For example, 1000 data clusters give 1002 table entries.
    const ULONGLONG entries = v.TotalClusters + fat::kFirstDataCluster;  // clusters 0 and 1 are reserved
    // With 4-byte entries and 512-byte sectors, 1002 entries need (4008 + 511) / 512 = 8 sectors.
    const ULONGLONG tableSectors = (entries * width + v.BytesPerSector - 1) / v.BytesPerSector;
    // There are 2048 sectors per read for 512-byte sectors, and never fewer than 1, even for
    // sectors over 1 MiB.
    const ULONGLONG chunkSectors = std::max<ULONGLONG>(1, kTableChunkBytes / v.BytesPerSector);
    const ULONGLONG firstSector = v.FatOffset / v.BytesPerSector;
    FolderFinder examiner(v, found);
    // Cluster numbers count from the data area on a FAT volume's reads.
    FreeClusterScan::Reader reader({v.VolumeHandle, v.BytesPerSector, v.BytesPerCluster, 0}, examiner, how, reads);
    if (!reader.Ready()) return Scan::Failed;
    DWORD lastPercent = 0;
    for (ULONGLONG sector = 0; sector < tableSectors; sector += chunkSectors) {
        if (stop()) return Scan::Stopped;
        const ULONGLONG sectors = std::min(chunkSectors, tableSectors - sector);
        ++reads.reads;
        reads.bytes += sectors * v.BytesPerSector;
        OrvAlloc::OwnedBlock block(DasdRead::DasdAllocReadCluster(v.VolumeHandle, firstSector + sector, sectors, v.BytesPerSector));
        OrvAlloc::LockedBlock table(block.get());
        // Entries are located by byte offset divided by width. A chunk starting at sector 2048,
        // with 512-byte sectors and 4-byte entries, begins at entry 262144; the last chunk is cut
        // at `entries`.
        const ULONGLONG firstEntry = sector * v.BytesPerSector / width;
        const ULONGLONG lastEntry = std::min(entries, (sector + sectors) * v.BytesPerSector / width);
        if (!table) {
            reader.Flush();  // a table page that cannot be read: its clusters count as in use
            continue;
        }
        // Clusters 0 and 1 are skipped, and free cluster N goes to the reader as N - 2, its index
        // in the data area.
        for (ULONGLONG cluster = std::max<ULONGLONG>(firstEntry, fat::kFirstDataCluster); cluster < lastEntry; ++cluster) {
            const BYTE* at = table.bytes() + static_cast<std::size_t>((cluster - firstEntry) * width);
            if (fat::TableEntry(kind, at, 0) == fat::kFreeCluster) reader.Free(cluster - fat::kFirstDataCluster);
        }
        // Progress counts table entries gone through; it is sent only when the whole percentage
        // grows.
        const auto percent = static_cast<DWORD>(lastEntry * 100 / entries);
        if (percent > lastPercent) {
            progress(percent);
            lastPercent = percent;
        }
    }
    reader.Flush();
    return Scan::Done;
}

std::vector<ULONGLONG> WalkOrder(const std::vector<Found>& found, const std::unordered_set<ULONGLONG>& reached) {
    std::unordered_set<ULONGLONG> starts;
    for (const Found& f : found) {
        if (!f.stray) starts.insert(f.lcn);
    }
    std::vector<ULONGLONG> order, rest;
    for (const Found& f : found) {
        if (f.stray || reached.count(f.lcn) != 0) continue;
        // A folder waits only when its ".." names another found folder start; a folder naming
        // itself does not defer itself. Finds 100 (parent 50, not found) and 200 (parent 100) give
        // 100 then 200.
        const bool parentFound = f.parentLcn != f.lcn && starts.count(f.parentLcn) != 0;
        (parentFound ? rest : order).push_back(f.lcn);
    }
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

}  // namespace FatLostFolders
