/*
 * Reads an exFAT volume through sector-aligned raw reads: cluster runs, allocation-table entries
 * cached by page in the volume data, and the cluster bitmap. On top of these it builds the cluster
 * lists of live and deleted folders, tests whether a cluster's bytes look like entry sets, and
 * plans how much of a found file's data is still in free clusters. ClusterFree, and every
 * free-only chain walk, deleted-folder scan and data plan built on it, rests on v.Bitmap as
 * ReadBitmap last filled it.
 */
#include "engine/exfat/ExFatSubs.h"

#include <algorithm>

#include "engine/common/DasdRead.h"

namespace ExFatSubs {
namespace {

constexpr std::size_t kTablePageBytes = 4096;
// Table pages are read in units of kTablePageBytes, or one sector if that is larger, and at most
// this many are cached before the cache is emptied.
constexpr std::size_t kMaxTablePages = 256;

std::uint64_t ClusterBytes(const ExFatVolumeData& v) { return v.Layout.BytesPerCluster(); }

// Extends the last run when the cluster follows it directly, else starts a new one: clusters 10,
// 11, 12, 20 give {10,3} and {20,1}.
void AddCluster(std::vector<exfat::Extent>& runs, std::uint32_t cluster) {
    if (!runs.empty() && runs.back().first + runs.back().clusters == cluster) {
        ++runs.back().clusters;
    } else {
        runs.push_back({cluster, 1});
    }
}

// Whether the runs of a chain visit some cluster twice (the chain loops): two runs overlap.
bool RunsOverlap(std::vector<exfat::Extent> runs) {
    // The runs are a copy, so sorting leaves the caller's order alone. After sorting by first
    // cluster, a loop shows as a run beginning before the previous one ends: {10,3} and {11,1}
    // overlap because 10 + 3 > 11.
    std::sort(runs.begin(), runs.end(), [](const exfat::Extent& a, const exfat::Extent& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (std::uint64_t{runs[i - 1].first} + runs[i - 1].clusters > runs[i].first) return true;
    }
    return false;
}

// The table chain from `first`, at most `limit` clusters; `freeOnly` wants every cluster free in
// the bitmap (a deleted file's or folder's). With `toEnd` the chain must close with its end mark
// within the limit, else it must reach the limit. Empty when broken. A loop is seen once the
// walk is over, from its runs (the walk is bounded by the limit): most chains are one run, and a
// set of every cluster walked would cost more than the walk.
std::vector<exfat::Extent> FollowChain(ExFatVolumeData& v, std::uint32_t first, std::uint64_t limit, bool freeOnly, bool toEnd) {
    std::vector<exfat::Extent> runs;
    // Used at each accepted end, so a looping chain is refused as empty just like a broken one.
    const auto whole = [&] { return RunsOverlap(runs) ? std::vector<exfat::Extent>{} : runs; };
    std::uint32_t cluster = first;
    for (std::uint64_t taken = 0; taken < limit; ++taken) {
        // An invalid cluster number breaks the chain, and so does a cluster in use when freeOnly
        // is set.
        if (!v.Layout.ValidCluster(cluster) || (freeOnly && !ClusterFree(v, cluster))) return {};
        AddCluster(runs, cluster);
        std::uint32_t next = 0;
        // Without toEnd, reaching the limit ends the walk before the table is read, so the last
        // cluster's entry is never needed. With limit 3, clusters one and two are followed through
        // their entries, and the third is added and returned.
        if (taken + 1 == limit && !toEnd) return whole();
        if (!TableEntry(v, cluster, next)) return {};
        // An end mark before the limit is accepted only with toEnd; otherwise the chain is too
        // short for the wanted size and is refused.
        if (exfat::IsEndOfChain(next)) return toEnd || taken + 1 == limit ? whole() : std::vector<exfat::Extent>{};
        cluster = next;
    }
    // Reached when the limit is 0, or with toEnd when the limit passed without an end mark.
    return {};
}

// Rounds up: with 4096-byte clusters, 5000 bytes need 2 clusters and 0 bytes need none.
std::uint64_t ClustersFor(const ExFatVolumeData& v, std::uint64_t bytes) {
    return (bytes + ClusterBytes(v) - 1) / ClusterBytes(v);
}

}  // namespace

bool ReadBytes(ExFatVolumeData& v, std::uint64_t offset, std::size_t length, BYTE* out) {
    // Only a nonzero whole number of sectors at a sector-aligned offset is read; anything else, or
    // a sector size of 0, is refused.
    if (v.BytesPerSector == 0 || offset % v.BytesPerSector != 0 || length % v.BytesPerSector != 0 || length == 0) return false;
    return DasdRead::DasdReadCluster(v.VolumeHandle, offset / v.BytesPerSector, length / v.BytesPerSector, out, v.BytesPerSector,
                                     v.BytesPerSector) != FALSE;
}

bool ReadClusters(ExFatVolumeData& v, std::uint32_t cluster, std::uint64_t count, BYTE* out, BYTE fill, bool& gapsMet) {
    // Both the first and the last cluster of the run must pass ValidCluster, so a run leaving the
    // heap is refused before any read.
    if (count == 0 || !v.Layout.ValidCluster(cluster) || !v.Layout.ValidCluster(cluster + count - 1)) return false;
    const std::uint64_t sectorsPerCluster = ClusterBytes(v) / v.BytesPerSector;
    std::vector<DasdRead::Gap> gaps;
    // Gaps the salvaging read lists still leave the call successful, with `fill` given for their
    // bytes. gapsMet is only ever set, never cleared, so one flag can gather gaps over many calls.
    if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, v.Layout.ClusterOffset(cluster) / v.BytesPerSector, count * sectorsPerCluster, out,
                                     v.BytesPerSector, v.BytesPerSector, v.BytesPerSector, fill, gaps)) {
        return false;
    }
    gapsMet = gapsMet || !gaps.empty();
    return true;
}

