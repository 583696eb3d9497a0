/*
 * Parses a FAT boot sector once, at Open, into the sector geometry and the byte offsets of the
 * active table, the fixed root region and the data area, and rejects layouts that do not fit the
 * source or each other. Every later query reads through the shared VolumeSource using those
 * offsets. Entry decodes one table entry by width, FreeClusters scans the table, RootExtents
 * follows the FAT32 root chain into LCN runs, ReadRoot gathers the root folder's bytes, and Label
 * searches them before falling back to the boot sector's copy. Table contents are not cached, so
 * each call rereads the source.
 */
#include "platform/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/codepage.h"

namespace fat {
// The bounds belong to the larger kind: 4084 clusters gives Fat12, 4085 gives Fat16, 65524 gives
// Fat16 and 65525 gives Fat32.
Kind KindForClusterCount(std::uint64_t clusters) {
    return clusters < 4085 ? Kind::Fat12 : clusters < 65525 ? Kind::Fat16 : Kind::Fat32;
}
}  // namespace fat

namespace platform {
namespace {
// At this size one FreeClusters pass covers 524288 FAT16 entries or 262144 FAT32 entries.
constexpr std::size_t kFatChunk = 1 << 20;  // the table is read a megabyte at a time
}

// The constructor is private, so any FatVolume handed out has passed Load; on failure the object
// is dropped and only `error` carries the reason.
std::shared_ptr<FatVolume> FatVolume::Open(std::shared_ptr<VolumeSource> source, std::string* error) {
    std::shared_ptr<FatVolume> v(new FatVolume);
    v->source_ = std::move(source);
    if (!v->Load(error)) return nullptr;
    return v;
}

bool FatVolume::Load(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "FAT: " + why;
        return false;
    };
    // Only 512 bytes are read whatever the sector size, since every boot sector field used here
    // lies within them.
    BYTE boot[512];
    if (!source_->ReadAt(0, boot, sizeof boot)) return fail("boot sector unreadable");
    bytesPerSector_ = LoadLE<WORD>(boot + fat::kBootBytesPerSector);
    sectorsPerCluster_ = boot[fat::kBootSectorsPerCluster];
    reservedSectors_ = LoadLE<WORD>(boot + fat::kBootReservedSectors);
    numberOfFats_ = boot[fat::kBootNumberOfFats];
    rootEntryCount_ = LoadLE<WORD>(boot + fat::kBootRootEntryCount);
    const WORD fat16 = LoadLE<WORD>(boot + fat::kBootFatSize16);
    // A zero 16-bit table size means the 32-bit field holds it; the kind check below relies on
    // that zero to tell a FAT32 boot sector from a FAT12/16 one.
    fatSizeSectors_ = fat16 != 0 ? fat16 : LoadLE<DWORD>(boot + fat::kBootFatSize32);
    const WORD total16 = LoadLE<WORD>(boot + fat::kBootTotalSectors16);
    totalSectors_ = total16 != 0 ? total16 : LoadLE<DWORD>(boot + fat::kBootTotalSectors32);
    // Accepted sector sizes are 512, 1024, 2048 or 4096 bytes.
    if (bytesPerSector_ < 512 || bytesPerSector_ > 4096 || !std::has_single_bit(bytesPerSector_)) {
        return fail("bad bytes per sector");
    }
    if (sectorsPerCluster_ == 0 || !std::has_single_bit(sectorsPerCluster_)) return fail("bad sectors per cluster");
    if (reservedSectors_ == 0 || numberOfFats_ == 0 || fatSizeSectors_ == 0) return fail("bad table layout");
    // Length() divided by the sector size rounds down, so a trailing partial sector of the source
    // does not count toward the volume.
    if (totalSectors_ == 0 || totalSectors_ > source_->Length() / bytesPerSector_) {
        return fail("volume size in the boot sector exceeds the source");
    }
    // Rounds up, so 512 entries of 32 bytes on 512-byte sectors take 32 sectors; a zero entry
    // count takes none.
    const std::uint64_t rootSectors = (rootEntryCount_ * 32ULL + bytesPerSector_ - 1) / bytesPerSector_;
    // Everything before the data area: 1 reserved sector, 2 tables of 20 sectors and 32 root
    // sectors give 73.
    const std::uint64_t metaSectors = reservedSectors_ + numberOfFats_ * fatSizeSectors_ + rootSectors;
    if (metaSectors >= totalSectors_) return fail("tables fill the whole volume");
    // With 20480 total sectors at 4 per cluster, that layout gives (20480 - 73) / 4 = 5101
    // clusters, a FAT16 count; the 3 leftover sectors belong to no cluster.
    clusterCount_ = (totalSectors_ - metaSectors) / sectorsPerCluster_;
    kind_ = fat::KindForClusterCount(clusterCount_);
    // A FAT32 count needs the 16-bit table size to be 0, and a FAT12/16 count needs it nonzero.
    if ((kind_ == fat::Kind::Fat32) != (fat16 == 0)) return fail("cluster count and boot sector layout disagree");
    if (kind_ != fat::Kind::Fat32 && rootEntryCount_ == 0) return fail("no root folder entries");

