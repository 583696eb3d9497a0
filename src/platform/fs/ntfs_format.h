// NTFS on-disk layouts, declared once for the platform's NTFS services and the NTFS engine:
// boot sector, file record header, attribute headers (resident and non-resident), the
// update-sequence fix-up, $STANDARD_INFORMATION, $FILE_NAME, attribute-list entries, the
// mapping-pairs (data run) encoding, and the answer of the NTFS volume-data request. Every field
// is read through a bounds-checked load; a reader answers nothing when its bytes do not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

namespace ntfs {

// Boot sector.
inline constexpr std::size_t kBootOemId = 3;  // "NTFS    "
inline constexpr std::size_t kBootBytesPerSector = 0x0B;
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D;
inline constexpr std::size_t kBootTotalSectors = 0x28;
inline constexpr std::size_t kBootMftLcn = 0x30;
inline constexpr std::size_t kBootMftMirrLcn = 0x38;
inline constexpr std::size_t kBootClustersPerRecord = 0x40;
inline constexpr std::size_t kBootSerial = 0x48;
inline constexpr std::size_t kBootMinimum = kBootSerial + 8;  // up to and with the serial number
static_assert(kBootOemId + 8 <= kBootBytesPerSector && kBootBytesPerSector + 2 <= kBootSectorsPerCluster);
static_assert(kBootTotalSectors + 8 == kBootMftLcn && kBootMftLcn + 8 == kBootMftMirrLcn);
static_assert(kBootMftMirrLcn + 8 == kBootClustersPerRecord && kBootClustersPerRecord < kBootSerial);

// The boot sector's fields as stored; the two size codes are decoded by the functions below.
struct BootSector {
    bool ntfsOemId = false;  // "NTFS    " at byte 3
    WORD bytesPerSector = 0;
    BYTE sectorsPerClusterCode = 0;
    signed char clustersPerRecordCode = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t mftLcn = 0;
    std::uint64_t mftMirrorLcn = 0;
    std::uint64_t serialNumber = 0;
};
// Nothing when the bytes are too few to hold the fields.
std::optional<BootSector> ReadBootSector(std::span<const BYTE> bytes);
// Sectors per cluster: up to 128 the byte is the count; above, it is a negative power of two.
// 0 for a code that gives no cluster size (a hostile 0x81 would ask for 2^127 sectors).
std::uint64_t SectorsPerCluster(BYTE code);
// Bytes per file record: a positive code counts clusters, a negative one is a power of two.
// 0 for a code that gives no size.
std::uint64_t RecordBytes(signed char code, std::uint64_t bytesPerCluster);

// File record header.
inline constexpr DWORD kRecordSignature = 0x454C4946;  // "FILE"
inline constexpr std::size_t kRecUsaOffset = 4;
inline constexpr std::size_t kRecUsaCount = 6;
inline constexpr std::size_t kRecLinkCount = 18;
inline constexpr std::size_t kRecFirstAttribute = 20;
inline constexpr std::size_t kRecFlags = 22;
inline constexpr std::size_t kRecBaseRecord = 32;
inline constexpr std::size_t kRecordHeaderMinimum = kRecBaseRecord + 8;  // up to and with the base record
inline constexpr WORD kRecordInUse = 0x01;
inline constexpr WORD kRecordDirectory = 0x02;
inline constexpr std::size_t kFixupStride = 512;
static_assert(kRecUsaOffset + 2 == kRecUsaCount && kRecLinkCount + 2 == kRecFirstAttribute);
static_assert(kRecFirstAttribute + 2 == kRecFlags && kRecFlags + 2 <= kRecBaseRecord);

struct RecordHeader {
    DWORD signature = 0;
    WORD usaOffset = 0, usaCount = 0;
    WORD linkCount = 0;
    WORD firstAttribute = 0;
    WORD flags = 0;
    std::uint64_t baseReference = 0;  // 0 in a base record