bool TableEntry(ExFatVolumeData& v, std::uint32_t cluster, std::uint32_t& value) {
    if (!v.Layout.ValidCluster(cluster)) return false;
    // The entry's byte offset in the table: cluster 5 lies 5 * kFatEntryWidth bytes past
    // FatBytesOffset.
    const std::uint64_t at = v.Layout.FatBytesOffset() + std::uint64_t{cluster} * exfat::kFatEntryWidth;
    const std::size_t pageBytes = std::max<std::size_t>(kTablePageBytes, v.BytesPerSector);
    const std::uint64_t page = at / pageBytes;
    auto found = v.TablePages.find(page);
    if (found == v.TablePages.end()) {
        // A full cache is emptied whole rather than trimmed, so the pages in use are read again on
        // their next lookups.
        if (v.TablePages.size() >= kMaxTablePages) v.TablePages.clear();
        std::vector<BYTE> bytes(pageBytes + v.BytesPerSector);
        if (!ReadBytes(v, page * pageBytes, pageBytes, bytes.data())) {
            // An unreadable page is noted in UnreadablePages and not cached, so a later lookup on
            // it tries the read again.
            v.UnreadablePages.insert(page);
            return false;
        }
        found = v.TablePages.emplace(page, std::move(bytes)).first;
    }
    value = LoadLE<DWORD>(found->second.data() + (at - page * pageBytes));
    return true;
}

void ForgetTablePages(ExFatVolumeData& v) { v.TablePages.clear(); }

