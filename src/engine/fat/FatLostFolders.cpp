#include "engine/fat/FatLostFolders.h"

#include <algorithm>
#include <chrono>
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

// Which of two ways of reading free clusters costs less per cluster on this volume, measured as
// the scan goes. In the page cache a read of each first sector on its own is several times faster
// than reading whole clusters; on a disk every read waits for the device, and reading through
// whole runs can be faster. Both are timed on the scan's own batches, the cheaper is used, and the
// other is tried again once the time spent since its last try is many times what a try costs (the
// page cache may have warmed or cooled since), so a wrong way costs a few percent at most.
class CostChoice {
public:
    enum Way { FirstSectors = 0, Whole = 1 };

    // The way to read the next `clusters`.
    Way Next(ULONGLONG clusters) const {
        if (Cost(FirstSectors) < 0) return FirstSectors;
        if (Cost(Whole) < 0) return Whole;
        const Way cheaper = Cheaper(), other = cheaper == Whole ? FirstSectors : Whole;
        return spentSinceTry_ >= kTryBudget * Cost(other) * static_cast<double>(clusters) ? other : cheaper;
    }

    void Took(Way way, double seconds, ULONGLONG clusters) {
        if (clusters == 0) return;
        const bool triedOther = Cost(FirstSectors) >= 0 && Cost(Whole) >= 0 && way != Cheaper();
        Samples& samples = samples_[way];
        samples.perCluster[samples.next++ % kKept] = seconds / static_cast<double>(clusters);
        spentSinceTry_ = triedOther ? 0 : spentSinceTry_ + seconds;
    }

private:
    // A way's cost is the least of its last few batches: a batch can only take longer than its
    // reads need (the system gave the processor to someone else), never less, and one batch held
    // up must not keep the faster way out.
    static constexpr unsigned kKept = 4;
    struct Samples {
        double perCluster[kKept] = {-1, -1, -1, -1};  // seconds; below 0 while not measured
        unsigned next = 0;
    };
    double Cost(Way way) const {
        double least = -1;
        for (const double sample : samples_[way].perCluster) {
            if (sample >= 0 && (least < 0 || sample < least)) least = sample;
        }
        return least;
    }
    Way Cheaper() const { return Cost(Whole) < Cost(FirstSectors) ? Whole : FirstSectors; }

    static constexpr double kTryBudget = 20;
    Samples samples_[2];
    double spentSinceTry_ = 0;
};

// Whether to tell the device, before reading a batch's first sectors one by one, that they all
// come next. From the page cache each read takes a microsecond and the hint only adds to it; from
// a device each read waits tens of microseconds or more, and with the hint the device serves the
// whole batch's reads at once instead of one after another (many times faster on a disk image or
// an SSD). Which of the two holds is seen from the time a batch took without the hint, measured
// again every so often.
class AdviceChoice {
public:
    bool Advise() { return slow_ && ++advisedBatches_ % kRecheckEvery != 0; }
    void Took(bool advised, double seconds, ULONGLONG clusters) {
        if (!advised && clusters > 0) slow_ = seconds / static_cast<double>(clusters) > kSlowRead;
    }

private:
    static constexpr double kSlowRead = 20e-6;  // seconds per cluster: not the page cache
    static constexpr unsigned kRecheckEvery = 32;
    bool slow_ = false;
    unsigned advisedBatches_ = 0;
};

// Reads batches of free clusters and keeps those that open a folder or hold stray entries. Where
// clusters are larger than a sector it may read only each cluster's first sector, and the rest of
// the cluster only when that sector can begin entries: most free clusters are zeros or file data
// and fail at their first slot.
class FreeClusterReader {
public:
    FreeClusterReader(FatVolumeData& v, std::vector<Found>& found, Reading how, ReadCounts& counts)
        : v_(v), found_(found), counts_(counts), how_(how) {
        sectorsPerCluster_ = v.BytesPerCluster / v.BytesPerSector;
        const bool possible = sectorsPerCluster_ > 1 && v.BytesPerCluster % v.BytesPerSector == 0;
        if (!possible) how_ = Reading::WholeClusters;
        batchClusters_ = std::max<ULONGLONG>(1, kDataBatchBytes / v.BytesPerCluster);
        buffer_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(batchClusters_ * v.BytesPerCluster + v.BytesPerSector)]);
        if (buffer_ != nullptr) aligned_ = OrvAlloc::AlignUp(buffer_.get(), v.BytesPerSector);
        pending_.reserve(static_cast<std::size_t>(batchClusters_));
    }
    bool Ready() const { return aligned_ != nullptr; }

    // Cluster `lcn` is free: it joins the batch in hand, which is read when it is full. A batch
    // may hold several runs: read by first sectors they are read (and announced to the device)
    // together, read whole each run is one read.
    void Free(ULONGLONG lcn) {
        pending_.push_back(lcn);
        if (pending_.size() == batchClusters_) Flush();
    }

    // Reads the batch in hand. What cannot be read is passed over: what it held stays unknown,
    // and the rest of the volume is still scanned.
    void Flush() {
        if (pending_.empty()) return;
        const auto count = static_cast<ULONGLONG>(pending_.size());
        const auto way = how_ == Reading::Measured ? choice_.Next(count)
                         : how_ == Reading::FirstSectors ? CostChoice::FirstSectors
                                                          : CostChoice::Whole;
        const auto began = std::chrono::steady_clock::now();
        const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
        if (way == CostChoice::FirstSectors) {
            const bool advised = advice_.Advise();
            if (advised) {
                for (const ULONGLONG lcn : pending_) DasdRead::DasdWillRead(v_.VolumeHandle, lcn * sectorsPerCluster_, 1, v_.BytesPerSector);
            }
            for (std::size_t i = 0; i < pending_.size() && found_.size() < kMaxFound; ++i) ReadFirstSector(pending_[i]);
            advice_.Took(advised, seconds(), count);
        } else {
            for (std::size_t i = 0, run = 0; i < pending_.size() && found_.size() < kMaxFound; i += run) {
                for (run = 1; i + run < pending_.size() && pending_[i + run] == pending_[i] + run;) ++run;
                if (!Read(pending_[i], run, v_.BytesPerCluster, aligned_)) continue;
                for (std::size_t k = 0; k < run && found_.size() < kMaxFound; ++k) {
                    Examine(pending_[i] + k, aligned_ + static_cast<std::size_t>(k * v_.BytesPerCluster));
                }
            }
        }
        if (how_ == Reading::Measured) choice_.Took(way, seconds(), count);
        pending_.clear();
    }

