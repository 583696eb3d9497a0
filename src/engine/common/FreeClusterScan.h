// Reading the free clusters of a volume for those that hold folder entries, shared by the
// engines' lost-folder scans: each engine says which clusters are free and what it looks for in
// one; this module reads them in the way that costs least on the volume at hand.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/win/wintypes.h"

namespace FreeClusterScan {

// The reads a scan made and the bytes they asked for.
struct ReadCounts {
    ULONGLONG reads = 0;
    ULONGLONG bytes = 0;
};

// How the free clusters are read: each one's first sector, and the rest of a cluster only when
// that sector can begin entries; or whole runs of clusters; or (Measured) whichever of the two
// has cost less per cluster so far on this volume, timed as the scan goes (reading each first
// sector on its own is several times faster in the page cache, but on a disk every read waits for
// the device and whole runs can be faster). The results are the same whichever way.
enum class Reading { Measured, FirstSectors, WholeClusters };

// Where the clusters lie for DasdRead::DasdReadCluster on `volume`: cluster number 0 of the scan
// (the first of the data area or heap) begins at sector `firstSector`, in units of the device's
// `bytesPerSector`. A cluster is a whole number of sectors.
struct Geometry {
    HANDLE volume = INVALID_HANDLE_VALUE;
    ULONGLONG bytesPerSector = 0;
    ULONGLONG bytesPerCluster = 0;
    ULONGLONG firstSector = 0;
};

// What an engine looks for in a free cluster.
class Examiner {
public:
    virtual ~Examiner() = default;
    // Whether a cluster whose first sector is `sector` may hold what is looked for; the rest of
    // it is read only then. Most free clusters are zeros or file data and fail here.
    virtual bool MayBegin(const BYTE* sector, std::size_t length) const = 0;
    // A whole free cluster (its number counted from 0, as the scan was given it).
    virtual void Examine(ULONGLONG cluster, const BYTE* bytes) = 0;
    // Whether the scan has collected all it may keep: the clusters left are passed over.
    virtual bool Full() const = 0;
};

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
    Way Next(ULONGLONG clusters) const;
    void Took(Way way, double seconds, ULONGLONG clusters);

private:
    Way Cheaper() const { return cost_[Whole] < cost_[FirstSectors] ? Whole : FirstSectors; }

    static constexpr double kTryBudget = 20;
    double cost_[2] = {-1, -1};  // seconds per cluster; below 0 while not measured
    double spentSinceTry_ = 0;
};

// Reads runs of free clusters, told one by one in rising order, and hands each to the examiner.
// Where clusters are larger than a sector it may read only each cluster's first sector, and the
// rest of the cluster only when the examiner says that sector may begin entries.
class Reader {
public:
    Reader(const Geometry& g, Examiner& examiner, Reading how, ReadCounts& counts);
    // False when there was no memory for the reads.
    bool Ready() const { return aligned_ != nullptr; }

    // Cluster `cluster` is free: it joins the run in hand, which is read when it is full.
    void Free(ULONGLONG cluster) {
        if (runLength_ > 0 && runStart_ + runLength_ != cluster) Flush();
        if (runLength_ == 0) runStart_ = cluster;
        if (++runLength_ == batchClusters_) Flush();
    }
    // Reads the run in hand (call it at a cluster in use, and at the end). What cannot be read is
    // passed over: what it held stays unknown, and the rest of the volume is still scanned.
    void Flush();

private:
    bool Read(ULONGLONG startSector, ULONGLONG sectors, BYTE* into);
    void ReadFirstSector(ULONGLONG cluster);

    Geometry g_;
    Examiner& examiner_;
    ReadCounts& counts_;
    Reading how_;
    CostChoice choice_;
    ULONGLONG sectorsPerCluster_ = 1;
    ULONGLONG batchClusters_ = 1;
    std::unique_ptr<BYTE[]> buffer_;
    BYTE* aligned_ = nullptr;
    ULONGLONG runStart_ = 0, runLength_ = 0;
};

}  // namespace FreeClusterScan