    // The table must hold an entry for every cluster.
    const std::uint64_t fatBytes = fatSizeSectors_ * bytesPerSector_;
    // Entries 0 and 1 are reserved, so cluster N's entry has index N and the table needs two more
    // entries than there are clusters.
    const std::uint64_t entriesNeeded = clusterCount_ + 2;
    // FAT12 packs two entries into three bytes, rounded up: 5101 clusters would need (5103 * 3 +
    // 1) / 2 = 7655 bytes, and FAT16 needs 10206 for the same count.
    const std::uint64_t bytesNeeded = kind_ == fat::Kind::Fat12   ? (entriesNeeded * 3 + 1) / 2
                                      : kind_ == fat::Kind::Fat16 ? entriesNeeded * 2
                                                                  : entriesNeeded * 4;
    if (fatBytes < bytesNeeded) return fail("table too small for the clusters");

    // Table 0 is used unless a FAT32 volume sets bit 7 of its extended flags; then the low four
    // bits choose the table.
    std::uint32_t activeFat = 0;
    if (kind_ == fat::Kind::Fat32) {
        const WORD flags = LoadLE<WORD>(boot + fat::kBootExtFlags);
        if ((flags & 0x80) != 0) activeFat = flags & 0x0F;
        if (activeFat >= numberOfFats_) return fail("active table number out of range");
        rootCluster_ = LoadLE<DWORD>(boot + fat::kBootRootCluster);
        if (rootCluster_ < 2 || rootCluster_ > clusterCount_ + 1) return fail("root cluster out of range");
        serial_ = LoadLE<DWORD>(boot + fat::kBoot32Serial);
        bootLabel_.assign(reinterpret_cast<const char*>(boot + fat::kBoot32Label), 11);
    } else {
        serial_ = LoadLE<DWORD>(boot + fat::kBoot16Serial);
        bootLabel_.assign(reinterpret_cast<const char*>(boot + fat::kBoot16Label), 11);
    }
    // The active table follows the reserved sectors and any tables before it: table 1 of 20
    // sectors after 1 reserved sector on 512-byte sectors starts at (1 + 20) * 512 = 10752.
    fatOffset_ = (reservedSectors_ + activeFat * fatSizeSectors_) * bytesPerSector_;
    rootOffset_ = (reservedSectors_ + numberOfFats_ * fatSizeSectors_) * bytesPerSector_;
    // When the root entry count is 0 the fixed root takes no sectors, so rootOffset_ and
    // dataOffset_ coincide.
    dataOffset_ = (reservedSectors_ + numberOfFats_ * fatSizeSectors_ + rootSectors) * bytesPerSector_;
    return true;
}

bool FatVolume::ReadFatBytes(std::uint64_t offset, BYTE* out, std::size_t size) const {
    // The offset is checked first so the subtraction cannot wrap; a read that would run past the
    // active table fails instead of reaching the next copy.
    if (offset > fatSizeSectors_ * bytesPerSector_ || size > fatSizeSectors_ * bytesPerSector_ - offset) return false;
    return source_->ReadAt(fatOffset_ + offset, out, size);
}

bool FatVolume::Entry(std::uint32_t cluster, std::uint32_t& value) const {
    if (cluster < 2 || cluster > clusterCount_ + 1) return false;
    BYTE raw[4] = {};
    switch (kind_) {
        case fat::Kind::Fat12: {
            // Cluster 5 starts at byte 7 and takes the high 12 bits of bytes 7-8; cluster 4 starts
            // at byte 6 and takes the low 12 bits of bytes 6-7.
            const std::uint64_t at = cluster + cluster / 2;
            if (!ReadFatBytes(at, raw, 2)) return false;
            const WORD pair = LoadLE<WORD>(raw);
            value = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
            return true;
        }
        case fat::Kind::Fat16:
            if (!ReadFatBytes(cluster * 2ULL, raw, 2)) return false;
            value = LoadLE<WORD>(raw);
            return true;
        case fat::Kind::Fat32:
            if (!ReadFatBytes(cluster * 4ULL, raw, 4)) return false;
            // The top four bits of a FAT32 entry are reserved and are cleared before the value is
            // compared with 0 or the chain marks.
            value = LoadLE<DWORD>(raw) & 0x0FFFFFFF;
            return true;
    }
    return false;
}

