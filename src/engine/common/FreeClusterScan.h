// Reading the free clusters of a volume for those that hold folder entries, shared by the
// engines' lost-folder scans: each engine says which clusters are free and what it looks for in
// one; this module reads them in the way that costs least on the volume at hand.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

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
// other is tried again once the time spent since its last try is many times what a try costs
// (the page cache may have warmed or cooled since, and what the clusters hold changes over the
// volume: where free clusters are mostly a deleted folder's, every first sector asks for the rest
// of its cluster and whole runs cost less): sixteen times while first sectors are cheaper, so
// such tries cost a sixteenth at most, four times while whole runs are, so a stretch of folder
// clusters does not keep first sectors out long after it ends.
class CostChoice {
public:
    enum Way { FirstSectors = 0, Whole = 1 };
    // The way to read the next `clusters`.
    Way Next(ULONGLONG clusters) const;
    void Took(Way way, double seconds, ULONGLONG clusters);

private:
    // A way's cost is the least of its last few batches: a batch can only take longer than its
    // reads need (the system gave the processor to someone else), never less, and one batch held
    // up must not keep the faster way out.
    static constexpr unsigned kKept = 4;
    struct Samples {
        double perCluster[kKept] = {-1, -1, -1, -1};  // seconds; below 0 while not measured
        unsigned next = 0;
    };
    double Cost(Way way) const;
    Way Cheaper() const { return Cost(Whole) < Cost(FirstSectors) ? Whole : FirstSectors; }

    static constexpr double kTryBudget = 16, kBackBudget = 4;
    static constexpr unsigned kFirstTries = 2;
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

// Reads batches of free clusters, told one by one in rising order, and hands each to the
// examiner. Where clusters are larger than a sector it may read only each cluster's first
// sector, and the rest of the cluster only when the examiner says that sector may begin entries.
class Reader {
public:
    Reader(const Geometry& g, Examiner& examiner, Reading how, ReadCounts& counts);
    // False when there was no memory for the reads.
    bool Ready() const { return aligned_ != nullptr; }

    // Cluster `cluster` is free: it joins the batch in hand, which is read when it is full. A
    // batch may hold several runs: read by first sectors they are read (and announced to the
    // device) together, read whole each run is one read.
    void Free(ULONGLONG cluster) {
        pending_.push_back(cluster);
        if (pending_.size() == batchClusters_) Flush();
    }
    // Reads the batch in hand (call it at the end). What cannot be read is passed over: what it
    // held stays unknown, and the rest of the volume is still scanned.
    void Flush();

private:
    bool Read(ULONGLONG startSector, ULONGLONG sectors, BYTE* into);
    void ReadFirstSector(ULONGLONG cluster);

    Geometry g_;
    Examiner& examiner_;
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

}  // namespace FreeClusterScan