bool ReadBitmap(ExFatVolumeData& v) {
    // One bit per cluster, rounded up to whole bytes: 1000 clusters need 125 bytes and 1001 need
    // 126.
    const std::uint64_t bytes = (std::uint64_t{v.Layout.clusterCount} + 7) / 8;
    std::uint64_t clusters = 0;
    for (const auto& run : v.BitmapRuns) clusters += run.clusters;
    // The bitmap's runs must span at least that many bytes, else the bitmap is refused and
    // v.Bitmap is left as it was.
    if (clusters * ClusterBytes(v) < bytes) return false;
    std::vector<BYTE> bitmap(static_cast<std::size_t>(clusters * ClusterBytes(v) + v.BytesPerSector));
    std::size_t at = 0;
    for (const auto& run : v.BitmapRuns) {
        bool gaps = false;
        // A bitmap sector that cannot be read says nothing is free there.
        if (!ReadClusters(v, run.first, run.clusters, bitmap.data() + at, 0xFF, gaps)) return false;
        at += static_cast<std::size_t>(run.clusters * ClusterBytes(v));
    }
    // Whole clusters plus a sector were read; only the bytes that cover the volume's clusters are
    // kept.
    bitmap.resize(static_cast<std::size_t>(bytes));
    v.Bitmap = std::move(bitmap);
    return true;
}

bool ClusterFree(const ExFatVolumeData& v, std::uint64_t cluster) {
    // A cluster outside the heap is never free; inside it, free means its bit in v.Bitmap is
    // clear.
    return v.Layout.ValidCluster(cluster) && !exfat::ClusterInUse(v.Bitmap.data(), v.Bitmap.size(), cluster);
}

bool HoldsEntrySets(const BYTE* cluster, std::size_t bytes) {
    // A set that began in the cluster before may fill the first entries: look a set's length in.
    const std::size_t look = std::min<std::size_t>(bytes, (exfat::kMaxSecondaryCount + 1) * exfat::kEntrySize);
    // Starts are tried only within one set's length of entries and stop at the first end-of-folder
    // mark, though the set tried may run on toward the cluster's end.
    for (std::size_t at = 0; at + exfat::kEntrySize <= look; at += exfat::kEntrySize) {
        const BYTE type = cluster[at + exfat::kEntryType];
        if (type == exfat::kTypeEndOfFolder) return false;
        // Only a file or deleted-file primary can start a set, and ParseEntrySet is asked only
        // whether one parses there.
        if ((type == exfat::kTypeFile || type == exfat::kTypeDeletedFile) && exfat::ParseEntrySet(cluster + at, bytes - at, nullptr)) {
            return true;
        }
    }
    return false;
}

namespace {

bool IsNameOrStream(BYTE type) {
    return type == exfat::kTypeStream || type == exfat::kTypeName || type == exfat::kTypeDeletedStream || type == exfat::kTypeDeletedName;
}

// The entries a cluster may begin with that end a set begun in the cluster before.
std::size_t LeadingSecondaries(const BYTE* bytes, std::size_t length) {
    std::size_t at = 0;
    // At most kMaxSecondaryCount leading stream or name entries are passed over; the result is the
    // byte offset of the first other entry.
    while (at + exfat::kEntrySize <= length && at < exfat::kMaxSecondaryCount * exfat::kEntrySize && IsNameOrStream(bytes[at + exfat::kEntryType])) {
        at += exfat::kEntrySize;
    }
    return at;
}

bool IsPrimary(BYTE type) { return type == exfat::kTypeFile || type == exfat::kTypeDeletedFile; }

}  // namespace

bool MayBeginLostEntries(const BYTE* bytes, std::size_t length) {
    const std::size_t at = LeadingSecondaries(bytes, length);
    // When such entries fill everything that can be seen, the bytes may begin lost entries only if
    // at least one was seen; fewer bytes than one entry give false.
    if (at + exfat::kEntrySize > length) return at > 0;  // secondaries as far as can be seen
    const BYTE type = bytes[at + exfat::kEntryType];
    // After the leading entries the next one must be a file primary whose secondary count is in
    // range.
    if (!IsPrimary(type)) return false;
    const BYTE secondaries = bytes[at + exfat::kFileSecondaryCount];
    if (secondaries < exfat::kMinSecondaryCount || secondaries > exfat::kMaxSecondaryCount) return false;
    // The expected stream type is the deleted-stream type with the primary's in-use bit copied, so
    // a live file needs a live stream after it and a deleted file a deleted one.
    const BYTE stream = static_cast<BYTE>(exfat::kTypeDeletedStream | (type & exfat::kTypeInUse));
    // A primary in the last whole entry of the bytes passes without the stream check.
    return at + 2 * exfat::kEntrySize > length || bytes[at + exfat::kEntrySize + exfat::kEntryType] == stream;
}

