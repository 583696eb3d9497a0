/*
 * Finds clusters that the allocation bitmap marks free but that still hold exFAT entry sets
 * passing ExFatSubs::HoldsLostEntries, then orders them for walking. FindEntryClusters goes
 * through every data cluster's bit and hands each free one, by heap index, to a
 * FreeClusterScan::Reader. The reader passes the clusters it reads to EntryClusters. Its Examine
 * adds each kept cluster, and the first clusters of the folder sets found in it, to the caller's
 * Found. WalkOrder later reads that Found.
 */
#include "engine/exfat/ExfLostFolders.h"

#include "engine/exfat/ExFatSubs.h"

namespace ExfLostFolders {
namespace {

// Clusters of the bitmap gone through between two questions to `stop`.
constexpr std::uint64_t kStretchClusters = std::uint64_t{1} << 18;

class EntryClusters final : public FreeClusterScan::Examiner {
public:
    EntryClusters(const ExFatVolumeData& v, Found& found) : v_(v), found_(found) {}
    bool MayBegin(const BYTE* sector, std::size_t length) const override { return ExFatSubs::MayBeginLostEntries(sector, length); }
    // `index` counts from the start of the heap. Adding kFirstDataCluster gives the exFAT cluster
    // number, the same numbering that entry sets use for their first clusters.
    void Examine(ULONGLONG index, const BYTE* cluster) override {
        const auto bytes = static_cast<std::size_t>(v_.Layout.BytesPerCluster());
        if (!ExFatSubs::HoldsLostEntries(v_, cluster, bytes)) return;
        found_.clusters.push_back(static_cast<std::uint32_t>(index + exfat::kFirstDataCluster));
        for (std::size_t at = 0; at + exfat::kEntrySize <= bytes; at += exfat::kEntrySize) {
            const BYTE type = cluster[at + exfat::kEntryType];
            if (type != exfat::kTypeFile && type != exfat::kTypeDeletedFile) continue;
            // The parser is given only the bytes left in this cluster, so a set is judged by what
            // this cluster holds.
            const auto set = exfat::ParseEntrySet(cluster + at, bytes - at, nullptr);
            if (!set) continue;
            if (set->IsFolder()) found_.subFolders.insert(set->firstCluster);
            // This skips the set's secondary entries. A set of 3 entries at offset 64 sends the
            // next check to offset 64 + 3 * kEntrySize, once the loop step is added.
            at += (set->entries - 1) * exfat::kEntrySize;
        }
    }
    // The cap counts kept clusters only; sub-folder names are not counted toward kMaxFound.
    bool Full() const override { return found_.clusters.size() >= kMaxFound; }

private:
    const ExFatVolumeData& v_;
    Found& found_;
};

}  // namespace

Scan FindEntryClusters(ExFatVolumeData& v, Found& found, const std::function<void(DWORD)>& progress, const std::function<bool()>& stop,
                       FreeClusterScan::Reading how, FreeClusterScan::ReadCounts* counts) {
    // Found is reset first, so even the early returns below leave no results from an earlier scan.
    found = Found{};
    FreeClusterScan::ReadCounts ignored;
    FreeClusterScan::ReadCounts& reads = counts != nullptr ? *counts : ignored;
    const std::uint64_t clusterBytes = v.Layout.BytesPerCluster();
    const std::uint64_t clusterCount = v.Layout.clusterCount;
    // The scan reads in device sectors: a heap or a cluster that does not begin on one is not
    // read (no volume the set-up accepts has one).
    if (!v.Ready || v.BytesPerSector == 0 || clusterCount == 0 || v.Layout.HeapBytesOffset() % v.BytesPerSector != 0 ||
        clusterBytes % v.BytesPerSector != 0) {
        return Scan::Done;
    }
    EntryClusters examiner(v, found);
    FreeClusterScan::Reader reader({v.VolumeHandle, v.BytesPerSector, clusterBytes, v.Layout.HeapBytesOffset() / v.BytesPerSector}, examiner,
                                   how, reads);
    if (!reader.Ready()) return Scan::Failed;
    DWORD lastPercent = 0;
    // `stop` and `progress` are asked only once per kStretchClusters (262144) clusters. With
    // 1000000 clusters, the checks fall at indexes 262144, 524288 and 786432 and report 26, 52 and
    // 78 percent; 0 percent is never sent.
    for (std::uint64_t index = 0; index < clusterCount; ++index) {
        if (index % kStretchClusters == 0) {
            if (stop()) return Scan::Stopped;
            const auto percent = static_cast<DWORD>(index * 100 / clusterCount);
            if (percent > lastPercent) {
                progress(percent);
                lastPercent = percent;
            }
        }
        // The bitmap is asked with the exFAT cluster number, while the reader gets the
        // heap-relative index that matches the heap offset it was built with.
        if (ExFatSubs::ClusterFree(v, index + exfat::kFirstDataCluster)) reader.Free(index);
    }
    reader.Flush();
    // 100 is sent once at the end, unless a stretch already reported it.
    if (lastPercent < 100) progress(100);
    return Scan::Done;
}

std::vector<std::uint32_t> WalkOrder(const Found& found, const std::unordered_set<std::uint32_t>& reached) {
    std::vector<std::uint32_t> order, rest;
    for (const std::uint32_t cluster : found.clusters) {
        if (reached.count(cluster) != 0) continue;
        (found.subFolders.count(cluster) != 0 ? rest : order).push_back(cluster);
    }
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

}  // namespace ExfLostFolders
