/*
 * Opens an exFAT volume read-only over a VolumeSource and answers layout, chain and allocation
 * questions from it. Open runs Load once: it takes the boot region (main first, then the backup),
 * reads the root folder along its chain, and takes the label and the allocation bitmap's cluster
 * runs from the root's entries. Later calls share only the source, the layout and those bitmap
 * runs. FreeClusters and ReadBitmapBytes read the bitmap from the source on every call.
 */
#include "platform/fs/exfat_volume.h"

#include <algorithm>
#include <bit>

namespace platform {
namespace {
constexpr std::size_t kBitmapChunk = 1 << 20;         // the bitmap is counted a megabyte at a time
constexpr std::uint64_t kMaxFolderBytes = 256 << 20;  // no folder is larger: a longer chain is no folder's
}  // namespace

// The constructor is private, so the object is built with new rather than make_shared. A Load
// failure returns null and leaves its reason in `error`.
std::shared_ptr<ExFatVolume> ExFatVolume::Open(std::shared_ptr<VolumeSource> source, std::string* error) {
    std::shared_ptr<ExFatVolume> v(new ExFatVolume);
    v->source_ = std::move(source);
    if (!v->Load(error)) return nullptr;
    return v;
}

bool ExFatVolume::Load(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "exFAT: " + why;
        return false;
    };
    // Sized for the largest sector size, so every read below fits, whichever size is being tried.
    std::vector<BYTE> region(exfat::kMaxBootRegionBytes);
    std::string mainWhy;
    std::optional<exfat::BootLayout> layout;
    // The main region, at the sector size its boot sector gives.
    if (source_->ReadAt(0, region.data(), 512)) {
        const auto boot = exfat::ParseBootSector(region.data(), &mainWhy);
        if (boot) {
            // The main boot sector names its own sector size, so the whole region is read a second
            // time at that size before it is checked.
            const std::size_t bytes = std::size_t{boot->BytesPerSector()} * exfat::kBootRegionSectors;
            if (source_->ReadAt(0, region.data(), bytes)) {
                layout = exfat::ParseBootRegion(region.data(), bytes, &mainWhy);
            } else {
                mainWhy = "boot region unreadable";
            }
        }
    } else {
        mainWhy = "boot sector unreadable";
    }
    // Else the backup, which starts at sector 12 of a sector size only it can say: each size is
    // tried, and the region must name the size it was found at.
    for (BYTE shift = exfat::kMinBytesPerSectorShift; !layout && shift <= exfat::kMaxBytesPerSectorShift; ++shift) {
        const std::size_t bytes = exfat::kBootRegionSectors << shift;
        // An unreadable offset for one size skips only that size; the loop ends as soon as a
        // layout is found.
        if (!source_->ReadAt(std::uint64_t{exfat::kBackupRegionSector} << shift, region.data(), bytes)) continue;
        auto backup = exfat::ParseBootRegion(region.data(), bytes, nullptr);
        // A region that parses but gives another sector size than the one it was read at is not
        // taken.
        if (backup && backup->bytesPerSectorShift == shift) {
            layout = backup;
            layout->fromBackup = true;
        }
    }
    // When both fail, the main region's reason is reported; the backup's reasons are not kept.
    if (!layout) return fail(mainWhy);
    if (layout->VolumeBytes() > source_->Length()) return fail("volume size in the boot sector exceeds the source");
    layout_ = *layout;

    std::vector<BYTE> root;
    if (!ReadRoot(root)) return fail("root folder unreadable");
    // With two tables and the active-table flag set, only a bitmap entry whose flag bit 0 is set
    // is taken; otherwise only one with bit 0 clear.
    const bool secondFat = layout_.numberOfFats == 2 && (layout_.volumeFlags & exfat::kVolumeFlagActiveFat) != 0;
    std::uint32_t bitmapFirst = 0;
    std::uint64_t bitmapLength = 0;
    for (std::size_t at = 0; at + exfat::kEntrySize <= root.size(); at += exfat::kEntrySize) {
        const BYTE* e = root.data() + at;
        if (e[exfat::kEntryType] == exfat::kTypeEndOfFolder) break;
        // The first matching bitmap entry wins, and likewise the first label entry.
        if (e[exfat::kEntryType] == exfat::kTypeBitmap && bitmapFirst == 0 &&
            ((e[exfat::kBitmapFlags] & 1) != 0) == secondFat) {
            bitmapFirst = LoadLE<DWORD>(e + exfat::kSystemFirstCluster);
            bitmapLength = LoadLE<std::uint64_t>(e + exfat::kSystemDataLength);
        } else if (e[exfat::kEntryType] == exfat::kTypeLabel && label_.empty()) {
            // The stored character count is capped, so a count byte over the limit cannot read
            // past the entry.
            const std::size_t count = std::min<std::size_t>(e[exfat::kLabelCount], exfat::kMaxLabelLength);
            for (std::size_t i = 0; i < count; ++i) label_.push_back(LoadLE<WCHAR>(e + exfat::kLabelChars + 2 * i));
        }
    }
    if (bitmapFirst == 0) return fail("no allocation bitmap");
    // The bitmap needs one bit per cluster, rounded up to whole bytes: 1003 clusters need 126
    // bytes.
    if (bitmapLength < BitmapBytes()) return fail("allocation bitmap too small for the clusters");
    // Rounds up to whole clusters: 126 bytes in 4096-byte clusters is 1 cluster.
    const std::uint64_t bitmapClusters = (BitmapBytes() + BytesPerCluster() - 1) / BytesPerCluster();
    std::uint64_t chained = 0;
    if (ChainExtents(bitmapFirst, bitmapClusters, bitmap_)) {
        for (const auto& e : bitmap_) chained += e.clusters;
    }
    // A chain that ends before the bitmap does leaves clusters nobody can say are free.
    if (chained < bitmapClusters) return fail("allocation bitmap's chain broken");
    return true;
}