    bool InUse() const { return (flags & kRecordInUse) != 0; }
    bool Directory() const { return (flags & kRecordDirectory) != 0; }
};
// Nothing when the record is too short for its header.
inline std::optional<RecordHeader> ReadRecordHeader(std::span<const BYTE> record) {
    if (record.data() == nullptr || record.size() < kRecordHeaderMinimum) return std::nullopt;
    const BYTE* r = record.data();
    return RecordHeader{LoadLE<DWORD>(r),
                        LoadLE<WORD>(r + kRecUsaOffset),
                        LoadLE<WORD>(r + kRecUsaCount),
                        LoadLE<WORD>(r + kRecLinkCount),
                        LoadLE<WORD>(r + kRecFirstAttribute),
                        LoadLE<WORD>(r + kRecFlags),
                        LoadLE<std::uint64_t>(r + kRecBaseRecord)};
}

// Attribute header: the common part, then the resident or the non-resident part.
inline constexpr std::size_t kAttrType = 0;
inline constexpr std::size_t kAttrLength = 4;
inline constexpr std::size_t kAttrNonResident = 8;
inline constexpr std::size_t kAttrNameLength = 9;
inline constexpr std::size_t kAttrNameOffset = 10;
inline constexpr std::size_t kAttrFlags = 12;
inline constexpr std::size_t kAttrValueLength = 16;
inline constexpr std::size_t kAttrValueOffset = 20;
inline constexpr std::size_t kResidentHeaderSize = 24;
inline constexpr std::size_t kAttrLowestVcn = 16;
inline constexpr std::size_t kAttrHighestVcn = 24;
inline constexpr std::size_t kAttrRunsOffset = 32;
inline constexpr std::size_t kAttrAllocatedSize = 40;
inline constexpr std::size_t kAttrDataSize = 48;
inline constexpr std::size_t kAttrInitializedSize = 56;
inline constexpr std::size_t kNonResidentHeaderSize = 64;
static_assert(kAttrNameOffset + 2 == kAttrFlags && kAttrValueOffset + 2 <= kResidentHeaderSize);
static_assert(kAttrLowestVcn + 8 == kAttrHighestVcn && kAttrHighestVcn + 8 == kAttrRunsOffset);
static_assert(kAttrAllocatedSize + 8 == kAttrDataSize && kAttrInitializedSize + 8 == kNonResidentHeaderSize);
inline constexpr WORD kAttrFlagCompressed = 0x0001;
inline constexpr WORD kAttrFlagEncrypted = 0x4000;
inline constexpr WORD kAttrFlagSparse = 0x8000;

inline constexpr DWORD kAttrStandardInformation = 0x10;
inline constexpr DWORD kAttrAttributeList = 0x20;
inline constexpr DWORD kAttrFileName = 0x30;
inline constexpr DWORD kAttrSecurityDescriptor = 0x50;
inline constexpr DWORD kAttrVolumeName = 0x60;
inline constexpr DWORD kAttrData = 0x80;
inline constexpr DWORD kAttrIndexAllocation = 0xA0;
inline constexpr DWORD kAttrBitmap = 0xB0;
inline constexpr DWORD kAttrEnd = 0xFFFFFFFF;

// $ATTRIBUTE_LIST entry.
inline constexpr std::size_t kListEntryType = 0;
inline constexpr std::size_t kListEntryLength = 4;
inline constexpr std::size_t kListEntryNameChars = 6;
inline constexpr std::size_t kListEntryNameOffset = 7;
inline constexpr std::size_t kListEntryLowestVcn = 8;
inline constexpr std::size_t kListEntryRecord = 16;
inline constexpr std::size_t kListEntryMinimum = 26;  // up to the attribute number
static_assert(kListEntryLength + 2 == kListEntryNameChars && kListEntryNameOffset + 1 == kListEntryLowestVcn);
static_assert(kListEntryLowestVcn + 8 == kListEntryRecord && kListEntryRecord + 8 + 2 == kListEntryMinimum);

// $STANDARD_INFORMATION value: times are FILETIME ticks (UTC).
inline constexpr std::size_t kInfoCreationTime = 0;
inline constexpr std::size_t kInfoModificationTime = 8;
inline constexpr std::size_t kInfoFileAttributes = 32;
inline constexpr std::size_t kInfoMinimum = 36;        // up to and with the file attributes
static_assert(kInfoModificationTime + 8 <= kInfoFileAttributes && kInfoFileAttributes + 4 == kInfoMinimum);
inline constexpr DWORD kFileAttributeSparse = 0x200;
inline constexpr DWORD kFileAttributeCompressed = 0x800;

// $FILE_NAME value.
inline constexpr std::size_t kNameParent = 0;          // the parent folder's file reference
inline constexpr std::size_t kNameChars = 64;
inline constexpr std::size_t kNameSpace = 65;          // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
inline constexpr std::size_t kNameText = 66;           // the name's UTF-16 characters
static_assert(kNameChars + 1 == kNameSpace && kNameSpace + 1 == kNameText);
inline constexpr BYTE kNameSpaceWin32 = 1;

// Well-known records.
inline constexpr std::uint64_t kMftRecord = 0;
inline constexpr std::uint64_t kVolumeRecord = 3;
inline constexpr std::uint64_t kBitmapRecord = 6;

// The low 48 bits of a file reference are the record number.
inline std::uint64_t RecordNumberOf(std::uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFULL; }

// The update-sequence fix-up of a record read from disk, in place. Each 512-byte stride's last
// word must hold the sequence number (or, with `acceptFixedUp`, already the saved word) and is
// replaced by its saved word. False when the signature, the array or any stride does not check.
bool ApplyFixup(BYTE* record, std::size_t size, bool acceptFixedUp);

// One attribute's header as the walk finds it, checked to lie inside the record, without
// copying its name.
struct AttributeHeader {
    std::size_t offset = 0;  // from the record start
    DWORD type = 0;
    DWORD length = 0;
    bool nonResident = false;
    WORD flags = 0;
    std::size_t nameChars = 0;
    std::size_t nameOffset = 0;  // from the attribute's start
};

// The same with its name copied out, for the callers that keep attributes.
struct Attribute : AttributeHeader {
    std::u16string name;
};

// The header, checked, of the attribute at `at`; nothing at the end marker or on damage.
std::optional<AttributeHeader> HeaderAt(const BYTE* record, std::size_t size, std::size_t at);

// Walks a record's attributes, calling `visit` for each until it returns true. Stops at the end
// marker, at a length of 0, or at anything that would reach past the record. Returns the
// attribute `visit` stopped at.
template <typename Visit>
std::optional<AttributeHeader> WalkAttributes(const BYTE* record, std::size_t size, Visit&& visit) {
    if (record == nullptr || size < kRecFirstAttribute + 2) return std::nullopt;
    std::size_t at = LoadLE<WORD>(record + kRecFirstAttribute);
    while (const auto a = HeaderAt(record, size, at)) {
        if (visit(*a)) return a;
        at += a->length;
    }
    return std::nullopt;
}

// Whether an attribute's name is `name` (compared in place).
bool NameIs(const BYTE* record, const AttributeHeader& a, std::u16string_view name);
// The first attribute of `type` with the name `name` (empty: unnamed), or with any name.
inline std::optional<AttributeHeader> FindHeader(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name = {});
inline std::optional<AttributeHeader> FirstOfType(const BYTE* record, std::size_t size, DWORD type);
std::vector<Attribute> ListAttributes(const BYTE* record, std::size_t size);
std::optional<Attribute> FindAttribute(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name = {});

// The value of a resident attribute in place; a null span when the attribute is not resident or
// its value does not lie inside it.
std::span<const BYTE> ResidentBytes(const BYTE* record, std::size_t size, const AttributeHeader& a);
// The same, copied.
std::optional<std::vector<BYTE>> ResidentValue(const BYTE* record, std::size_t size, const AttributeHeader& a);

// The non-resident part of an attribute header.
struct NonResidentHeader {
    std::uint64_t lowestVcn = 0, highestVcn = 0;
    std::size_t runsOffset = 0;  // from the attribute's start, checked to lie inside it
    std::uint64_t allocatedSize = 0, dataSize = 0, initializedSize = 0;
};
// Nothing when the attribute is resident, does not lie inside the record, or its runs start
// inside its header or past its end.
inline std::optional<NonResidentHeader> ReadNonResident(const BYTE* record, std::size_t size, const AttributeHeader& a);

struct Run {
    LONGLONG lcn;  // -1 for a run without clusters (sparse)
    ULONGLONG length;
    bool operator==(const Run&) const = default;
};
inline constexpr LONGLONG kSparseLcn = -1;
// Whether every run with clusters lies inside a volume of `totalClusters` clusters.
bool RunsInsideVolume(const std::vector<Run>& runs, std::uint64_t totalClusters);

// Decodes mapping pairs from `bytes` up to the terminating 0 or the end, appending to `runs`.
// False on a header with no length bytes, more than 8 bytes in a field, a field past the end, a
// length that is not positive, or an LCN that would leave the range 0..2^62.
bool DecodeMappingPairs(const BYTE* bytes, std::size_t size, std::vector<Run>& runs);
// The runs of a non-resident attribute of a record (appended to `runs`); the mapping pairs may
// not run past the attribute.
bool AttributeRuns(const BYTE* record, std::size_t size, const AttributeHeader& a, std::vector<Run>& runs);

// $STANDARD_INFORMATION.
struct StandardInformation {
    std::uint64_t creationTime = 0, modificationTime = 0;  // FILETIME ticks, UTC
    DWORD fileAttributes = 0;

