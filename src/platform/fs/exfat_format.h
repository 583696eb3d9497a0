// exFAT on-disk layouts, declared once for the platform's exFAT services and the exFAT engine:
// the boot region (main and backup, with its checksum sector), the geometry it gives, the
// allocation table's marks, and folder entries read as entry sets (a File entry, its Stream
// Extension and its File Name entries, live or deleted), with the set checksum and the name hash
// that tie them together. Every exFAT fact the program relies on lives here, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/wintypes.h"

namespace exfat {

// Boot sector fields (sector 0 of the boot region).
inline constexpr std::size_t kBootJump = 0x00;
inline constexpr std::size_t kBootName = 0x03;  // "EXFAT   "
inline constexpr std::size_t kBootNameLength = 8;
inline constexpr char kBootNameText[] = "EXFAT   ";
inline constexpr std::size_t kBootMustBeZero = 0x0B;  // where a FAT boot sector keeps its parameters
inline constexpr std::size_t kBootMustBeZeroLength = 53;
inline constexpr std::size_t kBootPartitionOffset = 0x40;
inline constexpr std::size_t kBootVolumeLength = 0x48;
inline constexpr std::size_t kBootFatOffset = 0x50;
inline constexpr std::size_t kBootFatLength = 0x54;
inline constexpr std::size_t kBootClusterHeapOffset = 0x58;
inline constexpr std::size_t kBootClusterCount = 0x5C;
inline constexpr std::size_t kBootRootCluster = 0x60;
inline constexpr std::size_t kBootSerial = 0x64;
inline constexpr std::size_t kBootRevision = 0x68;  // minor byte, then major
inline constexpr std::size_t kBootVolumeFlags = 0x6A;
inline constexpr std::size_t kBootBytesPerSectorShift = 0x6C;
inline constexpr std::size_t kBootSectorsPerClusterShift = 0x6D;
inline constexpr std::size_t kBootNumberOfFats = 0x6E;
inline constexpr std::size_t kBootDriveSelect = 0x6F;
inline constexpr std::size_t kBootPercentInUse = 0x70;
inline constexpr std::size_t kBootSignatureAt = 0x1FE;  // 0x55 0xAA
static_assert(kBootName + kBootNameLength == kBootMustBeZero && kBootMustBeZero + kBootMustBeZeroLength == kBootPartitionOffset);
static_assert(kBootPartitionOffset + 8 == kBootVolumeLength && kBootVolumeLength + 8 == kBootFatOffset);
static_assert(kBootFatOffset + 4 == kBootFatLength && kBootFatLength + 4 == kBootClusterHeapOffset);
static_assert(kBootClusterHeapOffset + 4 == kBootClusterCount && kBootClusterCount + 4 == kBootRootCluster);
static_assert(kBootRootCluster + 4 == kBootSerial && kBootSerial + 4 == kBootRevision && kBootRevision + 2 == kBootVolumeFlags);
static_assert(kBootVolumeFlags + 2 == kBootBytesPerSectorShift && kBootDriveSelect + 1 == kBootPercentInUse);
inline constexpr WORD kVolumeFlagActiveFat = 0x0001;  // the second table is the one in use
inline constexpr BYTE kMinBytesPerSectorShift = 9;    // 512 bytes
inline constexpr BYTE kMaxBytesPerSectorShift = 12;   // 4096 bytes
inline constexpr BYTE kMaxClusterShift = 25;          // clusters of at most 32 MiB
inline constexpr BYTE kRevisionMajor = 1;

// The boot region: the boot sector, eight extended boot sectors, the OEM parameters, a reserved
// sector, and a sector filled with the region's checksum; the backup region follows it.
inline constexpr std::size_t kBootRegionSectors = 12;
inline constexpr std::size_t kChecksummedSectors = 11;
inline constexpr std::size_t kChecksumSector = 11;
inline constexpr std::size_t kBackupRegionSector = 12;
inline constexpr std::size_t kMaxBootRegionBytes = kBootRegionSectors << kMaxBytesPerSectorShift;
static_assert(kChecksummedSectors == kChecksumSector && kChecksumSector + 1 == kBootRegionSectors);
// The checksum over the first 11 sectors of a boot region of `bytesPerSector` sectors, leaving
// out the volume flags and the percent in use (they change while the volume is used).
DWORD BootChecksum(const BYTE* region, std::uint32_t bytesPerSector);

// Allocation table entries: 32 bits each, clusters numbered from 2.
inline constexpr std::uint32_t kFirstDataCluster = 2;
inline constexpr std::uint32_t kFreeCluster = 0;
inline constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaxClusterCount = 0xFFFFFFF5;  // higher numbers would collide with the marks
inline constexpr std::size_t kFatEntryWidth = 4;
inline bool IsEndOfChain(std::uint32_t value) { return value == kEndOfChain; }
// Whether `cluster` is in use in an allocation bitmap of `bytes` bytes: bit 0 of byte 0 is
// cluster 2. A cluster the bitmap does not reach counts as in use, so nothing is taken for free
// on a short bitmap.
bool ClusterInUse(const BYTE* bitmap, std::size_t bytes, std::uint64_t cluster);

// The layout a boot sector gives, checked: the name, the zeroed FAT parameter area, the revision,
// sector and cluster shifts in range, one or two tables at or past sector 24 with an entry for
// every cluster, a cluster heap after the tables and inside the volume, a cluster count below the
// marks, and a root cluster that exists. Sector counts as the boot sector gives them; byte
// offsets in 64 bits.
struct BootLayout {
    std::uint64_t partitionOffset = 0, volumeLength = 0;  // sectors
    std::uint32_t fatOffset = 0, fatLength = 0, clusterHeapOffset = 0, clusterCount = 0, rootCluster = 0;  // sectors, clusters
    std::uint32_t serial = 0;
    WORD revision = 0, volumeFlags = 0;
    BYTE bytesPerSectorShift = 0, sectorsPerClusterShift = 0, numberOfFats = 0;
    bool fromBackup = false;  // the main region failed its checksum or its checks
    std::uint32_t BytesPerSector() const { return std::uint32_t{1} << bytesPerSectorShift; }
    std::uint32_t SectorsPerCluster() const { return std::uint32_t{1} << sectorsPerClusterShift; }
    std::uint64_t BytesPerCluster() const { return std::uint64_t{1} << (bytesPerSectorShift + sectorsPerClusterShift); }
    // The table in use: the second when the volume flags say so and there are two.
    std::uint64_t FatBytesOffset() const {
        const bool second = numberOfFats == 2 && (volumeFlags & kVolumeFlagActiveFat) != 0;
        return (static_cast<std::uint64_t>(fatOffset) + (second ? fatLength : 0)) << bytesPerSectorShift;
    }
    std::uint64_t HeapBytesOffset() const { return static_cast<std::uint64_t>(clusterHeapOffset) << bytesPerSectorShift; }
    std::uint64_t VolumeBytes() const { return volumeLength << bytesPerSectorShift; }
    // The byte offset of a cluster number (2..clusterCount+1) on the volume.
    std::uint64_t ClusterOffset(std::uint32_t cluster) const { return HeapBytesOffset() + (cluster - std::uint64_t{kFirstDataCluster}) * BytesPerCluster(); }
    bool ValidCluster(std::uint64_t cluster) const { return cluster >= kFirstDataCluster && cluster < std::uint64_t{clusterCount} + kFirstDataCluster; }
};
// From a boot sector (the first 512 bytes are enough); nothing, and `why`, when it is not a
// sound exFAT boot sector.
std::optional<BootLayout> ParseBootSector(const BYTE* boot, std::string* why);
// A whole boot region of `bytes` bytes: its sector 0 sound, and sector 11 filled with the
// checksum of sectors 0-10.
std::optional<BootLayout> ParseBootRegion(const BYTE* region, std::size_t bytes, std::string* why);

// Folder entries: 32 bytes, the type byte first. Bit 7 of the type says the entry is in use;
// deleting an entry clears it and leaves the rest.
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kEntryType = 0;
inline constexpr BYTE kTypeEndOfFolder = 0x00;
inline constexpr BYTE kTypeInUse = 0x80;
inline constexpr BYTE kTypeSecondary = 0x40;  // the entry belongs to the set of the primary before it
inline constexpr BYTE kTypeBitmap = 0x81;
inline constexpr BYTE kTypeUpcase = 0x82;
inline constexpr BYTE kTypeLabel = 0x83;
inline constexpr BYTE kTypeFile = 0x85;
inline constexpr BYTE kTypeGuid = 0xA0;
inline constexpr BYTE kTypeStream = 0xC0;
inline constexpr BYTE kTypeName = 0xC1;
inline constexpr BYTE kTypeDeletedFile = kTypeFile & ~kTypeInUse;      // 0x05
inline constexpr BYTE kTypeDeletedStream = kTypeStream & ~kTypeInUse;  // 0x40
inline constexpr BYTE kTypeDeletedName = kTypeName & ~kTypeInUse;      // 0x41
inline bool InUse(BYTE type) { return (type & kTypeInUse) != 0; }

// File entry (the set's primary).
inline constexpr std::size_t kFileSecondaryCount = 1;
inline constexpr std::size_t kFileSetChecksum = 2;
inline constexpr std::size_t kFileAttributes = 4;
inline constexpr std::size_t kFileCreateTime = 8;
inline constexpr std::size_t kFileModifyTime = 12;
inline constexpr std::size_t kFileAccessTime = 16;
inline constexpr std::size_t kFileCreate10ms = 20;
inline constexpr std::size_t kFileModify10ms = 21;
inline constexpr std::size_t kFileCreateUtcOffset = 22;
inline constexpr std::size_t kFileModifyUtcOffset = 23;
inline constexpr std::size_t kFileAccessUtcOffset = 24;
static_assert(kFileAttributes + 4 == kFileCreateTime && kFileAccessTime + 4 == kFileCreate10ms);
static_assert(kFileAccessUtcOffset < kEntrySize);
inline constexpr WORD kAttrDirectory = 0x10;
// A set is a File entry, a Stream Extension and 1-17 File Name entries (255 characters), and at
// most 18 secondaries in all.
inline constexpr BYTE kMinSecondaryCount = 2;
inline constexpr BYTE kMaxSecondaryCount = 18;

// Stream Extension entry.
inline constexpr std::size_t kStreamFlags = 1;
inline constexpr std::size_t kStreamNameLength = 3;
inline constexpr std::size_t kStreamNameHash = 4;
inline constexpr std::size_t kStreamValidDataLength = 8;
inline constexpr std::size_t kStreamFirstCluster = 20;
inline constexpr std::size_t kStreamDataLength = 24;
static_assert(kStreamValidDataLength + 8 + 4 == kStreamFirstCluster && kStreamDataLength + 8 == kEntrySize);
inline constexpr BYTE kFlagAllocationPossible = 0x01;
inline constexpr BYTE kFlagNoFatChain = 0x02;  // the data lies in consecutive clusters; the table is not kept

// File Name entry: 15 UTF-16 units after the flags byte.
inline constexpr std::size_t kNameChars = 2;
inline constexpr std::size_t kNameCharsPerEntry = 15;
inline constexpr std::size_t kMaxNameLength = 255;
static_assert(kNameChars + kNameCharsPerEntry * 2 == kEntrySize);
static_assert(kMaxNameLength <= (kMaxSecondaryCount - 1) * kNameCharsPerEntry);

// Allocation bitmap and up-case table entries (in the root): where their data lies.
inline constexpr std::size_t kBitmapFlags = 1;  // bit 0: the second bitmap (of the second table)
inline constexpr std::size_t kUpcaseChecksum = 4;
inline constexpr std::size_t kSystemFirstCluster = 20;
inline constexpr std::size_t kSystemDataLength = 24;
static_assert(kSystemDataLength + 8 == kEntrySize);
// Volume label entry: a character count and up to 11 UTF-16 units.
inline constexpr std::size_t kLabelCount = 1;
inline constexpr std::size_t kLabelChars = 2;
inline constexpr std::size_t kMaxLabelLength = 11;
static_assert(kLabelChars + kMaxLabelLength * 2 <= kEntrySize);

// The checksum a File entry carries over its whole set, leaving out the checksum itself. It is
// computed with every type's in-use bit set, so a deleted set gives the sum it had when live.
WORD SetChecksum(const BYTE* set, std::size_t entries);
// The hash a Stream Extension carries of the name, over the name as the up-case table maps it.
WORD NameHash(std::u16string_view upcasedName);
// The 32-bit checksum of the up-case table's bytes.
DWORD UpcaseTableChecksum(const BYTE* table, std::size_t bytes);
// The up-case table expanded to one unit per character: a 0xFFFF unit followed by a count
// stands for that many characters that map to themselves (save a last 0xFFFF, which is the
// mapping of the last character). Nothing when the table runs past 65536 characters or a count
// is missing.
std::optional<std::vector<char16_t>> ExpandUpcaseTable(const BYTE* table, std::size_t bytes);
// A name's up-case form through an expanded table (characters past the table stay as they are).
std::u16string Upcase(const std::vector<char16_t>& table, std::u16string_view name);

// A file's entry set, read and checked: a File entry (live or deleted) whose secondary count
// the set's entries fill, a Stream Extension second, enough File Name entries for the name's
// length, every entry of the same state as the File entry, and a set checksum that holds.
struct EntrySet {
    bool deleted = false;
    WORD attributes = 0;
    DWORD createTime = 0, modifyTime = 0, accessTime = 0;
    BYTE create10ms = 0, modify10ms = 0, createUtcOffset = 0, modifyUtcOffset = 0, accessUtcOffset = 0;
    BYTE streamFlags = 0;
    WORD nameHash = 0;
    std::uint64_t validDataLength = 0, dataLength = 0;
    std::uint32_t firstCluster = 0;
    std::u16string name;
    std::size_t entries = 0;  // 1 + the secondary count
    bool IsFolder() const { return (attributes & kAttrDirectory) != 0; }
    bool NoFatChain() const { return (streamFlags & kFlagNoFatChain) != 0; }
};
// The set that starts at `at`, with `bytes` bytes of the folder left from there. Nothing, and
// `why`, when the entry there opens no sound set.
std::optional<EntrySet> ParseEntrySet(const BYTE* at, std::size_t bytes, std::string* why);

// A timestamp (the DOS date and time in one 32-bit word), its 10 ms part (0-199) and its UTC
// offset byte (bit 7 set when the low seven bits, a signed count of 15 minutes, are kept) as
// 100 ns ticks since 1601 in UTC. A time with no offset is taken as UTC. Nothing for a date or
// time that does not exist.
std::optional<std::uint64_t> TimestampToTicks(DWORD stamp, BYTE tenMs, BYTE utcOffset);

// A run of clusters: the first cluster number and how many follow it.
struct Extent {
    std::uint32_t first;
    std::uint64_t clusters;
};

}  // namespace exfat
