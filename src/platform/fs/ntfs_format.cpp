/*
 * Decodes NTFS on-disk structures from raw bytes: boot-sector fields, the two size codes, the
 * update-sequence fix-up, attribute headers and their resident values or data runs, attribute-list
 * entries, and the 96-byte volume-data answer in both directions. Every reader checks offsets
 * against the size it was given before loading, and answers nothing, an empty span or false
 * instead of reading past it. Until ApplyFixup has run on a record, the last word of each 512-byte
 * stride still holds the sequence number, so attribute bytes read before then can be wrong there.
 */
#include "platform/fs/ntfs_format.h"

#include <cstring>

namespace ntfs {

std::optional<BootSector> ReadBootSector(std::span<const BYTE> bytes) {
    // Only the length is checked; no field value is validated here, and a wrong OEM id is recorded
    // in ntfsOemId rather than refused.
    if (bytes.data() == nullptr || bytes.size() < kBootMinimum) return std::nullopt;
    const BYTE* b = bytes.data();
    BootSector boot;
    boot.ntfsOemId = std::memcmp(b + kBootOemId, "NTFS    ", 8) == 0;
    boot.bytesPerSector = LoadLE<WORD>(b + kBootBytesPerSector);
    boot.sectorsPerClusterCode = b[kBootSectorsPerCluster];
    // Signed, because a negative code gives the record size as a power of two.
    boot.clustersPerRecordCode = static_cast<signed char>(b[kBootClustersPerRecord]);
    boot.totalSectors = LoadLE<std::uint64_t>(b + kBootTotalSectors);
    boot.mftLcn = LoadLE<std::uint64_t>(b + kBootMftLcn);
    boot.mftMirrorLcn = LoadLE<std::uint64_t>(b + kBootMftMirrLcn);
    boot.serialNumber = LoadLE<std::uint64_t>(b + kBootSerial);
    return boot;
}

std::uint64_t SectorsPerCluster(BYTE code) {
    // Codes 1..128 are the count itself, e.g. 0x08 gives 8.
    if (code <= 0x80) return code;
    // Two's-complement exponent: 0xF4 gives shift 12, so 4096 sectors; 0x81 gives shift 127 and
    // falls to 0.
    const unsigned shift = 256u - code;
    return shift < 32 ? (1ULL << shift) : 0;
}

std::uint64_t RecordBytes(signed char code, std::uint64_t bytesPerCluster) {
    // E.g. code 1 with 4096-byte clusters gives 4096 bytes.
    if (code > 0) return static_cast<std::uint64_t>(code) * bytesPerCluster;
    // Codes -1..-30 give 2^1..2^30 bytes (-10 gives 1024); 0 and -31 or below give 0.
    if (code < 0 && code > -31) return 1ULL << -code;
    return 0;
}

bool ApplyFixup(BYTE* record, std::size_t size, bool acceptFixedUp) {
    if (record == nullptr || size < 48) return false;
    const auto header = ReadRecordHeader({record, size});
    if (!header || header->signature != kRecordSignature) return false;
    const std::size_t usaOffset = header->usaOffset;
    const std::size_t count = header->usaCount;
    // A count of 0 or 1 leaves no stride to restore, so the record passes unchanged.
    if (count <= 1) return true;
    // Both the array and every stride's last word must lie inside the record: with 1024 bytes and
    // usaCount 3, (3-1)*512 = 1024 fits.
    if (usaOffset % 2 != 0 || usaOffset + 2 * count > size || (count - 1) * kFixupStride > size) return false;
    const WORD sequence = LoadLE<WORD>(record + usaOffset);
    for (std::size_t i = 1; i < count; ++i) {
        // Stride i ends at i*512, so its last word starts two bytes before that.
        BYTE* last = record + i * kFixupStride - 2;
        const WORD saved = LoadLE<WORD>(record + usaOffset + 2 * i);
        const WORD word = LoadLE<WORD>(last);
        // With acceptFixedUp a record already restored passes again, since each word equals its
        // saved value. A false return can leave earlier strides already restored.
        if (word != sequence && !(acceptFixedUp && word == saved)) return false;
        StoreLE(last, saved);
    }
    return true;
}

std::optional<AttributeHeader> HeaderAt(const BYTE* record, std::size_t size, std::size_t at) {
    // Sixteen bytes are needed for the common header fields loaded below.
    if (at > size || size - at < 16) return std::nullopt;
    const DWORD type = LoadLE<DWORD>(record + at);
    if (type == kAttrEnd) return std::nullopt;
    const DWORD length = LoadLE<DWORD>(record + at + kAttrLength);
    // A length of at least 16 also keeps WalkAttributes moving forward on every step.
    if (length < 16 || length > size - at) return std::nullopt;
    AttributeHeader a{at, type, length, record[at + kAttrNonResident] != 0, LoadLE<WORD>(record + at + kAttrFlags),
                      record[at + kAttrNameLength], LoadLE<WORD>(record + at + kAttrNameOffset)};
    if (a.nameChars > 0 && a.nameOffset + 2 * a.nameChars > length) return std::nullopt;
    // The header must be long enough for its resident or non-resident part, so later readers of
    // those fields stay inside.
    if (a.nonResident ? length < kNonResidentHeaderSize : length < kResidentHeaderSize) return std::nullopt;
    return a;
}

bool NameIs(const BYTE* record, const AttributeHeader& a, std::u16string_view name) {
    // The declared character count must match before the UTF-16LE characters are compared one by
    // one; an empty name matches only an unnamed attribute.
    if (a.nameChars != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (LoadLE<WCHAR>(record + a.offset + a.nameOffset + 2 * i) != name[i]) return false;
    }
    return true;
}

namespace {
Attribute Expand(const BYTE* record, const AttributeHeader& h) {
    Attribute a;
    // Copies the header part; only the name is filled in separately.
    static_cast<AttributeHeader&>(a) = h;
    for (std::size_t i = 0; i < h.nameChars; ++i) a.name += LoadLE<WCHAR>(record + h.offset + h.nameOffset + 2 * i);
    return a;
}
}  // namespace



std::vector<Attribute> ListAttributes(const BYTE* record, std::size_t size) {
    std::vector<Attribute> out;
    WalkAttributes(record, size, [&](const AttributeHeader& h) {
        out.push_back(Expand(record, h));
        // Returning false keeps the walk going to the end marker or the first damaged header.
        return false;
    });
    return out;
}

std::optional<Attribute> FindAttribute(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name) {
    const auto found = FindHeader(record, size, type, name);
    if (!found) return std::nullopt;
    return Expand(record, *found);
}

std::span<const BYTE> ResidentBytes(const BYTE* record, std::size_t size, const AttributeHeader& a) {
    // Rechecked here because the header is passed in and need not come from this record.
    if (a.nonResident || a.offset > size || a.length > size - a.offset || a.length < kResidentHeaderSize) return {};
    const BYTE* at = record + a.offset;
    const std::size_t length = LoadLE<DWORD>(at + kAttrValueLength);
    const std::size_t offset = LoadLE<WORD>(at + kAttrValueOffset);
    // The value must lie inside the attribute. A zero-length value still gives a non-null empty
    // span.
    if (offset > a.length || length > a.length - offset) return {};
    return {at + offset, length};
}

std::optional<std::vector<BYTE>> ResidentValue(const BYTE* record, std::size_t size, const AttributeHeader& a) {
    const auto value = ResidentBytes(record, size, a);
    // A null span means failure; an empty but valid value becomes an empty vector.
    if (value.data() == nullptr) return std::nullopt;
    return std::vector<BYTE>(value.begin(), value.end());
}


namespace {
// A little-endian field of 1..8 bytes, sign-extended from its top byte.
LONGLONG SignedField(const BYTE* p, std::size_t n) {
    ULONGLONG v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<ULONGLONG>(p[i]) << (8 * i);
    // Sign extension from the top stored byte: one byte 0xFE reads as -2.
    if (n < 8 && (p[n - 1] & 0x80) != 0) v |= ~0ULL << (8 * n);
    return static_cast<LONGLONG>(v);
}
}  // namespace

bool DecodeMappingPairs(const BYTE* bytes, std::size_t size, std::vector<Run>& runs) {
    constexpr LONGLONG kLcnLimit = 1LL << 62;
    LONGLONG lcn = 0;
    std::size_t at = 0;
    // Each header byte's low nibble counts length bytes and its high nibble counts offset bytes; a
    // 0 byte ends the list.
    while (at < size && bytes[at] != 0) {
        const std::size_t lengthBytes = bytes[at] & 0x0F;
        const std::size_t offsetBytes = bytes[at] >> 4;
        ++at;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || lengthBytes + offsetBytes > size - at) {
            return false;
        }
        const LONGLONG length = SignedField(bytes + at, lengthBytes);
        at += lengthBytes;
        // The length is decoded as signed, so a top bit set makes it negative and is refused.
        if (length <= 0) return false;
        // No offset bytes: a sparse run, and the running LCN stays as it was.
        if (offsetBytes == 0) {
            runs.push_back({kSparseLcn, static_cast<ULONGLONG>(length)});
            continue;
        }
        // The offset is a delta from the previous run's LCN. Bytes 21 18 34 56 give 24 clusters at
        // LCN 0x5634.
        const LONGLONG delta = SignedField(bytes + at, offsetBytes);
        at += offsetBytes;
        // Checked before adding, so the sum never overflows and stays in 0..2^62.
        if ((delta > 0 && lcn > kLcnLimit - delta) || (delta < 0 && lcn + delta < 0)) return false;
        lcn += delta;
        runs.push_back({lcn, static_cast<ULONGLONG>(length)});
    }
    return true;
}