bool HoldsLostEntries(const ExFatVolumeData& v, const BYTE* cluster, std::size_t bytes) {
    // Walks the cluster as back-to-back sets after its leading entries. Once an end-of-folder mark
    // is met, every entry after it must be one too.
    std::size_t at = LeadingSecondaries(cluster, bytes);
    bool any = false;
    while (at + exfat::kEntrySize <= bytes) {
        const BYTE type = cluster[at + exfat::kEntryType];
        if (type == exfat::kTypeEndOfFolder) {
            for (; at + exfat::kEntrySize <= bytes; at += exfat::kEntrySize) {
                if (cluster[at + exfat::kEntryType] != exfat::kTypeEndOfFolder) return false;
            }
            break;
        }
        if (IsPrimary(type)) {
            const auto set = exfat::ParseEntrySet(cluster + at, bytes - at, nullptr);
            if (!set) {
                // The last set may run on into the folder's next cluster.
                const std::size_t entries = std::size_t{cluster[at + exfat::kFileSecondaryCount]} + 1;
                // A set that does not parse is accepted only as the last one, when an earlier set
                // parsed, its secondary count is in range and its entries run past the cluster's
                // end.
                return any && entries > exfat::kMinSecondaryCount && entries <= exfat::kMaxSecondaryCount + 1u &&
                       at + entries * exfat::kEntrySize > bytes;
            }
            // A set with data must start at a valid cluster and have a size that fits the volume,
            // else the whole cluster is refused.
            const bool dataInHeap = set->dataLength == 0 || (v.Layout.ValidCluster(set->firstCluster) && FitsVolume(v, set->dataLength));
            if (!dataInHeap) return false;
            any = true;
            at += set->entries * exfat::kEntrySize;
            continue;
        }
        // What is left of an older deleted set that a shorter one took the place of.
        if (any && (type == exfat::kTypeDeletedStream || type == exfat::kTypeDeletedName)) {
            at += exfat::kEntrySize;
            continue;
        }
        return false;
    }
    // A cluster holding only leading entries, leftovers or end marks is not taken as lost entries.
    return any;
}

std::vector<exfat::Extent> FolderClusters(ExFatVolumeData& v, std::uint32_t first, FolderRead how, std::uint64_t dataLength) {
    if (!v.Layout.ValidCluster(first)) return {};
    // Folders are capped at kMaxFolderBytes; a cluster bigger than that still gives one.
    const std::uint64_t most = std::max<std::uint64_t>(1, kMaxFolderBytes / ClusterBytes(v));
    switch (how) {
        case FolderRead::Chain:
            return FollowChain(v, first, most, false, true);
        case FolderRead::Contiguous: {
            // Contiguous takes the clusters dataLength needs, at least one and at most the cap.
            const std::uint64_t wanted = std::clamp<std::uint64_t>(ClustersFor(v, dataLength), 1, most);
            // The clusters from first to the heap's end: with kFirstDataCluster 2, 100 clusters
            // and first 98, that is 100 + 2 - 98 = 4.
            const std::uint64_t inHeap = std::uint64_t{v.Layout.clusterCount} + exfat::kFirstDataCluster - first;
            return {{first, std::min(wanted, inHeap)}};
        }
        case FolderRead::Deleted:
            break;
    }
    // A deleted folder's chain counts only if every cluster is still free and it closes with its
    // end mark within the cap.
    if (auto chain = FollowChain(v, first, most, true, true); !chain.empty()) return chain;
    // The chain is gone: the first cluster, and each free one after it that still holds entry
    // sets.
    std::vector<exfat::Extent> runs{{first, 1}};
    std::vector<BYTE> cluster(static_cast<std::size_t>(ClusterBytes(v) + v.BytesPerSector));
    // The scan stops at the cap or at the first cluster that is in use, unreadable or without
    // entry sets; the folder is then one contiguous run.
    for (std::uint64_t next = std::uint64_t{first} + 1; runs.front().clusters < most && ClusterFree(v, next); ++next) {
        bool gaps = false;
        if (!ReadClusters(v, static_cast<std::uint32_t>(next), 1, cluster.data(), 0, gaps) ||
            !HoldsEntrySets(cluster.data(), static_cast<std::size_t>(ClusterBytes(v)))) {
            break;
        }
        ++runs.front().clusters;
    }
    return runs;
}

