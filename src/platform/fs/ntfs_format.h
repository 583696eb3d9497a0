// NTFS on-disk layouts, declared once for the platform's NTFS services and the NTFS engine:
// boot sector, file record header, attribute header, the update-sequence fix-up and the
// mapping-pairs (data run) encoding. Everything is read through bounds-checked loads.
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

// File record header.
inline constexpr DWORD kRecordSignature = 0x454C4946;  // "FILE"
inline constexpr std::size_t kRecUsaOffset = 4;
inline constexpr std::size_t kRecUsaCount = 6;
inline constexpr std::size_t kRecLinkCount = 18;
inline constexpr std::size_t kRecFirstAttribute = 20;
inline constexpr std::size_t kRecFlags = 22;
inline constexpr std::size_t kRecBaseRecord = 32;
inline constexpr WORD kRecordInUse = 0x01;
inline constexpr WORD kRecordDirectory = 0x02;
inline constexpr std::size_t kFixupStride = 512;

// Attribute header.
inline constexpr std::size_t kAttrType = 0;
inline constexpr std::size_t kAttrLength = 4;
inline constexpr std::size_t kAttrNonResident = 8;
inline constexpr std::size_t kAttrNameLength = 9;
inline constexpr std::size_t kAttrNameOffset = 10;
inline constexpr std::size_t kAttrFlags = 12;
inline constexpr std::size_t kAttrValueLength = 16;
inline constexpr std::size_t kAttrValueOffset = 20;
inline constexpr std::size_t kAttrLowestVcn = 16;
inline constexpr std::size_t kAttrHighestVcn = 24;
inline constexpr std::size_t kAttrRunsOffset = 32;
inline constexpr std::size_t kAttrAllocatedSize = 40;
inline constexpr std::size_t kAttrDataSize = 48;
inline constexpr std::size_t kAttrInitializedSize = 56;
inline constexpr std::size_t kNonResidentHeaderSize = 64;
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

// $STANDARD_INFORMATION value: times are FILETIME ticks (UTC).
inline constexpr std::size_t kInfoCreationTime = 0;
inline constexpr std::size_t kInfoModificationTime = 8;
inline constexpr std::size_t kInfoFileAttributes = 32;
inline constexpr std::size_t kInfoMinimum = 36;        // up to and with the file attributes
inline constexpr DWORD kFileAttributeSparse = 0x200;
inline constexpr DWORD kFileAttributeCompressed = 0x800;

// $FILE_NAME value.
inline constexpr std::size_t kNameParent = 0;          // the parent folder's file reference
inline constexpr std::size_t kNameChars = 64;
inline constexpr std::size_t kNameSpace = 65;          // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
inline constexpr std::size_t kNameText = 66;           // the name's UTF-16 characters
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

// One attribute of a record, as found by the walk.
struct Attribute {
    std::size_t offset = 0;  // from the record start
    DWORD type = 0;
    DWORD length = 0;
    bool nonResident = false;
    WORD flags = 0;
    std::u16string name;
};

// One attribute's header as the walk finds it, without copying its name.
struct AttributeHeader {
    std::size_t offset;
    DWORD type;
    DWORD length;
    bool nonResident;
    WORD flags;
    std::size_t nameChars;
    std::size_t nameOffset;  // from the attribute's start
};

// Walks a record's attributes, calling `visit` for each until it returns true. Stops at the end
// marker, at a length of 0, or at anything that would reach past the record. Returns the
// attribute `visit` stopped at.
template <typename Visit>
std::optional<AttributeHeader> WalkAttributes(const BYTE* record, std::size_t size, Visit&& visit);
std::vector<Attribute> ListAttributes(const BYTE* record, std::size_t size);
std::optional<Attribute> FindAttribute(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name = {});

// The value of a resident attribute; nothing when it does not lie inside the attribute.
std::optional<std::vector<BYTE>> ResidentValue(const BYTE* record, std::size_t size, const Attribute& a);

struct Run {
    LONGLONG lcn;  // -1 for a run without clusters (sparse)
    ULONGLONG length;
    bool operator==(const Run&) const = default;
};
inline constexpr LONGLONG kSparseLcn = -1;
// Whether every run with clusters lies inside a volume of `totalClusters` clusters.
bool RunsInsideVolume(const std::vector<Run>& runs, std::uint64_t totalClusters);

// Decodes mapping pairs from `bytes` up to the terminating 0 or the end. False on a header with
// no length bytes, more than 8 bytes in a field, a length that is not positive, or an LCN that
// would leave the range 0..2^62.
bool DecodeMappingPairs(const BYTE* bytes, std::size_t size, std::vector<Run>& runs);
// The runs of a non-resident attribute of a record.
bool AttributeRuns(const BYTE* record, std::size_t size, const Attribute& a, std::vector<Run>& runs);

// The value of a resident attribute in place; a null span when it does not lie inside the
// attribute.
std::span<const BYTE> ResidentBytes(const BYTE* record, std::size_t size, const AttributeHeader& a);
// Whether an attribute's name is `name` (compared in place).
bool NameIs(const BYTE* record, const AttributeHeader& a, std::u16string_view name);
// The header, checked, of the attribute at `at`; nothing at the end marker or on damage.
std::optional<AttributeHeader> HeaderAt(const BYTE* record, std::size_t size, std::size_t at);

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

}  // namespace ntfs