bool AttributeRuns(const BYTE* record, std::size_t size, const AttributeHeader& a, std::vector<Run>& runs) {
    const auto header = ReadNonResident(record, size, a);
    if (!header) return false;
    // ReadNonResident guarantees runsOffset is at most the attribute's length, so this size cannot
    // underflow.
    return DecodeMappingPairs(record + a.offset + header->runsOffset, a.length - header->runsOffset, runs);
}

bool RunsInsideVolume(const std::vector<Run>& runs, std::uint64_t totalClusters) {
    for (const auto& r : runs) {
        // Sparse runs have no clusters to place.
        if (r.lcn == kSparseLcn) continue;
        const auto lcn = static_cast<std::uint64_t>(r.lcn);
        // Compared as length against the room left after lcn, so lcn + length is never computed
        // and cannot overflow.
        if (r.lcn < 0 || lcn >= totalClusters || r.length > totalClusters - lcn) return false;
    }
    return true;
}




bool ListEntry::NameIs(std::u16string_view wanted) const {
    // The name is stored as bytes, two per character.
    if (name.size() != 2 * wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (LoadLE<WCHAR>(name.data() + 2 * i) != wanted[i]) return false;
    }
    return true;
}

std::optional<ListEntry> ListEntryAt(std::span<const BYTE> list, std::size_t at) {
    if (list.data() == nullptr || at > list.size() || list.size() - at < kListEntryMinimum) return std::nullopt;
    const BYTE* e = list.data() + at;
    const std::size_t length = LoadLE<WORD>(e + kListEntryLength);
    // Requiring the minimum length keeps WalkAttributeList advancing on every entry.
    if (length < kListEntryMinimum || length > list.size() - at) return std::nullopt;
    const std::size_t nameChars = e[kListEntryNameChars];
    const std::size_t nameOffset = e[kListEntryNameOffset];
    if (nameOffset + 2 * nameChars > length) return std::nullopt;
    // The name subspan stays inside the list, since the name lies within the entry and the entry
    // within the list.
    return ListEntry{LoadLE<DWORD>(e + kListEntryType), length, LoadLE<std::uint64_t>(e + kListEntryLowestVcn),
                     LoadLE<std::uint64_t>(e + kListEntryRecord), list.subspan(at + nameOffset, 2 * nameChars)};
}