bool ExFatVolume::Entry(std::uint32_t cluster, std::uint32_t& value) const {
    if (!layout_.ValidCluster(cluster)) return false;
    BYTE raw[exfat::kFatEntryWidth];
    if (!source_->ReadAt(layout_.FatBytesOffset() + std::uint64_t{cluster} * exfat::kFatEntryWidth, raw, sizeof raw)) return false;
    value = LoadLE<DWORD>(raw);
    return true;
}

bool ExFatVolume::ChainExtents(std::uint32_t first, std::uint64_t limit, std::vector<exfat::Extent>& extents) const {
    extents.clear();
    std::uint32_t cluster = first;
    for (std::uint64_t taken = 0; taken < limit; ++taken) {
        // Checked before the cluster is recorded, so an out-of-range next value from the table
        // fails the chain.
        if (!layout_.ValidCluster(cluster)) return false;
        // Consecutive cluster numbers extend the last run: the chain 5, 6, 7, 10 gives the runs
        // {5, 3} and {10, 1}.
        if (!extents.empty() && extents.back().first + extents.back().clusters == cluster) {
            ++extents.back().clusters;
        } else {
            extents.push_back({cluster, 1});
        }
        std::uint32_t next = 0;
        if (!Entry(cluster, next)) return false;
        if (exfat::IsEndOfChain(next)) return true;
        cluster = next;
    }
    // As many clusters as asked for: enough when the caller wanted no more.
    return !extents.empty();
}

bool ExFatVolume::ReadExtents(const std::vector<exfat::Extent>& extents, std::vector<BYTE>& bytes) const {
    bytes.clear();
    for (const auto& e : extents) {
        const std::size_t at = bytes.size();
        // Each run is appended in chain order, so the bytes come out in the order the folder's
        // clusters link.
        const auto size = static_cast<std::size_t>(e.clusters * BytesPerCluster());
        bytes.resize(at + size);
        if (!source_->ReadAt(layout_.ClusterOffset(e.first), bytes.data() + at, size)) return false;
    }
    return true;
}

bool ExFatVolume::ReadRoot(std::vector<BYTE>& bytes) const {
    std::vector<exfat::Extent> extents;
    // With 4096-byte clusters the limit is 65536 clusters, or the volume's cluster count when that
    // is smaller.
    const std::uint64_t limit = std::min<std::uint64_t>(layout_.clusterCount, kMaxFolderBytes / BytesPerCluster());
    // A root that fills the limit without an end is a loop, not a folder.
    if (!ChainExtents(layout_.rootCluster, limit + 1, extents)) return false;
    std::uint64_t clusters = 0;
    for (const auto& e : extents) clusters += e.clusters;
    // The chain was asked for one cluster past the limit, so more than the limit here means it did
    // not end within it.
    if (clusters > limit) return false;
    return ReadExtents(extents, bytes);
}

bool ExFatVolume::ReadBitmapBytes(std::uint64_t from, BYTE* out, std::size_t size) const {
    // Written as a subtraction so that `from` + `size` cannot overflow.
    if (from > BitmapBytes() || size > BitmapBytes() - from) return false;
    std::uint64_t skip = from;
    for (const auto& e : bitmap_) {
        if (size == 0) break;
        const std::uint64_t runBytes = e.clusters * BytesPerCluster();
        // Whole runs before `from` are skipped: with 4096-byte clusters and runs {10, 1}, {20, 2},
        // byte 5000 is read at offset 904 of cluster 20.
        if (skip >= runBytes) {
            skip -= runBytes;
            continue;
        }
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, runBytes - skip));
        if (!source_->ReadAt(layout_.ClusterOffset(e.first) + skip, out, part)) return false;
        out += part;
        size -= part;
        skip = 0;
    }
    return size == 0;
}

std::uint64_t ExFatVolume::FreeClusters() const {
    const std::uint64_t total = BitmapBytes();
    // Never larger than the bitmap; an empty bitmap gives a chunk of 0 bytes, the loop does not
    // run, and every cluster counts as free.
    std::vector<BYTE> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kBitmapChunk, total)));
    std::uint64_t used = 0;
    for (std::uint64_t at = 0; at < total; at += chunk.size()) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - at));
        if (!ReadBitmapBytes(at, chunk.data(), size)) return 0;
        // The bits past the last cluster in the last byte are no clusters.
        if (at + size == total && layout_.clusterCount % 8 != 0) {
            // With 1003 clusters, 1003 % 8 is 3, so the last byte is masked with 0x07 and only its
            // low three bits are counted.
            chunk[size - 1] &= static_cast<BYTE>((1u << (layout_.clusterCount % 8)) - 1);
        }
        for (std::size_t i = 0; i < size; ++i) used += static_cast<std::uint64_t>(std::popcount(chunk[i]));
    }
    return layout_.clusterCount - used;
}

}  // namespace platform