private:
    bool Read(ULONGLONG startUnit, ULONGLONG units, ULONGLONG unitSize, BYTE* into) {
        ++counts_.reads;
        counts_.bytes += units * unitSize;
        return DasdRead::DasdReadCluster(v_.VolumeHandle, startUnit, units, into, v_.BytesPerSector, unitSize) != FALSE;
    }

    void ReadFirstSector(ULONGLONG lcn) {
        const ULONGLONG sector = v_.BytesPerSector, first = lcn * sectorsPerCluster_;
        if (!Read(first, 1, sector, aligned_)) return;
        if (!FatSubs::MayBeginEntries(v_, aligned_, static_cast<std::size_t>(sector))) return;
        if (!Read(first + 1, sectorsPerCluster_ - 1, sector, aligned_ + sector)) return;
        Examine(lcn, aligned_);
    }

    void Examine(ULONGLONG lcn, const BYTE* cluster) {
        if (fat::IsDotEntry(cluster)) {
            if (!FatSubs::IsFolderStart(v_, lcn, cluster)) return;
            const ULONGLONG parent = FatSubs::FirstLcn(v_, cluster + fat::kDirEntrySize);
            found_.push_back({lcn, parent < v_.TotalClusters ? parent : kNoCluster, false});
        } else if (FatSubs::HoldsStrayEntries(v_, cluster)) {
            found_.push_back({lcn, kNoCluster, true});
        }
    }

    FatVolumeData& v_;
    std::vector<Found>& found_;
    ReadCounts& counts_;
    Reading how_;
    CostChoice choice_;
    AdviceChoice advice_;
    ULONGLONG sectorsPerCluster_ = 1;
    ULONGLONG batchClusters_ = 1;
    std::unique_ptr<BYTE[]> buffer_;
    BYTE* aligned_ = nullptr;
    std::vector<ULONGLONG> pending_;  // free clusters not read yet, in cluster order
};

}  // namespace

Scan FindFolderClusters(FatVolumeData& v, std::vector<Found>& found, const std::function<void(DWORD)>& progress,
                        const std::function<bool()>& stop, Reading how, ReadCounts* counts) {
    found.clear();
    ReadCounts ignored;
    ReadCounts& reads = counts != nullptr ? *counts : ignored;
    if ((v.FsType != FS_FAT && v.FsType != FS_FAT32) || v.BytesPerSector == 0 || v.BytesPerCluster == 0 || v.TotalClusters == 0) {
        return Scan::Done;
    }
    const fat::Kind kind = FatSubs::Kind(v);
    const std::size_t width = fat::TableEntryWidth(kind);
    const ULONGLONG entries = v.TotalClusters + fat::kFirstDataCluster;  // clusters 0 and 1 are reserved
    const ULONGLONG tableSectors = (entries * width + v.BytesPerSector - 1) / v.BytesPerSector;
    const ULONGLONG chunkSectors = std::max<ULONGLONG>(1, kTableChunkBytes / v.BytesPerSector);
    const ULONGLONG firstSector = v.FatOffset / v.BytesPerSector;
    FreeClusterReader reader(v, found, how, reads);
    if (!reader.Ready()) return Scan::Failed;
    DWORD lastPercent = 0;
    for (ULONGLONG sector = 0; sector < tableSectors; sector += chunkSectors) {
        if (stop()) return Scan::Stopped;
        const ULONGLONG sectors = std::min(chunkSectors, tableSectors - sector);
        ++reads.reads;
        reads.bytes += sectors * v.BytesPerSector;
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
            if (fat::TableEntry(kind, at, 0) == fat::kFreeCluster) reader.Free(cluster - fat::kFirstDataCluster);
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