std::uint64_t FatVolume::FreeClusters() const {
    if (kind_ == fat::Kind::Fat12) {
        std::uint64_t free = 0;
        for (std::uint32_t c = 2; c < clusterCount_ + 2; ++c) {
            // Starting at 1 makes an entry that fails to read count as used.
            std::uint32_t v = 1;
            if (Entry(c, v) && v == 0) ++free;
        }
        return free;
    }
    const std::size_t width = kind_ == fat::Kind::Fat16 ? 2 : 4;
    std::vector<BYTE> chunk(kFatChunk);
    std::uint64_t free = 0;
    std::uint64_t cluster = 2;
    const std::uint64_t end = clusterCount_ + 2;
    while (cluster < end) {
        const std::uint64_t count = std::min<std::uint64_t>(end - cluster, kFatChunk / width);
        // A failed read makes the whole result 0 rather than a partial count.
        if (!ReadFatBytes(cluster * width, chunk.data(), static_cast<std::size_t>(count * width))) return 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t v = width == 2 ? LoadLE<WORD>(chunk.data() + i * 2)
                                               : LoadLE<DWORD>(chunk.data() + i * 4) & 0x0FFFFFFF;
            // Only a zero entry is free; bad-cluster and end-of-chain marks count as used.
            if (v == 0) ++free;
        }
        cluster += count;
    }
    return free;
}

bool FatVolume::RootExtents(std::vector<fat::Extent>& extents) const {
    extents.clear();
    // FAT12/16 roots occupy no clusters, so the result is an empty list and success.
    if (kind_ != fat::Kind::Fat32) return true;
    const std::uint32_t endMark = 0x0FFFFFF8;
    std::uint32_t cluster = rootCluster_;
    // Bounded: a chain never visits more clusters than the volume has.
    for (std::uint64_t steps = 0; steps <= clusterCount_; ++steps) {
        const std::uint64_t lcn = cluster - 2ULL;
        // Consecutive clusters extend the last run: the chain 5, 6, 7, 10 gives runs {3, 3} and
        // {8, 1}.
        if (!extents.empty() && extents.back().lcn + extents.back().clusters == lcn) {
            ++extents.back().clusters;
        } else {
            extents.push_back({lcn, 1});
        }
        std::uint32_t next = 0;
        if (!Entry(cluster, next)) return false;
        if (next >= endMark) return true;
        if (next < 2 || next > clusterCount_ + 1) return false;  // free, reserved or past the table
        cluster = next;
    }
    return false;  // longer than the volume: a loop
}

bool FatVolume::ReadRoot(std::vector<BYTE>& bytes) const {
    if (kind_ != fat::Kind::Fat32) {
        // A fixed root of 512 entries reads 16384 bytes.
        bytes.assign(rootEntryCount_ * 32ULL, 0);
        return source_->ReadAt(rootOffset_, bytes.data(), bytes.size());
    }
    std::vector<fat::Extent> extents;
    if (!RootExtents(extents)) return false;
    bytes.clear();
    for (const auto& e : extents) {
        const std::size_t at = bytes.size();
        // Runs are appended whole, so the result is a multiple of the cluster size and may end in
        // unused entries.
        bytes.resize(at + e.clusters * BytesPerCluster());
        if (!source_->ReadAt(dataOffset_ + e.lcn * BytesPerCluster(), bytes.data() + at, e.clusters * BytesPerCluster())) {
            return false;
        }
    }
    return true;
}

std::u16string FatVolume::Label() const {
    auto trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
        return OemToUtf16(s);
    };
    // The root folder's label entry is the one Windows shows; the boot sector's is a copy.
    std::vector<BYTE> root;
    // If the root cannot be read, the boot sector's label is used instead.
    if (ReadRoot(root)) {
        for (std::size_t at = 0; at + fat::kDirEntrySize <= root.size(); at += fat::kDirEntrySize) {
            const BYTE first = root[at];
            // A first byte of 0 ends the folder, so no entry after it is examined.
            if (first == fat::kEntryFree) break;
            const BYTE attr = root[at + fat::kDirAttributes];
            // A long-name entry's attribute byte 0x0F includes the label bit, so it is skipped
            // here before the label test could match it.
            if (first == fat::kEntryDeleted || (attr & fat::kAttrLongName) == fat::kAttrLongName) continue;
            if ((attr & fat::kAttrVolumeLabel) != 0) {
                return trimmed(std::string(reinterpret_cast<const char*>(root.data() + at), 11));
            }
        }
    }
    // This padded placeholder stands for a volume with no label and gives an empty string; any
    // other boot label is trimmed of trailing spaces and NULs and converted from the OEM code
    // page.
    if (bootLabel_ == "NO NAME    ") return {};
    return trimmed(bootLabel_);
}

}  // namespace platform
