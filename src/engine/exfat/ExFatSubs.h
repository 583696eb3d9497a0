// exFAT volume access for the engine: raw reads of sectors and clusters, the allocation table
// and bitmap, folders read as their clusters, and the clusters a deleted file's data is taken
// from. The on-disk layouts are platform/fs/exfat_format's.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/common/Reports.h"
#include "engine/exfat/ExFatVolumeData.h"
#include "platform/fs/exfat_format.h"

namespace ExFatSubs {

// `length` bytes from byte `offset` of the volume (both whole device sectors) into `out`, which
// has room for `length` plus one device sector. False when the device fails.
bool ReadBytes(ExFatVolumeData& v, std::uint64_t offset, std::size_t length, BYTE* out);
// `count` clusters from `cluster` into `out` (room for them plus one device sector); sectors that
// cannot be read are filled with `fill` and set `gapsMet`. False for clusters outside the heap
// or a read the device refuses outright.
bool ReadClusters(ExFatVolumeData& v, std::uint32_t cluster, std::uint64_t count, BYTE* out, BYTE fill, bool& gapsMet);

// The table entry of `cluster` (a few pages are kept until ForgetTablePages); false when its
// page cannot be read or the cluster is outside the heap.
bool TableEntry(ExFatVolumeData& v, std::uint32_t cluster, std::uint32_t& value);
void ForgetTablePages(ExFatVolumeData& v);

// Reads the allocation bitmap afresh; false when it cannot be read.
bool ReadBitmap(ExFatVolumeData& v);
// Whether `cluster` is inside the heap and free in the bitmap last read.
bool ClusterFree(const ExFatVolumeData& v, std::uint64_t cluster);

// How a folder's clusters are found, from its first one: along its table chain (live folders
// and the root), as consecutive clusters (NoFatChain), or as a deleted folder's (its chain when
// that is intact and free, else the first cluster and the free clusters after it that hold
// entry sets). The search puts it in the top bits of a file's second key, so the recovery reads
// the folder the same way.
enum class FolderRead : DWORD { Chain = 0, Contiguous = 1, Deleted = 2 };
inline constexpr std::uint64_t kMaxFolderBytes = std::uint64_t{256} << 20;  // no folder is larger
// The folder's clusters in runs; `dataLength` bounds a contiguous one. Empty when its first
// cluster is outside the heap or its chain is broken.
std::vector<exfat::Extent> FolderClusters(ExFatVolumeData& v, std::uint32_t first, FolderRead how, std::uint64_t dataLength);
// The bytes of a folder's `runs`, read one after the other; sectors that cannot be read read as
// zeros (the folder's entries end there) and set `gapsMet`. False when the device fails.
bool ReadFolder(ExFatVolumeData& v, const std::vector<exfat::Extent>& runs, std::vector<BYTE>& bytes, bool& gapsMet);
// Whether a cluster's bytes hold a sound entry set among their first entries: a later cluster
// of the same folder, not file data.
bool HoldsEntrySets(const BYTE* cluster, std::size_t bytes);
// Whether a free cluster's bytes are a folder's entries that hold together, as the lost-folder
// scan takes them: at most the end of a set begun in the cluster before (its secondaries), then
// sound entry sets (live or deleted) naming clusters inside the heap, one after the other, with
// nothing between them but what is left of older deleted sets, up to the end of the folder
// (nothing but ends after it) or the cluster's end (where a last set may run on into the next).
bool HoldsLostEntries(const ExFatVolumeData& v, const BYTE* cluster, std::size_t bytes);
// Whether a cluster whose first `length` bytes are these may pass HoldsLostEntries (it never
// says no to one that does): most free clusters are zeros or file data and fail here.
bool MayBeginLostEntries(const BYTE* bytes, std::size_t length);

// Where a file's data is taken from: its consecutive clusters (NoFatChain), its table chain when
// that is intact (each next cluster inside the heap and free, no loop, as long as the size
// needs), else the consecutive clusters from its first one, a guess that ends at the first
// cluster in use since.
struct DataPlan {
    std::vector<exfat::Extent> runs;  // in file order; clusters past the heap are left out
    std::uint64_t wanted = 0;         // clusters the size needs
    bool guessed = false;
    // Clusters the volume vouches for: free ones of the plan (a guess stops at the first taken).
    std::uint64_t usable = 0;
};
DataPlan PlanData(ExFatVolumeData& v, const exfat::EntrySet& set);
// What is left of a deleted file's data, counted as the recovery reads it.
FoundState DataState(ExFatVolumeData& v, const exfat::EntrySet& set);
// Whether a size fits the cluster heap at all; an entry claiming more is damage.
bool FitsVolume(const ExFatVolumeData& v, std::uint64_t size);

}  // namespace ExFatSubs
