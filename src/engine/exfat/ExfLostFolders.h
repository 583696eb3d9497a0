// Lost folders of an exFAT volume: clusters of deleted folders that no walked folder leads to
// any more (a deleted folder whose first cluster was cleared, or whose later clusters lay apart
// from it and whose chain is gone). exFAT folders open with no entry of their own, so they are
// found as free clusters, from the allocation bitmap, whose entries hold together as a folder's
// (ExFatSubs::HoldsLostEntries).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "engine/common/FreeClusterScan.h"
#include "engine/exfat/ExFatVolumeData.h"

namespace ExfLostFolders {

enum class Scan { Done, Stopped, Failed };

struct Found {
    std::vector<std::uint32_t> clusters;  // in cluster order
    // First clusters that the folder entry sets among them name: sub-folders of a found folder.
    std::unordered_set<std::uint32_t> subFolders;
};

// Reads the free clusters of the bitmap last read, as `how` says, and collects those that hold
// a folder's entries. `progress` gets the percentage of the bitmap gone through each time it
// grows; `stop` is asked between stretches of it. `counts`, when given, gets the reads made.
// Failed: no memory for the reads.
Scan FindEntryClusters(ExFatVolumeData& v, Found& found, const std::function<void(DWORD)>& progress, const std::function<bool()>& stop,
                       FreeClusterScan::Reading how = FreeClusterScan::Reading::Measured, FreeClusterScan::ReadCounts* counts = nullptr);

// The order to walk them in: first those no found set names as its folder (a walk from such a
// cluster reaches the folders inside it), then the rest, each in cluster order. Clusters in
// `reached` (read by a walk already) are left out.
std::vector<std::uint32_t> WalkOrder(const Found& found, const std::unordered_set<std::uint32_t>& reached);

// Cap on what one scan collects, against a volume whose free space is full of folder copies.
inline constexpr std::size_t kMaxFound = 1u << 20;

}  // namespace ExfLostFolders
