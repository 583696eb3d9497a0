#include "platform/fs/ntfs_format.h"

namespace ntfs {

bool ApplyFixup(BYTE* record, std::size_t size, bool acceptFixedUp) {
    if (record == nullptr || size < 48 || LoadLE<DWORD>(record) != kRecordSignature) return false;
    const std::size_t usaOffset = LoadLE<WORD>(record + kRecUsaOffset);
    const std::size_t count = LoadLE<WORD>(record + kRecUsaCount);
    if (count <= 1) return true;
    if (usaOffset % 2 != 0 || usaOffset + 2 * count > size || (count - 1) * kFixupStride > size) return false;
    const WORD sequence = LoadLE<WORD>(record + usaOffset);
    for (std::size_t i = 1; i < count; ++i) {
        BYTE* last = record + i * kFixupStride - 2;
        const WORD saved = LoadLE<WORD>(record + usaOffset + 2 * i);
        const WORD word = LoadLE<WORD>(last);
        if (word != sequence && !(acceptFixedUp && word == saved)) return false;
        StoreLE(last, saved);
    }
    return true;
}

std::optional<AttributeHeader> HeaderAt(const BYTE* record, std::size_t size, std::size_t at) {
    if (at > size || size - at < 16) return std::nullopt;
    const DWORD type = LoadLE<DWORD>(record + at);
    if (type == kAttrEnd) return std::nullopt;
    const DWORD length = LoadLE<DWORD>(record + at + kAttrLength);
    if (length < 16 || length > size - at) return std::nullopt;
    AttributeHeader a{at, type, length, record[at + kAttrNonResident] != 0, LoadLE<WORD>(record + at + kAttrFlags),
                      record[at + kAttrNameLength], LoadLE<WORD>(record + at + kAttrNameOffset)};
    if (a.nameChars > 0 && a.nameOffset + 2 * a.nameChars > length) return std::nullopt;
    if (a.nonResident ? length < kNonResidentHeaderSize : length < 24) return std::nullopt;
    return a;
}

bool NameIs(const BYTE* record, const AttributeHeader& a, std::u16string_view name) {
    if (a.nameChars != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (LoadLE<WCHAR>(record + a.offset + a.nameOffset + 2 * i) != name[i]) return false;
    }
    return true;
}

namespace {
Attribute Expand(const BYTE* record, const AttributeHeader& h) {
    Attribute a;
    a.offset = h.offset;
    a.type = h.type;
    a.length = h.length;
    a.nonResident = h.nonResident;
    a.flags = h.flags;
    for (std::size_t i = 0; i < h.nameChars; ++i) a.name += LoadLE<WCHAR>(record + h.offset + h.nameOffset + 2 * i);
    return a;
}
}  // namespace

std::vector<Attribute> ListAttributes(const BYTE* record, std::size_t size) {
    std::vector<Attribute> out;
    WalkAttributes(record, size, [&](const AttributeHeader& h) {
        out.push_back(Expand(record, h));
        return false;
    });
    return out;
}

std::optional<Attribute> FindAttribute(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name) {
    const auto found = WalkAttributes(record, size, [&](const AttributeHeader& h) { return h.type == type && NameIs(record, h, name); });
    if (!found) return std::nullopt;
    return Expand(record, *found);
}

std::span<const BYTE> ResidentBytes(const BYTE* record, std::size_t size, const AttributeHeader& a) {
    if (a.nonResident || a.offset + a.length > size) return {};
    const BYTE* at = record + a.offset;
    const std::size_t length = LoadLE<DWORD>(at + kAttrValueLength);
    const std::size_t offset = LoadLE<WORD>(at + kAttrValueOffset);
    if (offset > a.length || length > a.length - offset) return {};
    return {at + offset, length};
}

std::optional<std::vector<BYTE>> ResidentValue(const BYTE* record, std::size_t size, const Attribute& a) {
    if (a.nonResident || a.offset + a.length > size) return std::nullopt;
    const BYTE* at = record + a.offset;
    const std::size_t length = LoadLE<DWORD>(at + kAttrValueLength);
    const std::size_t offset = LoadLE<WORD>(at + kAttrValueOffset);
    if (offset > a.length || length > a.length - offset) return std::nullopt;
    return std::vector<BYTE>(at + offset, at + offset + length);
}

namespace {
// A little-endian field of 1..8 bytes, sign-extended from its top byte.
LONGLONG SignedField(const BYTE* p, std::size_t n) {
    ULONGLONG v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<ULONGLONG>(p[i]) << (8 * i);
    if (n < 8 && (p[n - 1] & 0x80) != 0) v |= ~0ULL << (8 * n);
    return static_cast<LONGLONG>(v);
}
}  // namespace

bool DecodeMappingPairs(const BYTE* bytes, std::size_t size, std::vector<Run>& runs) {
    constexpr LONGLONG kLcnLimit = 1LL << 62;
    LONGLONG lcn = 0;
    std::size_t at = 0;
    while (at < size && bytes[at] != 0) {
        const std::size_t lengthBytes = bytes[at] & 0x0F;
        const std::size_t offsetBytes = bytes[at] >> 4;
        ++at;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || lengthBytes + offsetBytes > size - at) {
            return false;
        }
        const LONGLONG length = SignedField(bytes + at, lengthBytes);
        at += lengthBytes;
        if (length <= 0) return false;
        if (offsetBytes == 0) {
            runs.push_back({kSparseLcn, static_cast<ULONGLONG>(length)});
            continue;
        }
        const LONGLONG delta = SignedField(bytes + at, offsetBytes);
        at += offsetBytes;
        if ((delta > 0 && lcn > kLcnLimit - delta) || (delta < 0 && lcn + delta < 0)) return false;
        lcn += delta;
        runs.push_back({lcn, static_cast<ULONGLONG>(length)});
    }
    return true;
}

bool AttributeRuns(const BYTE* record, std::size_t size, const Attribute& a, std::vector<Run>& runs) {
    if (!a.nonResident || a.offset + a.length > size) return false;
    const std::size_t runsOffset = LoadLE<WORD>(record + a.offset + kAttrRunsOffset);
    if (runsOffset < kNonResidentHeaderSize || runsOffset > a.length) return false;
    return DecodeMappingPairs(record + a.offset + runsOffset, a.length - runsOffset, runs);
}

bool RunsInsideVolume(const std::vector<Run>& runs, std::uint64_t totalClusters) {
    for (const auto& r : runs) {
        if (r.lcn == kSparseLcn) continue;
        const auto lcn = static_cast<std::uint64_t>(r.lcn);
        if (r.lcn < 0 || lcn >= totalClusters || r.length > totalClusters - lcn) return false;
    }
    return true;
}

}  // namespace ntfs