void StoreVolumeData(const VolumeData& d, std::span<BYTE, kVolumeDataSize> answer) {
    // The span's fixed size guarantees every offset written below fits.
    BYTE* a = answer.data();
    StoreLE<std::uint64_t>(a + kVolumeDataSerial, d.serialNumber);
    StoreLE<std::uint64_t>(a + kVolumeDataSectors, d.numberSectors);
    StoreLE<std::uint64_t>(a + kVolumeDataClusters, d.totalClusters);
    StoreLE<std::uint64_t>(a + kVolumeDataFreeClusters, d.freeClusters);
    StoreLE<std::uint64_t>(a + kVolumeDataReserved, d.totalReserved);
    StoreLE<DWORD>(a + kVolumeDataBytesPerSector, d.bytesPerSector);
    StoreLE<DWORD>(a + kVolumeDataBytesPerCluster, d.bytesPerCluster);
    StoreLE<DWORD>(a + kVolumeDataBytesPerRecord, d.bytesPerFileRecord);
    StoreLE<DWORD>(a + kVolumeDataClustersPerRecord, d.clustersPerFileRecord);
    StoreLE<std::uint64_t>(a + kVolumeDataMftValidLength, d.mftValidDataLength);
    StoreLE<std::uint64_t>(a + kVolumeDataMftStart, d.mftStartLcn);
    StoreLE<std::uint64_t>(a + kVolumeDataMftMirrorStart, d.mftMirrorStartLcn);
    StoreLE<std::uint64_t>(a + kVolumeDataMftZoneStart, d.mftZoneStart);
    StoreLE<std::uint64_t>(a + kVolumeDataMftZoneEnd, d.mftZoneEnd);
}

