// FAT on-disk layouts, declared once for the platform's FAT services and the FAT engine: the
// boot sector and the layout it gives, folder entries and long-name pieces, and table entries
// with their marks. Every FAT fact the program relies on lives here, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/wintypes.h"

namespace fat {

// Boot sector (BIOS parameter block) fields.
inline constexpr std::size_t kBootSectorSize = 512;
inline constexpr std::size_t kBootJump = 0x00;
inline constexpr std::size_t kBootBytesPerSector = 0x0B;
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D;
inline constexpr std::size_t kBootReservedSectors = 0x0E;
inline constexpr std::size_t kBootNumberOfFats = 0x10;
inline constexpr std::size_t kBootRootEntryCount = 0x11;
inline constexpr std::size_t kBootTotalSectors16 = 0x13;
inline constexpr std::size_t kBootMedia = 0x15;  // also the low byte of table entry 0
inline constexpr std::size_t kBootFatSize16 = 0x16;
inline constexpr std::size_t kBootTotalSectors32 = 0x20;
inline constexpr std::size_t kBoot16Serial = 0x27;
inline constexpr std::size_t kBoot16Label = 0x2B;
inline constexpr std::size_t kBootFatSize32 = 0x24;
inline constexpr std::size_t kBootExtFlags = 0x28;
inline constexpr std::size_t kBootRootCluster = 0x2C;
inline constexpr std::size_t kBoot32Serial = 0x43;
inline constexpr std::size_t kBoot32Label = 0x47;
inline constexpr std::size_t kBootLabelLength = 11;
inline constexpr std::size_t kBootSignatureAt = 0x1FE;  // 0x55 0xAA
static_assert(kBoot16Label + kBootLabelLength <= kBootSignatureAt && kBoot32Label + kBootLabelLength <= kBootSignatureAt);
static_assert(kBootSignatureAt + 2 == kBootSectorSize);
inline constexpr WORD kExtFlagsNotMirrored = 0x80;  // FAT32: only the active table is kept up to date
inline constexpr WORD kExtFlagsActiveFat = 0x0F;
inline constexpr char kNoLabel[] = "NO NAME    ";  // the label a formatter writes when none is given
// Sector sizes the boot sector may give.
inline constexpr std::uint32_t kMinBytesPerSector = 512;
inline constexpr std::uint32_t kMaxBytesPerSector = 4096;

// Folder entries (32 bytes): the short entry, and the long-name pieces stored before it.
inline constexpr std::size_t kDirEntrySize = 32;
// A folder holds at most this many entries (2 MiB): a longer chain is no folder's.
inline constexpr std::size_t kMaxFolderEntries = 65536;
inline constexpr std::size_t kDirName = 0;              // 8 bytes of name, 3 of extension, space-padded
inline constexpr std::size_t kDirNameLength = 11;
inline constexpr std::size_t kDirBaseNameLength = 8;
inline constexpr std::size_t kDirExtension = 8;
inline constexpr std::size_t kDirAttributes = 11;
inline constexpr std::size_t kDirCaseFlags = 12;         // lower-case name and extension bits
inline constexpr std::size_t kDirCreateTenths = 13;      // 0-199: hundredths of two seconds
inline constexpr std::size_t kDirCreateTime = 14;
inline constexpr std::size_t kDirCreateDate = 16;
inline constexpr std::size_t kDirAccessDate = 18;
inline constexpr std::size_t kDirFirstClusterHigh = 20;  // FAT32 only
inline constexpr std::size_t kDirWriteTime = 22;
inline constexpr std::size_t kDirWriteDate = 24;
inline constexpr std::size_t kDirFirstClusterLow = 26;
inline constexpr std::size_t kDirFileSize = 28;
static_assert(kDirName + kDirNameLength == kDirAttributes && kDirName + kDirBaseNameLength == kDirExtension);
static_assert(kDirExtension + 3 == kDirNameLength);
static_assert(kDirAttributes + 1 == kDirCaseFlags && kDirAccessDate + 2 == kDirFirstClusterHigh);
inline constexpr BYTE kCaseFlagBits = 0x18;  // the only bits of kDirCaseFlags ever set
inline constexpr BYTE kMaxCreateTenths = 199;
static_assert(kDirFileSize + 4 == kDirEntrySize);
inline constexpr BYTE kAttrReadOnly = 0x01;
inline constexpr BYTE kAttrHidden = 0x02;
inline constexpr BYTE kAttrSystem = 0x04;
inline constexpr BYTE kAttrVolumeLabel = 0x08;
inline constexpr BYTE kAttrDirectory = 0x10;
inline constexpr BYTE kAttrArchive = 0x20;
inline constexpr BYTE kAttrLongName = 0x0F;      // read-only, hidden, system and label together
inline constexpr BYTE kAttrLongNameMask = 0x3F;  // the bits that decide a long-name piece
inline constexpr BYTE kAttrReserved = 0xC0;      // never set in a sound entry
inline constexpr BYTE kEntryFree = 0x00;         // this entry and all after it are unused
inline constexpr BYTE kEntryDeleted = 0xE5;
inline constexpr BYTE kEntryKanjiE5 = 0x05;      // a name whose first byte is really 0xE5
inline constexpr BYTE kEntryDot = 0x2E;          // "." and ".." open every folder but the root
inline constexpr char kDotName[] = ".          ";  // the 11 name bytes of "." and ".."
inline constexpr char kDotDotName[] = "..         ";
static_assert(sizeof kDotName == kDirNameLength + 1 && sizeof kDotDotName == kDirNameLength + 1);

// Long-name pieces: the order byte, the attributes kAttrLongName, the short name's checksum,
// and 13 UTF-16 units spread over three places; the piece that ends the name comes first on
// disk and carries kLongNameLast. A name has at most 20 pieces (255 characters).
inline constexpr std::size_t kLongNameOrder = 0;
inline constexpr std::size_t kLongNameChecksum = 13;
inline constexpr BYTE kLongNameLast = 0x40;
inline constexpr BYTE kLongNameOrderMask = 0x3F;
inline constexpr BYTE kLongNameOrderFlags = 0xC0;  // the last mark, and a bit no sound piece sets
inline constexpr BYTE kLongNameMaxPieces = 20;
inline constexpr std::size_t kLongNameCharsPerEntry = 13;
inline constexpr std::size_t kLongNameCharAt[kLongNameCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
static_assert(kLongNameCharAt[4] + 2 == kDirAttributes && kLongNameCharAt[5] == kLongNameChecksum + 1);
static_assert(kLongNameCharAt[10] + 2 == kDirFirstClusterLow && kLongNameCharAt[12] + 2 == kDirEntrySize);

// Reading entries. A long-name piece is any entry whose low six attribute bits are kAttrLongName.
inline bool IsLongNamePiece(const BYTE* entry) { return (entry[kDirAttributes] & kAttrLongNameMask) == kAttrLongName; }
// The piece that holds the end of the name, whatever its order (a deleted piece, 0xE5, has lost
// the mark).
inline bool IsLastLongNamePiece(const BYTE* entry) { return (entry[kLongNameOrder] & kLongNameOrderFlags) == kLongNameLast; }
inline bool IsDotEntry(const BYTE* entry) { return entry[kDirName] == kEntryDot; }
// The first cluster: FAT32 keeps its high 16 bits at kDirFirstClusterHigh, FAT12/16 use that
// word for other things.
inline std::uint32_t FirstCluster(const BYTE* entry, bool fat32) {
    const std::uint32_t low = LoadLE<WORD>(entry + kDirFirstClusterLow);
    return fat32 ? (static_cast<std::uint32_t>(LoadLE<WORD>(entry + kDirFirstClusterHigh)) << 16) | low : low;
}
inline char16_t LongNameUnit(const BYTE* piece, std::size_t index) { return LoadLE<WCHAR>(piece + kLongNameCharAt[index]); }
// The checksum a long-name piece carries of the 11 name bytes of its short entry.
BYTE ShortNameChecksum(const BYTE* shortName);

// Windows's rule: fewer than 4085 clusters is FAT12, fewer than 65525 FAT16, else FAT32. FAT32
// cluster numbers stop below the marks.
inline constexpr std::uint64_t kMinFat16Clusters = 4085;
inline constexpr std::uint64_t kMinFat32Clusters = 65525;
inline constexpr std::uint64_t kMaxFat32Clusters = 0x0FFFFFF5;
enum class Kind { Fat12, Fat16, Fat32 };
Kind KindForClusterCount(std::uint64_t clusters);

// Table entries: FAT32 keeps 28 bits of its four bytes (the top four are reserved and masked
// off when read). A free cluster is 0; the bad-cluster mark is the one below the end-of-chain
// marks; from the end-of-chain marks up, the chain ends. Entries 0 and 1 are reserved: data
// clusters are numbered from 2.
inline constexpr std::uint32_t kFat32EntryMask = 0x0FFFFFFF;
inline constexpr std::uint32_t kFreeCluster = 0;
inline constexpr std::uint32_t kFirstDataCluster = 2;
std::uint32_t EndOfChainMark(Kind kind);  // 0xFF8, 0xFFF8, 0x0FFFFFF8
inline bool IsEndOfChain(Kind kind, std::uint32_t value) { return value >= EndOfChainMark(kind); }
inline std::uint32_t BadClusterMark(Kind kind) { return EndOfChainMark(kind) - 1; }
// Bytes of a table entry of FAT16 and FAT32 (FAT12 packs two entries in three bytes).
inline std::size_t TableEntryWidth(Kind kind) { return kind == Kind::Fat32 ? 4 : 2; }
// Where the entry of `cluster` starts in the table, and how many bytes a table of `entries`
// entries takes.
inline std::uint64_t TableEntryOffset(Kind kind, std::uint64_t cluster) {
    return kind == Kind::Fat12 ? cluster + cluster / 2 : cluster * TableEntryWidth(kind);
}
inline std::uint64_t TableBytes(Kind kind, std::uint64_t entries) {
    return kind == Kind::Fat12 ? (entries * 3 + 1) / 2 : entries * TableEntryWidth(kind);
}
// The value of entry `index` of a piece of the table that starts at entry 0 of a FAT16 or FAT32
// table page (FAT12 entries straddle bytes: see TableEntry12).
inline std::uint32_t TableEntry(Kind kind, const BYTE* table, std::uint64_t index) {
    return kind == Kind::Fat32 ? LoadLE<DWORD>(table + index * 4) & kFat32EntryMask : LoadLE<WORD>(table + index * 2);
}
// A FAT12 entry from the two bytes at `cluster` * 3 / 2: an even cluster has the low 12 bits,
// an odd one the high 12.
inline std::uint32_t TableEntry12(const BYTE* pair, std::uint64_t cluster) {
    const WORD both = LoadLE<WORD>(pair);
    return (cluster & 1) != 0 ? both >> 4 : both & 0x0FFF;
}
// The entry of `cluster` in a whole table of `tableBytes` bytes, of any width; nothing when it
// lies past the table's end.
std::optional<std::uint32_t> ReadTableEntry(Kind kind, const BYTE* table, std::size_t tableBytes, std::uint64_t cluster);

// Whether a sector looks like a FAT boot sector at all: a jump, a sane sector and cluster size,
// reserved sectors and tables, and the signature. ParseBootSector checks the rest.
bool LooksLikeBootSector(const BYTE* boot);

// The layout a boot sector gives, checked: sector and cluster sizes powers of two, tables and a
// root that leave room for data, a cluster count that agrees with the boot sector's form (and,
// on FAT32, stays below the marks), a table with an entry for every cluster, an active table
// (FAT32, the low four bits of the extended flags when mirroring is off) and a root cluster that
// exist. Offsets are bytes from the volume's start, in 64 bits; the fixed root of FAT12/16 takes
// whole sectors (an entry count that does not fill its last sector still takes it).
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
    std::uint64_t RootBytes() const { return static_cast<std::uint64_t>(rootEntryCount) * kDirEntrySize; }
};
// From the first 512 bytes of the volume; nothing, and `why`, for a sector that is not a sound
// FAT boot sector.
std::optional<BootLayout> ParseBootSector(const BYTE* boot, std::string* why);

struct Extent {
    std::uint64_t lcn;
    std::uint64_t clusters;
};

}  // namespace fat