bool ReadFolder(ExFatVolumeData& v, const std::vector<exfat::Extent>& runs, std::vector<BYTE>& bytes, bool& gapsMet) {
    std::uint64_t clusters = 0;
    for (const auto& run : runs) clusters += run.clusters;
    // One zeroed sector of slack lies past the clusters; after the reads, bytes is cut to the
    // clusters read. The first run that fails stops the read with false.
    bytes.assign(static_cast<std::size_t>(clusters * ClusterBytes(v) + v.BytesPerSector), 0);
    std::size_t at = 0;
    for (const auto& run : runs) {
        if (!ReadClusters(v, run.first, run.clusters, bytes.data() + at, 0, gapsMet)) return false;
        at += static_cast<std::size_t>(run.clusters * ClusterBytes(v));
    }
    bytes.resize(at);
    return true;
}

bool FitsVolume(const ExFatVolumeData& v, std::uint64_t size) {
    // Whether a file of `size` bytes needs no more clusters than the heap has; it says nothing of
    // where they lie.
    return ClustersFor(v, size) <= v.Layout.clusterCount;
}

DataPlan PlanData(ExFatVolumeData& v, const exfat::EntrySet& set) {
    DataPlan plan;
    // A file with no data, one too large for the volume, or one with an invalid first cluster gets
    // no runs: usable stays 0, and wanted still gives its cluster count.
    if (set.dataLength == 0 || !FitsVolume(v, set.dataLength) || !v.Layout.ValidCluster(set.firstCluster)) {
        plan.wanted = set.dataLength == 0 ? 0 : ClustersFor(v, set.dataLength);
        return plan;
    }
    plan.wanted = ClustersFor(v, set.dataLength);
    // A file that has a table chain follows it over free clusters for exactly `wanted` clusters,
    // with no end mark needed.
    if (!set.NoFatChain()) plan.runs = FollowChain(v, set.firstCluster, plan.wanted, true, false);
    if (plan.runs.empty()) {
        // When no chain is followed, the data is taken as contiguous from the first cluster and
        // cut at the heap's end. guessed is set only for a file that had a chain.
        plan.guessed = !set.NoFatChain();
        const std::uint64_t inHeap = std::uint64_t{v.Layout.clusterCount} + exfat::kFirstDataCluster - set.firstCluster;
        plan.runs.push_back({set.firstCluster, std::min(plan.wanted, inHeap)});
    }
    for (const auto& run : plan.runs) {
        for (std::uint64_t i = 0; i < run.clusters; ++i) {
            // usable counts free clusters. A guessed run stops at its first cluster in use, so
            // with wanted 5 and clusters 10, 11 free and 12 in use, usable is 2; otherwise every
            // free cluster counts wherever it lies.
            if (ClusterFree(v, run.first + i)) {
                ++plan.usable;
            } else if (plan.guessed) {
                return plan;
            }
        }
    }
    return plan;
}

FoundState DataState(ExFatVolumeData& v, const exfat::EntrySet& set) {
    const DataPlan plan = PlanData(v, set);
    // The state rests only on the plan's wanted and usable counts.
    return FoundStateOf(plan.wanted, plan.usable);
}

}  // namespace ExFatSubs