std::optional<VolumeData> LoadVolumeData(std::span<const BYTE> answer) {
    // A shorter answer is refused; bytes past the 96-byte layout are ignored.
    if (answer.data() == nullptr || answer.size() < kVolumeDataSize) return std::nullopt;
    const BYTE* a = answer.data();
    VolumeData d;
    d.serialNumber = LoadLE<std::uint64_t>(a + kVolumeDataSerial);
    d.numberSectors = LoadLE<std::uint64_t>(a + kVolumeDataSectors);
    d.totalClusters = LoadLE<std::uint64_t>(a + kVolumeDataClusters);
    d.freeClusters = LoadLE<std::uint64_t>(a + kVolumeDataFreeClusters);
    d.totalReserved = LoadLE<std::uint64_t>(a + kVolumeDataReserved);
    d.bytesPerSector = LoadLE<DWORD>(a + kVolumeDataBytesPerSector);
    d.bytesPerCluster = LoadLE<DWORD>(a + kVolumeDataBytesPerCluster);
    d.bytesPerFileRecord = LoadLE<DWORD>(a + kVolumeDataBytesPerRecord);
    d.clustersPerFileRecord = LoadLE<DWORD>(a + kVolumeDataClustersPerRecord);
    d.mftValidDataLength = LoadLE<std::uint64_t>(a + kVolumeDataMftValidLength);
    d.mftStartLcn = LoadLE<std::uint64_t>(a + kVolumeDataMftStart);
    d.mftMirrorStartLcn = LoadLE<std::uint64_t>(a + kVolumeDataMftMirrorStart);
    d.mftZoneStart = LoadLE<std::uint64_t>(a + kVolumeDataMftZoneStart);
    d.mftZoneEnd = LoadLE<std::uint64_t>(a + kVolumeDataMftZoneEnd);
    return d;
}

}  // namespace ntfs
