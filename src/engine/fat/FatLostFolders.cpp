#include "engine/fat/FatLostFolders.h"

#include <algorithm>
#include <memory>
#include <new>
#include <unordered_set>

#include "engine/common/DasdRead.h"
#include "engine/fat/FatSubs.h"
#include "platform/fs/fat_format.h"

namespace FatLostFolders {
namespace {

constexpr std::size_t kTableChunkBytes = 1u << 20;
constexpr std::size_t kDataBatchBytes = 4u << 20;

// Reads runs of free clusters a batch at a time and keeps those that open a folder.
class FreeClusterReader {
public:
    FreeClusterReader(FatVolumeData& v, std::vector<Found>& found) : v_(v), found_(found) {
        batchClusters_ = std::max<ULONGLONG>(1, kDataBatchBytes / v.BytesPerCluster);
        buffer_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(batchClusters_ * v.BytesPerCluster + v.BytesPerSector)]);
        if (buffer_ != nullptr) aligned_ = OrvAlloc::AlignUp(buffer_.get(), v.BytesPerSector);
    }
    bool Ready() const { return aligned_ != nullptr; }

    // Cluster `lcn` is free: it joins the run in hand, which is read when it is full.
    void Free(ULONGLONG lcn) {
        if (runLength_ > 0 && runStart_ + runLength_ != lcn) Flush();
        if (runLength_ == 0) runStart_ = lcn;
        if (++runLength_ == batchClusters_) Flush();
    }

    // Reads the run in hand. A run that cannot be read is passed over: what it held stays
    // unknown, and the rest of the volume is still scanned.
    void Flush() {
        if (runLength_ == 0) return;
        const ULONGLONG start = runStart_, count = runLength_;
        runLength_ = 0;
        if (!DasdRead::DasdReadCluster(v_.VolumeHandle, start, count, aligned_, v_.BytesPerSector, v_.BytesPerCluster)) return;
        for (ULONGLONG i = 0; i < count && found_.size() < kMaxFound; ++i) {
            const BYTE* cluster = aligned_ + static_cast<std::size_t>(i * v_.BytesPerCluster);
            if (fat::IsDotEntry(cluster)) {
                if (!FatSubs::IsFolderStart(v_, start + i, cluster)) continue;
                const ULONGLONG parent = FatSubs::FirstLcn(v_, cluster + fat::kDirEntrySize);
                found_.push_back({start + i, parent < v_.TotalClusters ? parent : kNoCluster, false});
            } else if (FatSubs::HoldsStrayEntries(v_, cluster)) {
                found_.push_back({start + i, kNoCluster, true});
            }
        }
    }

private:
    FatVolumeData& v_;
    std::vector<Found>& found_;
    ULONGLONG batchClusters_ = 1;
    std::unique_ptr<BYTE[]> buffer_;
    BYTE* aligned_ = nullptr;
    ULONGLONG runStart_ = 0, runLength_ = 0;
};

}  // namespace

Scan FindFolderClusters(FatVolumeData& v, std::vector<Found>& found, const std::function<void(DWORD)>& progress,
                        const std::function<bool()>& stop) {
    found.clear();
    if ((v.FsType != FS_FAT && v.FsType != FS_FAT32) || v.BytesPerSector == 0 || v.BytesPerCluster == 0 || v.TotalClusters == 0) {
        return Scan::Done;
    }
    const fat::Kind kind = FatSubs::Kind(v);
    const std::size_t width = fat::TableEntryWidth(kind);
    const ULONGLONG entries = v.TotalClusters + fat::kFirstDataCluster;  // clusters 0 and 1 are reserved
    const ULONGLONG tableSectors = (entries * width + v.BytesPerSector - 1) / v.BytesPerSector;
    const ULONGLONG chunkSectors = std::max<ULONGLONG>(1, kTableChunkBytes / v.BytesPerSector);
    const ULONGLONG firstSector = v.FatOffset / v.BytesPerSector;
    FreeClusterReader reader(v, found);
    if (!reader.Ready()) return Scan::Failed;
    DWORD lastPercent = 0;
    for (ULONGLONG sector = 0; sector < tableSectors; sector += chunkSectors) {
        if (stop()) return Scan::Stopped;
        const ULONGLONG sectors = std::min(chunkSectors, tableSectors - sector);
        OrvAlloc::OwnedBlock block(DasdRead::DasdAllocReadCluster(v.VolumeHandle, firstSector + sector, sectors, v.BytesPerSector));
        OrvAlloc::LockedBlock table(block.get());
        const ULONGLONG firstEntry = sector * v.BytesPerSector / width;
        const ULONGLONG lastEntry = std::min(entries, (sector + sectors) * v.BytesPerSector / width);
        if (!table) {
            reader.Flush();  // a table page that cannot be read: its clusters count as in use
            continue;
        }
        for (ULONGLONG cluster = std::max<ULONGLONG>(firstEntry, fat::kFirstDataCluster); cluster < lastEntry; ++cluster) {
            const BYTE* at = table.bytes() + static_cast<std::size_t>((cluster - firstEntry) * width);
            if (fat::TableEntry(kind, at, 0) == fat::kFreeCluster) {
                reader.Free(cluster - fat::kFirstDataCluster);
            } else {
                reader.Flush();
            }
        }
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
        const bool parentFound = f.parentLcn != f.lcn && starts.count(f.parentLcn) != 0;
        (parentFound ? rest : order).push_back(f.lcn);
    }
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

}  // namespace FatLostFolders
