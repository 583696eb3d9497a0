#include "engine/common/FreeClusterScan.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "engine/common/DasdRead.h"
#include "engine/common/OrvAlloc.h"

namespace FreeClusterScan {
namespace {

constexpr std::size_t kDataBatchBytes = 4u << 20;

}  // namespace

CostChoice::Way CostChoice::Next(ULONGLONG clusters) const {
    if (cost_[FirstSectors] < 0) return FirstSectors;
    if (cost_[Whole] < 0) return Whole;
    const Way cheaper = Cheaper(), other = cheaper == Whole ? FirstSectors : Whole;
    return spentSinceTry_ >= kTryBudget * cost_[other] * static_cast<double>(clusters) ? other : cheaper;
}

void CostChoice::Took(Way way, double seconds, ULONGLONG clusters) {
    if (clusters == 0) return;
    const bool triedOther = cost_[FirstSectors] >= 0 && cost_[Whole] >= 0 && way != Cheaper();
    const double perCluster = seconds / static_cast<double>(clusters);
    cost_[way] = cost_[way] < 0 ? perCluster : 0.75 * cost_[way] + 0.25 * perCluster;
    spentSinceTry_ = triedOther ? 0 : spentSinceTry_ + seconds;
}

Reader::Reader(const Geometry& g, Examiner& examiner, Reading how, ReadCounts& counts)
    : g_(g), examiner_(examiner), counts_(counts), how_(how) {
    if (g.bytesPerSector == 0 || g.bytesPerCluster < g.bytesPerSector || g.bytesPerCluster % g.bytesPerSector != 0) return;
    sectorsPerCluster_ = g.bytesPerCluster / g.bytesPerSector;
    if (sectorsPerCluster_ < 2) how_ = Reading::WholeClusters;
    batchClusters_ = std::max<ULONGLONG>(1, kDataBatchBytes / g.bytesPerCluster);
    buffer_.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(batchClusters_ * g.bytesPerCluster + g.bytesPerSector)]);
    if (buffer_ != nullptr) aligned_ = OrvAlloc::AlignUp(buffer_.get(), g.bytesPerSector);
}

void Reader::Flush() {
    if (runLength_ == 0) return;
    const ULONGLONG start = runStart_, count = runLength_;
    runLength_ = 0;
    const auto way = how_ == Reading::Measured        ? choice_.Next(count)
                     : how_ == Reading::FirstSectors ? CostChoice::FirstSectors
                                                      : CostChoice::Whole;
    const auto began = std::chrono::steady_clock::now();
    if (way == CostChoice::FirstSectors) {
        for (ULONGLONG i = 0; i < count && !examiner_.Full(); ++i) ReadFirstSector(start + i);
    } else if (Read(g_.firstSector + start * sectorsPerCluster_, count * sectorsPerCluster_, aligned_)) {
        for (ULONGLONG i = 0; i < count && !examiner_.Full(); ++i) {
            examiner_.Examine(start + i, aligned_ + static_cast<std::size_t>(i * g_.bytesPerCluster));
        }
    }
    if (how_ == Reading::Measured) {
        choice_.Took(way, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), count);
    }
}

bool Reader::Read(ULONGLONG startSector, ULONGLONG sectors, BYTE* into) {
    ++counts_.reads;
    counts_.bytes += sectors * g_.bytesPerSector;
    return DasdRead::DasdReadCluster(g_.volume, startSector, sectors, into, g_.bytesPerSector, g_.bytesPerSector) != FALSE;
}

void Reader::ReadFirstSector(ULONGLONG cluster) {
    const ULONGLONG first = g_.firstSector + cluster * sectorsPerCluster_;
    if (!Read(first, 1, aligned_)) return;
    if (!examiner_.MayBegin(aligned_, static_cast<std::size_t>(g_.bytesPerSector))) return;
    if (!Read(first + 1, sectorsPerCluster_ - 1, aligned_ + g_.bytesPerSector)) return;
    examiner_.Examine(cluster, aligned_);
}

}  // namespace FreeClusterScan