    bool Compressed() const { return (fileAttributes & kFileAttributeCompressed) != 0; }
    bool Sparse() const { return (fileAttributes & kFileAttributeSparse) != 0; }
};
// Nothing when the value is too short to hold the file attributes.
inline std::optional<StandardInformation> ReadStandardInformation(std::span<const BYTE> value);
// The record's first $STANDARD_INFORMATION, when it is resident and whole.
inline std::optional<StandardInformation> RecordStandardInformation(const BYTE* record, std::size_t size);

// $FILE_NAME.
struct FileName {
    std::uint64_t parentReference = 0;
    BYTE nameSpace = 0;
    std::span<const BYTE> text;  // the name's UTF-16LE characters, inside the value

    std::size_t Chars() const { return text.size() / 2; }
    WCHAR Char(std::size_t i) const { return LoadLE<WCHAR>(text.data() + 2 * i); }
    std::uint64_t Parent() const { return RecordNumberOf(parentReference); }
};
// Nothing when the value is too short for its header or for the name it declares.
inline std::optional<FileName> ReadFileName(std::span<const BYTE> value);

// One entry of an $ATTRIBUTE_LIST value.
struct ListEntry {
    DWORD type = 0;
    std::size_t length = 0;
    std::uint64_t lowestVcn = 0;
    std::uint64_t reference = 0;  // the record that holds the attribute
    std::span<const BYTE> name;   // UTF-16LE, inside the entry

