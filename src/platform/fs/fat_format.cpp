#include "platform/fs/fat_format.h"

#include <bit>

namespace fat {

Kind KindForClusterCount(std::uint64_t clusters) {
    return clusters < 4085 ? Kind::Fat12 : clusters < 65525 ? Kind::Fat16 : Kind::Fat32;
}

std::uint32_t EndOfChainMark(Kind kind) {
    return kind == Kind::Fat12 ? 0xFF8 : kind == Kind::Fat16 ? 0xFFF8 : 0x0FFFFFF8;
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
    if (l.bytesPerSector < 512 || l.bytesPerSector > 4096 || !std::has_single_bit(l.bytesPerSector)) {
        return fail("bad bytes per sector");
    }
    if (l.sectorsPerCluster == 0 || !std::has_single_bit(l.sectorsPerCluster)) return fail("bad sectors per cluster");
    if (l.reservedSectors == 0 || l.numberOfFats == 0 || l.fatSizeSectors == 0) return fail("bad table layout");
    if (l.totalSectors == 0) return fail("no sectors");
    // The fixed root takes whole sectors.
    l.rootSectors = (l.rootEntryCount * 32ULL + l.bytesPerSector - 1) / l.bytesPerSector;
    const std::uint64_t metaSectors = l.reservedSectors + l.numberOfFats * l.fatSizeSectors + l.rootSectors;
    if (metaSectors >= l.totalSectors) return fail("tables fill the whole volume");
    l.clusterCount = (l.totalSectors - metaSectors) / l.sectorsPerCluster;
    l.kind = KindForClusterCount(l.clusterCount);
    if ((l.kind == Kind::Fat32) != (fat16 == 0)) return fail("cluster count and boot sector layout disagree");
    if (l.kind != Kind::Fat32 && l.rootEntryCount == 0) return fail("no root folder entries");

    // The table must hold an entry for every cluster.
    const std::uint64_t fatBytes = l.fatSizeSectors * l.bytesPerSector;
    const std::uint64_t entriesNeeded = l.clusterCount + 2;
    const std::uint64_t bytesNeeded = l.kind == Kind::Fat12   ? (entriesNeeded * 3 + 1) / 2
                                      : l.kind == Kind::Fat16 ? entriesNeeded * 2
                                                              : entriesNeeded * 4;
    if (fatBytes < bytesNeeded) return fail("table too small for the clusters");

    if (l.kind == Kind::Fat32) {
        const WORD flags = LoadLE<WORD>(boot + kBootExtFlags);
        if ((flags & 0x80) != 0) l.activeFat = flags & 0x0F;  // bit 7: the copies are not mirrored
        if (l.activeFat >= l.numberOfFats) return fail("active table number out of range");
        l.rootCluster = LoadLE<DWORD>(boot + kBootRootCluster);
        if (l.rootCluster < 2 || l.rootCluster > l.clusterCount + 1) return fail("root cluster out of range");
        l.serial = LoadLE<DWORD>(boot + kBoot32Serial);
        l.label.assign(reinterpret_cast<const char*>(boot + kBoot32Label), 11);
    } else {
        l.serial = LoadLE<DWORD>(boot + kBoot16Serial);
        l.label.assign(reinterpret_cast<const char*>(boot + kBoot16Label), 11);
    }
    l.fatOffset = (l.reservedSectors + l.activeFat * l.fatSizeSectors) * l.bytesPerSector;
    l.rootOffset = (l.reservedSectors + l.numberOfFats * l.fatSizeSectors) * l.bytesPerSector;
    l.dataOffset = (l.reservedSectors + l.numberOfFats * l.fatSizeSectors + l.rootSectors) * l.bytesPerSector;
    return l;
}

}  // namespace fat
