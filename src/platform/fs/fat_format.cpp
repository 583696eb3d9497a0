/*
 * Decodes the FAT boot sector into a checked layout and supplies the table arithmetic built on it.
 * The FAT kind follows from the cluster count alone. Entries are read from an in-memory copy of
 * the table, with FAT12's packed 12-bit entries handled separately. The long-name checksum of a
 * short name is computed here too.
 */
#include "platform/fs/fat_format.h"

#include <bit>

namespace fat {

Kind KindForClusterCount(std::uint64_t clusters) {
    // 4084 clusters is FAT12, 4085 is FAT16, and 65525 is FAT32.
    return clusters < kMinFat16Clusters ? Kind::Fat12 : clusters < kMinFat32Clusters ? Kind::Fat16 : Kind::Fat32;
}

std::uint32_t EndOfChainMark(Kind kind) {
    return kind == Kind::Fat12 ? 0xFF8 : kind == Kind::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
}

BYTE ShortNameChecksum(const BYTE* shortName) {
    BYTE sum = 0;
    // Each step rotates the running sum right by one bit, then adds the next name byte, modulo
    // 256.
    for (std::size_t i = 0; i < kDirNameLength; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
}

std::optional<std::uint32_t> ReadTableEntry(Kind kind, const BYTE* table, std::size_t tableBytes, std::uint64_t cluster) {
    const std::uint64_t at = TableEntryOffset(kind, cluster);
    // A FAT12 entry is read as the whole 16-bit word holding it, and TableEntry12 keeps 12 of its
    // bits.
    const std::size_t width = kind == Kind::Fat32 ? 4 : 2;  // FAT12: the two bytes the entry straddles
    // Tested as a subtraction, so a cluster far past the table cannot wrap the offset. In FAT12,
    // cluster 3 starts at byte 4 and needs bytes 4 and 5.
    if (at > tableBytes || tableBytes - at < width) return std::nullopt;
    // `table + at` already points at the entry, hence index 0 for FAT16 and FAT32.
    return kind == Kind::Fat12 ? TableEntry12(table + at, cluster) : TableEntry(kind, table + at, 0);
}

bool LooksLikeBootSector(const BYTE* boot) {
    const bool jump = boot[kBootJump] == 0xEB || boot[kBootJump] == 0xE9;
    const auto bps = LoadLE<WORD>(boot + kBootBytesPerSector);
    const BYTE spc = boot[kBootSectorsPerCluster];
    // Only 512, 1024, 2048 and 4096 pass.
    const bool sectorSize = bps >= kMinBytesPerSector && bps <= kMaxBytesPerSector && std::has_single_bit(bps);
    // A sectors-per-cluster byte of 0 fails has_single_bit, so it is rejected here.
    return jump && sectorSize && std::has_single_bit(spc) && LoadLE<WORD>(boot + kBootReservedSectors) > 0 &&
           boot[kBootNumberOfFats] > 0 && boot[kBootSignatureAt] == 0x55 && boot[kBootSignatureAt + 1] == 0xAA;
}

std::optional<BootLayout> ParseBootSector(const BYTE* boot, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<BootLayout> {
        if (why != nullptr) *why = text;
        return std::nullopt;
    };
    BootLayout l;
    l.bytesPerSector = LoadLE<WORD>(boot + kBootBytesPerSector);
    l.sectorsPerCluster = boot[kBootSectorsPerCluster];
    l.reservedSectors = LoadLE<WORD>(boot + kBootReservedSectors);
    l.numberOfFats = boot[kBootNumberOfFats];
    l.rootEntryCount = LoadLE<WORD>(boot + kBootRootEntryCount);
    const WORD fat16 = LoadLE<WORD>(boot + kBootFatSize16);
    l.fatSizeSectors = fat16 != 0 ? fat16 : LoadLE<DWORD>(boot + kBootFatSize32);
    const WORD total16 = LoadLE<WORD>(boot + kBootTotalSectors16);
    l.totalSectors = total16 != 0 ? total16 : LoadLE<DWORD>(boot + kBootTotalSectors32);
    if (l.bytesPerSector < kMinBytesPerSector || l.bytesPerSector > kMaxBytesPerSector || !std::has_single_bit(l.bytesPerSector)) {
        return fail("bad bytes per sector");
    }
    if (l.sectorsPerCluster == 0 || !std::has_single_bit(l.sectorsPerCluster)) return fail("bad sectors per cluster");
    if (l.reservedSectors == 0 || l.numberOfFats == 0 || l.fatSizeSectors == 0) return fail("bad table layout");
    if (l.totalSectors == 0) return fail("no sectors");
    // The fixed root takes whole sectors.
    l.rootSectors = (l.RootBytes() + l.bytesPerSector - 1) / l.bytesPerSector;
    const std::uint64_t metaSectors = l.reservedSectors + l.numberOfFats * l.fatSizeSectors + l.rootSectors;
    if (metaSectors >= l.totalSectors) return fail("tables fill the whole volume");
    // Sectors after the tables and the root that do not fill a whole cluster are dropped.
    l.clusterCount = (l.totalSectors - metaSectors) / l.sectorsPerCluster;
    l.kind = KindForClusterCount(l.clusterCount);
    if ((l.kind == Kind::Fat32) != (fat16 == 0)) return fail("cluster count and boot sector layout disagree");
    // Cluster numbers past the last one below the marks could not be told from a mark.
    if (l.clusterCount > kMaxFat32Clusters) return fail("more clusters than a table can number");
    if (l.kind != Kind::Fat32 && l.rootEntryCount == 0) return fail("no root folder entries");

    // The table must hold an entry for every cluster.
    if (l.fatSizeSectors * l.bytesPerSector < TableBytes(l.kind, l.clusterCount + kFirstDataCluster)) {
        return fail("table too small for the clusters");
    }

    if (l.kind == Kind::Fat32) {
        const WORD flags = LoadLE<WORD>(boot + kBootExtFlags);
        // With mirroring on, table 0 stays the active one.
        if ((flags & kExtFlagsNotMirrored) != 0) l.activeFat = flags & kExtFlagsActiveFat;
        if (l.activeFat >= l.numberOfFats) return fail("active table number out of range");
        l.rootCluster = LoadLE<DWORD>(boot + kBootRootCluster);
        if (l.rootCluster < kFirstDataCluster || l.rootCluster > l.clusterCount + 1) return fail("root cluster out of range");
        l.serial = LoadLE<DWORD>(boot + kBoot32Serial);
        l.label.assign(reinterpret_cast<const char*>(boot + kBoot32Label), kBootLabelLength);
    } else {
        l.serial = LoadLE<DWORD>(boot + kBoot16Serial);
        l.label.assign(reinterpret_cast<const char*>(boot + kBoot16Label), kBootLabelLength);
    }
    // The sums are in 64 bits because fatSizeSectors is, so large FAT32 volumes give no overflow.
    l.fatOffset = (l.reservedSectors + l.activeFat * l.fatSizeSectors) * l.bytesPerSector;
    l.rootOffset = (l.reservedSectors + l.numberOfFats * l.fatSizeSectors) * l.bytesPerSector;
    l.dataOffset = (l.reservedSectors + l.numberOfFats * l.fatSizeSectors + l.rootSectors) * l.bytesPerSector;
    return l;
}

}  // namespace fat