    std::uint64_t Record() const { return RecordNumberOf(reference); }
    bool NameIs(std::u16string_view wanted) const;
};
// The entry at `at` of a list value; nothing when it does not fit the value (a length shorter
// than an entry or past the value's end, a name past the entry's end).
std::optional<ListEntry> ListEntryAt(std::span<const BYTE> list, std::size_t at);
// Calls `visit` for each entry in order until it returns true or an entry does not fit.
template <typename Visit>
void WalkAttributeList(std::span<const BYTE> list, Visit&& visit) {
    for (std::size_t at = 0;;) {
        const auto e = ListEntryAt(list, at);
        if (!e || visit(*e)) return;
        at += e->length;  // at least an entry's minimum: the walk always moves on
    }
}

// The answer of the NTFS volume-data request (FSCTL_GET_NTFS_VOLUME_DATA), 96 bytes.
inline constexpr std::size_t kVolumeDataSerial = 0;
inline constexpr std::size_t kVolumeDataSectors = 8;
inline constexpr std::size_t kVolumeDataClusters = 16;
inline constexpr std::size_t kVolumeDataFreeClusters = 24;
inline constexpr std::size_t kVolumeDataReserved = 32;
inline constexpr std::size_t kVolumeDataBytesPerSector = 40;
inline constexpr std::size_t kVolumeDataBytesPerCluster = 44;
inline constexpr std::size_t kVolumeDataBytesPerRecord = 48;
inline constexpr std::size_t kVolumeDataClustersPerRecord = 52;
inline constexpr std::size_t kVolumeDataMftValidLength = 56;
inline constexpr std::size_t kVolumeDataMftStart = 64;
inline constexpr std::size_t kVolumeDataMftMirrorStart = 72;
inline constexpr std::size_t kVolumeDataMftZoneStart = 80;
inline constexpr std::size_t kVolumeDataMftZoneEnd = 88;
inline constexpr std::size_t kVolumeDataSize = 96;
static_assert(kVolumeDataReserved + 8 == kVolumeDataBytesPerSector && kVolumeDataClustersPerRecord + 4 == kVolumeDataMftValidLength);
static_assert(kVolumeDataMftZoneEnd + 8 == kVolumeDataSize);

struct VolumeData {
    std::uint64_t serialNumber = 0;
    std::uint64_t numberSectors = 0, totalClusters = 0, freeClusters = 0, totalReserved = 0;
    DWORD bytesPerSector = 0, bytesPerCluster = 0, bytesPerFileRecord = 0, clustersPerFileRecord = 0;
    std::uint64_t mftValidDataLength = 0, mftStartLcn = 0, mftMirrorStartLcn = 0, mftZoneStart = 0, mftZoneEnd = 0;
};
void StoreVolumeData(const VolumeData& data, std::span<BYTE, kVolumeDataSize> answer);
// Nothing when the answer is shorter than the layout.
std::optional<VolumeData> LoadVolumeData(std::span<const BYTE> answer);

// The readers the search calls for every record, kept inline so that its loop pays no call for them.
inline std::optional<AttributeHeader> FindHeader(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name) {
    return WalkAttributes(record, size, [&](const AttributeHeader& h) { return h.type == type && NameIs(record, h, name); });
}

inline std::optional<AttributeHeader> FirstOfType(const BYTE* record, std::size_t size, DWORD type) {
    return WalkAttributes(record, size, [type](const AttributeHeader& h) { return h.type == type; });
}

inline std::optional<NonResidentHeader> ReadNonResident(const BYTE* record, std::size_t size, const AttributeHeader& a) {
    if (!a.nonResident || a.offset > size || a.length > size - a.offset || a.length < kNonResidentHeaderSize) {
        return std::nullopt;
    }
    const BYTE* at = record + a.offset;
    NonResidentHeader h;
    h.runsOffset = LoadLE<WORD>(at + kAttrRunsOffset);
    if (h.runsOffset < kNonResidentHeaderSize || h.runsOffset > a.length) return std::nullopt;
    h.lowestVcn = LoadLE<std::uint64_t>(at + kAttrLowestVcn);
    h.highestVcn = LoadLE<std::uint64_t>(at + kAttrHighestVcn);
    h.allocatedSize = LoadLE<std::uint64_t>(at + kAttrAllocatedSize);
    h.dataSize = LoadLE<std::uint64_t>(at + kAttrDataSize);
    h.initializedSize = LoadLE<std::uint64_t>(at + kAttrInitializedSize);
    return h;
}

inline std::optional<StandardInformation> ReadStandardInformation(std::span<const BYTE> value) {
    if (value.data() == nullptr || value.size() < kInfoMinimum) return std::nullopt;
    return StandardInformation{LoadLE<std::uint64_t>(value.data() + kInfoCreationTime),
                               LoadLE<std::uint64_t>(value.data() + kInfoModificationTime),
                               LoadLE<DWORD>(value.data() + kInfoFileAttributes)};
}

inline std::optional<StandardInformation> RecordStandardInformation(const BYTE* record, std::size_t size) {
    const auto info = FirstOfType(record, size, kAttrStandardInformation);
    if (!info) return std::nullopt;
    return ReadStandardInformation(ResidentBytes(record, size, *info));
}

inline std::optional<FileName> ReadFileName(std::span<const BYTE> value) {
    if (value.data() == nullptr || value.size() < kNameText) return std::nullopt;
    const std::size_t chars = value[kNameChars];
    if (kNameText + 2 * chars > value.size()) return std::nullopt;
    return FileName{LoadLE<std::uint64_t>(value.data() + kNameParent), value[kNameSpace], value.subspan(kNameText, 2 * chars)};
}

}  // namespace ntfs
