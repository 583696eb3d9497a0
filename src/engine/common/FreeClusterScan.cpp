/*
 * Reads candidate clusters of a volume in batches and hands each cluster's bytes to an Examiner,
 * stopping once the examiner reports Full. Reader::Flush reads the pending cluster numbers in one
 * of two ways. It either reads each cluster's first sector and reads the rest only if the
 * examiner's MayBegin accepts it, or it reads runs of consecutive clusters whole. In Measured
 * mode, CostChoice picks the way for each batch from the timings of earlier batches.
 */
#include "engine/common/FreeClusterScan.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "engine/common/DasdRead.h"
#include "engine/common/OrvAlloc.h"

namespace FreeClusterScan {
namespace {

// With 4096-byte clusters a batch holds 1024 clusters.
constexpr std::size_t kDataBatchBytes = 4u << 20;

}  // namespace

CostChoice::Way CostChoice::Next(ULONGLONG clusters) const {
    // Each way is timed twice before either is trusted: a scan's first batch also pays for
    // starting up (its buffer's first touch, the device's first seek), and a first figure too
    // high would keep that way out for a long while.
    if (samples_[FirstSectors].next < kFirstTries) return FirstSectors;
    if (samples_[Whole].next < kFirstTries) return Whole;
    // First sectors are tried again soon after whole runs won: whole runs win where free clusters
    // are mostly a deleted folder's, and such a stretch ends. Whole runs are tried again seldom.
    const Way cheaper = Cheaper(), other = cheaper == Whole ? FirstSectors : Whole;
    const double budget = cheaper == Whole ? kBackBudget : kTryBudget;
    // For example, if the other way last cost 0.0001 s per cluster and the batch has 1000
    // clusters, the other way is tried once the time spent since the last try reaches the budget
    // times 0.1 s.
    return spentSinceTry_ >= budget * Cost(other) * static_cast<double>(clusters) ? other : cheaper;
}

void CostChoice::Took(Way way, double seconds, ULONGLONG clusters) {
    if (clusters == 0) return;
    // Cheaper() is judged before this sample is stored, so only a batch run the way that was not
    // the cheaper one counts as a try and resets the spent time.
    const bool triedOther = Cost(FirstSectors) >= 0 && Cost(Whole) >= 0 && way != Cheaper();
    Samples& samples = samples_[way];
    // next keeps counting past kKept, so the kFirstTries check in Next still sees every sample
    // ever taken.
    samples.perCluster[samples.next++ % kKept] = seconds / static_cast<double>(clusters);
    spentSinceTry_ = triedOther ? 0 : spentSinceTry_ + seconds;
}

double CostChoice::Cost(Way way) const {
    double least = -1;
    for (const double sample : samples_[way].perCluster) {
        // A negative slot holds no sample yet; the result is the least sample, or -1 when there is
        // none.
        if (sample >= 0 && (least < 0 || sample < least)) least = sample;
    }
    return least;
}

Reader::Reader(const Geometry& g, Examiner& examiner, Reading how, ReadCounts& counts)
    : g_(g), examiner_(examiner), counts_(counts), how_(how) {
    // If the cluster size is not a whole number of sectors, the reader is left without a buffer.
    if (g.bytesPerSector == 0 || g.bytesPerCluster < g.bytesPerSector || g.bytesPerCluster % g.bytesPerSector != 0) return;
    sectorsPerCluster_ = g.bytesPerCluster / g.bytesPerSector;
    // A one-sector cluster is already its own first sector, so reading first sectors gains
    // nothing.
    if (sectorsPerCluster_ < 2) how_ = Reading::WholeClusters;
    batchClusters_ = std::max<ULONGLONG>(1, kDataBatchBytes / g.bytesPerCluster);
    // The extra sector of room lets AlignUp move the start to a sector boundary and still fit a
    // full batch.
    buffer_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(batchClusters_ * g.bytesPerCluster + g.bytesPerSector)]);
    if (buffer_ != nullptr) aligned_ = OrvAlloc::AlignUp(buffer_.get(), g.bytesPerSector);
    pending_.reserve(static_cast<std::size_t>(batchClusters_));
}

void Reader::Flush() {
    if (pending_.empty()) return;
    const auto count = static_cast<ULONGLONG>(pending_.size());
    const auto way = how_ == Reading::Measured        ? choice_.Next(count)
                     : how_ == Reading::FirstSectors ? CostChoice::FirstSectors
                                                      : CostChoice::Whole;
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    if (way == CostChoice::FirstSectors) {
        const bool advised = advice_.Advise();
        if (advised) {
            for (const ULONGLONG cluster : pending_) {
                DasdRead::DasdWillRead(g_.volume, g_.firstSector + cluster * sectorsPerCluster_, 1, g_.bytesPerSector);
            }
        }
        for (std::size_t i = 0; i < pending_.size() && !examiner_.Full(); ++i) ReadFirstSector(pending_[i]);
        advice_.Took(advised, seconds(), count);
    } else {
        for (std::size_t i = 0, run = 0; i < pending_.size() && !examiner_.Full(); i += run) {
            // Pending clusters 5, 6, 7 and 9 give a run of 3, then a run of 1.
            for (run = 1; i + run < pending_.size() && pending_[i + run] == pending_[i] + run;) ++run;
            // If a run fails to read, none of its clusters is examined.
            if (!Read(g_.firstSector + pending_[i] * sectorsPerCluster_, run * sectorsPerCluster_, aligned_)) continue;
            for (std::size_t k = 0; k < run && !examiner_.Full(); ++k) {
                examiner_.Examine(pending_[i] + k, aligned_ + static_cast<std::size_t>(k * g_.bytesPerCluster));
            }
        }
    }
    if (how_ == Reading::Measured) choice_.Took(way, seconds(), count);
    pending_.clear();
}

bool Reader::Read(ULONGLONG startSector, ULONGLONG sectors, BYTE* into) {
    ++counts_.reads;
    counts_.bytes += sectors * g_.bytesPerSector;
    // Alignment and unit size are both the sector size, so positions and counts are in sectors.
    return DasdRead::DasdReadCluster(g_.volume, startSector, sectors, into, g_.bytesPerSector, g_.bytesPerSector) != FALSE;
}

void Reader::ReadFirstSector(ULONGLONG cluster) {
    const ULONGLONG first = g_.firstSector + cluster * sectorsPerCluster_;
    if (!Read(first, 1, aligned_)) return;
    if (!examiner_.MayBegin(aligned_, static_cast<std::size_t>(g_.bytesPerSector))) return;
    // The rest of the cluster lands right after the first sector, so Examine sees the cluster as
    // one contiguous block.
    if (!Read(first + 1, sectorsPerCluster_ - 1, aligned_ + g_.bytesPerSector)) return;
    examiner_.Examine(cluster, aligned_);
}

}  // namespace FreeClusterScan
