// Lost folders: folders of a FAT volume that no walked folder leads to any more (a deleted
// folder whose own entry was taken by a later file), found by reading the free clusters of the
// data area for clusters that open a folder, and for the later clusters of deleted folders that
// lay apart from the clusters before them.
#pragma once

#include <functional>
#include <unordered_set>
#include <vector>

#include "engine/common/FreeClusterScan.h"
#include "engine/fat/FatVolumeData.h"

namespace FatLostFolders {

// A free cluster that opens a folder, and the LCN its ".." entry names (kNoCluster for the root
// or a cluster outside the volume); or a stray one, that holds folder entries but opens no folder
// (FatSubs::HoldsStrayEntries: a later cluster of a deleted folder).
struct Found {
    ULONGLONG lcn = 0;
    ULONGLONG parentLcn = kNoCluster;
    bool stray = false;
};

enum class Scan { Done, Stopped, Failed };

// The reads a scan made, and how the free clusters are read (FreeClusterScan's, shared with the
// other engines' scans).
using ReadCounts = FreeClusterScan::ReadCounts;
using Reading = FreeClusterScan::Reading;

// Reads the table in large sequential reads and the free clusters `how` says, and collects every
// free cluster that opens a folder or is a stray cluster of entries, in cluster order. `progress`
// gets the percentage of the table gone through each time it grows; `stop` is asked between
// reads of the table. `counts`, when given, gets the reads made. Failed: no memory for the reads.
Scan FindFolderClusters(FatVolumeData& v, std::vector<Found>& found, const std::function<void(DWORD)>& progress,
                        const std::function<bool()>& stop, Reading how = Reading::Measured, ReadCounts* counts = nullptr);

// The order to walk them in: first those whose parent is not among them (a walk from such a
// folder reaches the folders inside it), then the rest, each in cluster order. Folders already
// in `reached` are left out, and so are stray clusters.
std::vector<ULONGLONG> WalkOrder(const std::vector<Found>& found, const std::unordered_set<ULONGLONG>& reached);

// Cap on what one scan collects, against a volume whose free space is full of folder copies.
inline constexpr std::size_t kMaxFound = 1u << 20;

}  // namespace FatLostFolders
