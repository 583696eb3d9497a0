/*
 * Parses NTFS file records held in memory: it undoes the per-sector fixups, walks the attribute
 * headers, copies resident values and decodes the cluster runs of non-resident attributes. The
 * readers take the record as given, so each sector's last word still holds the sequence number
 * until ApplyFixup has restored it. Every reader checks offsets and lengths against the buffer
 * size and gives up with false, nullopt or a shorter list instead of reading past it.
 */
#include "platform/ntfs_format.h"

namespace ntfs {

// The update sequence array holds the sequence number, then one saved word per sector. Sector i's
// last word must equal the sequence number and is replaced by the saved word. With acceptFixedUp,
// a word already equal to its saved value also passes, so a record fixed up once passes again. A
// failure at a later sector leaves the earlier sectors already restored.
bool ApplyFixup(BYTE* record, std::size_t size, bool acceptFixedUp) {
    if (record == nullptr || size < 48 || LoadLE<DWORD>(record) != kRecordSignature) return false;
    const std::size_t usaOffset = LoadLE<WORD>(record + kRecUsaOffset);
    const std::size_t count = LoadLE<WORD>(record + kRecUsaCount);
    // A count of 0 or 1 covers no sector, so there is nothing to undo.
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

std::vector<Attribute> ListAttributes(const BYTE* record, std::size_t size) {
    std::vector<Attribute> out;
    if (record == nullptr || size < kRecFirstAttribute + 2) return out;
    std::size_t at = LoadLE<WORD>(record + kRecFirstAttribute);
    // Stops without error at the end marker, or at the first header that is too short, runs past
    // the record or has its name outside itself. It returns the attributes read before that point.
    while (at + 8 <= size) {
        const DWORD type = LoadLE<DWORD>(record + at);
        if (type == kAttrEnd) break;
        const DWORD length = LoadLE<DWORD>(record + at + kAttrLength);
        if (length < 16 || length > size - at) break;
        Attribute a;
        a.offset = at;
        a.type = type;
        a.length = length;
        a.nonResident = record[at + kAttrNonResident] != 0;
        a.flags = LoadLE<WORD>(record + at + kAttrFlags);
        const std::size_t nameChars = record[at + kAttrNameLength];
        const std::size_t nameOffset = LoadLE<WORD>(record + at + kAttrNameOffset);
        if (nameChars > 0) {
            if (nameOffset + 2 * nameChars > length) break;
            // Each name character is a little-endian UTF-16 code unit taken from the name offset.
            for (std::size_t i = 0; i < nameChars; ++i) a.name += LoadLE<WCHAR>(record + at + nameOffset + 2 * i);
        }
        if (a.nonResident ? length < kNonResidentHeaderSize : length < 24) break;
        out.push_back(std::move(a));
        at += length;
    }
    return out;
}

std::optional<Attribute> FindAttribute(const BYTE* record, std::size_t size, DWORD type, std::u16string_view name) {
    for (auto& a : ListAttributes(record, size)) {
        // Names compare exactly, code unit by code unit, so an empty name matches only unnamed
        // attributes; the first match wins.
        if (a.type == type && a.name == name) return a;
    }
    return std::nullopt;
}

std::optional<std::vector<BYTE>> ResidentValue(const BYTE* record, std::size_t size, const Attribute& a) {
    if (a.nonResident || a.offset + a.length > size) return std::nullopt;
    const BYTE* at = record + a.offset;
    const std::size_t length = LoadLE<DWORD>(at + kAttrValueLength);
    const std::size_t offset = LoadLE<WORD>(at + kAttrValueOffset);
    // The value must lie inside the attribute's own length. Checking length against a.length -
    // offset avoids overflowing offset + length.
    if (offset > a.length || length > a.length - offset) return std::nullopt;
    return std::vector<BYTE>(at + offset, at + offset + length);
}

namespace {
// A little-endian field of 1..8 bytes, sign-extended from its top byte.
LONGLONG SignedField(const BYTE* p, std::size_t n) {
    ULONGLONG v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<ULONGLONG>(p[i]) << (8 * i);
    // Sign extension: the single byte 0xF0 gives -16. n must be at least 1, because p[n-1] is
    // read.
    if (n < 8 && (p[n - 1] & 0x80) != 0) v |= ~0ULL << (8 * n);
    return static_cast<LONGLONG>(v);
}
}  // namespace

bool DecodeMappingPairs(const BYTE* bytes, std::size_t size, std::vector<Run>& runs) {
    constexpr LONGLONG kLcnLimit = 1LL << 62;
    LONGLONG lcn = 0;
    std::size_t at = 0;
    // A header byte opens each run: its low nibble is the size of the length field and its high
    // nibble the size of the offset field; a zero byte ends the list. For example, 21 18 34 56
    // gives 24 clusters starting 0x5634 (22068) clusters past the previous run's start.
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
        // With no offset field the run is sparse, and lcn stays unchanged for the next delta.
        if (offsetBytes == 0) {
            runs.push_back({kSparseLcn, static_cast<ULONGLONG>(length)});
            continue;
        }
        const LONGLONG delta = SignedField(bytes + at, offsetBytes);
        at += offsetBytes;
        // Keeps the running cluster number between 0 and 2^62 without overflowing the addition.
        if ((delta > 0 && lcn > kLcnLimit - delta) || (delta < 0 && lcn + delta < 0)) return false;
        lcn += delta;
        // Runs are appended to what the vector already holds; on failure, the runs decoded before
        // the bad one stay in it.
        runs.push_back({lcn, static_cast<ULONGLONG>(length)});
    }
    return true;
}

bool AttributeRuns(const BYTE* record, std::size_t size, const Attribute& a, std::vector<Run>& runs) {
    if (!a.nonResident || a.offset + a.length > size) return false;
    const std::size_t runsOffset = LoadLE<WORD>(record + a.offset + kAttrRunsOffset);
    // The runs must start after the non-resident header and inside the attribute; decoding is
    // limited to the rest of the attribute.
    if (runsOffset < kNonResidentHeaderSize || runsOffset > a.length) return false;
    return DecodeMappingPairs(record + a.offset + runsOffset, a.length - runsOffset, runs);
}

}  // namespace ntfs
