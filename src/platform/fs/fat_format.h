// FAT on-disk layouts, declared once for the platform's FAT services and the FAT engine: the
// boot sector and the layout it gives, folder entries and long-name pieces, and table entries
// with their marks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/wintypes.h"

namespace fat {

// Boot sector (BIOS parameter block) fields.
inline constexpr std::size_t kBootBytesPerSector = 0x0B;
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D;
inline constexpr std::size_t kBootReservedSectors = 0x0E;
inline constexpr std::size_t kBootNumberOfFats = 0x10;
inline constexpr std::size_t kBootRootEntryCount = 0x11;
inline constexpr std::size_t kBootTotalSectors16 = 0x13;
inline constexpr std::size_t kBootFatSize16 = 0x16;
inline constexpr std::size_t kBootTotalSectors32 = 0x20;
inline constexpr std::size_t kBoot16Serial = 0x27;
inline constexpr std::size_t kBoot16Label = 0x2B;
inline constexpr std::size_t kBootFatSize32 = 0x24;
inline constexpr std::size_t kBootExtFlags = 0x28;
inline constexpr std::size_t kBootRootCluster = 0x2C;
inline constexpr std::size_t kBoot32Serial = 0x43;
inline constexpr std::size_t kBoot32Label = 0x47;

// Directory entries (32 bytes): the short entry, and the long-name pieces stored before it.
inline constexpr std::size_t kDirEntrySize = 32;
inline constexpr std::size_t kDirAttributes = 11;
inline constexpr std::size_t kDirFirstClusterHigh = 20;
inline constexpr std::size_t kDirWriteTime = 22;
inline constexpr std::size_t kDirWriteDate = 24;
inline constexpr std::size_t kDirFirstClusterLow = 26;
inline constexpr std::size_t kDirFileSize = 28;
inline constexpr BYTE kAttrReadOnly = 0x01;
inline constexpr BYTE kAttrHidden = 0x02;
inline constexpr BYTE kAttrSystem = 0x04;
inline constexpr BYTE kAttrVolumeLabel = 0x08;
inline constexpr BYTE kAttrDirectory = 0x10;
inline constexpr BYTE kAttrArchive = 0x20;
inline constexpr BYTE kAttrLongName = 0x0F;
inline constexpr BYTE kEntryFree = 0x00;
inline constexpr BYTE kEntryDeleted = 0xE5;
inline constexpr BYTE kEntryKanjiE5 = 0x05;       // a name whose first byte is really 0xE5
inline constexpr BYTE kLongNameLast = 0x40;       // order byte of the piece that ends the name
inline constexpr BYTE kLongNameOrderMask = 0x3F;
inline constexpr std::size_t kLongNameCharsPerEntry = 13;
// Where the 13 UTF-16 characters of a long-name piece lie.
inline constexpr std::size_t kLongNameCharAt[kLongNameCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
inline constexpr char kDotName[] = ".          ";    // the 11 name bytes of "." and ".."
inline constexpr char kDotDotName[] = "..         ";

// Windows's rule: fewer than 4085 clusters is FAT12, fewer than 65525 FAT16, else FAT32.
enum class Kind { Fat12, Fat16, Fat32 };
Kind KindForClusterCount(std::uint64_t clusters);

// Table entries: FAT32 keeps 28 bits of its four bytes. A free cluster is 0; from the
// end-of-chain marks up, the chain ends.
inline constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
inline constexpr std::uint32_t kFreeCluster = 0;
std::uint32_t EndOfChainMark(Kind kind);  // 0xFF8, 0xFFF8, 0x0FFFFFF8
inline bool IsEndOfChain(Kind kind, std::uint32_t value) { return value >= EndOfChainMark(kind); }
// The value of entry `index` of a piece of the table that starts at entry 0 of a FAT16 or FAT32
// table page (FAT12 entries straddle bytes: see TableEntry12).
inline std::uint32_t TableEntry(Kind kind, const BYTE* table, std::uint64_t index) {
    return kind == Kind::Fat32 ? LoadLE<DWORD>(table + index * 4) & kFat32EntryMask : LoadLE<WORD>(table + index * 2);
}
// A FAT12 entry from the two bytes at `cluster` * 3 / 2.
inline std::uint32_t TableEntry12(const BYTE* pair, std::uint64_t cluster) {
    const WORD both = LoadLE<WORD>(pair);
    return (cluster & 1) != 0 ? both >> 4 : both & 0x0FFF;
}

// The layout a boot sector gives, checked: sector and cluster sizes powers of two, tables and a
// root that leave room for data, a cluster count that agrees with the boot sector's form, a
// table with an entry for every cluster, an active table (FAT32, the low four bits of the
// extended flags when mirroring is off) and a root cluster that exist. Offsets are bytes from
// the volume's start, in 64 bits; the fixed root of FAT12/16 takes whole sectors (an entry count
// that does not fill its last sector still takes it).
struct BootLayout {
    std::uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, numberOfFats = 0, rootEntryCount = 0;
    std::uint64_t fatSizeSectors = 0, totalSectors = 0, rootSectors = 0, clusterCount = 0;
    Kind kind = Kind::Fat16;
    std::uint32_t activeFat = 0, rootCluster = 0, serial = 0;
    std::uint64_t fatOffset = 0;   // the table copy in use
    std::uint64_t rootOffset = 0;  // the fixed root of FAT12/16
    std::uint64_t dataOffset = 0;  // FAT cluster 2
    std::string label;             // the boot sector's 11 bytes
    std::uint64_t BytesPerCluster() const { return static_cast<std::uint64_t>(bytesPerSector) * sectorsPerCluster; }
};
// From the first 512 bytes of the volume; nothing, and `why`, for a sector that is not a sound
// FAT boot sector.
std::optional<BootLayout> ParseBootSector(const BYTE* boot, std::string* why);

struct Extent {
    std::uint64_t lcn;
    std::uint64_t clusters;
};


}  // namespace fat
