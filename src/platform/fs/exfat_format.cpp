/*
 * Implements the checks and arithmetic behind the exFAT layouts: it validates a boot sector and
 * its region's checksum sector, reads and verifies a file's entry set, computes the rotating
 * checksums and the name hash, expands the up-case table's compressed form, and converts packed
 * timestamps to 100 ns ticks. Each function works only on bytes the caller has already read and
 * keeps no state. Parse failures return nothing, with the reason written to `why` when it is not
 * null. ParseBootRegion first runs ParseBootSector on the region's sector 0, and ParseEntrySet
 * checks its set with SetChecksum.
 */
#include "platform/fs/exfat_format.h"

#include <cstring>

namespace exfat {
namespace {

// Each exFAT checksum step rotates the sum right by one, with the low bit moving to the top, and
// then adds the byte: Rotate32(3, 0x10) gives 0x80000000 + 1 + 0x10 = 0x80000011.
DWORD Rotate32(DWORD sum, BYTE b) { return ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + b; }
// The same step in 16 bits; the cast drops any carry past bit 15.
WORD Rotate16(WORD sum, BYTE b) { return static_cast<WORD>(((sum & 1) != 0 ? 0x8000u : 0) + (sum >> 1) + b); }

}  // namespace

DWORD BootChecksum(const BYTE* region, std::uint32_t bytesPerSector) {
    DWORD sum = 0;
    // Covers sectors 0-10 of the region: 11 * 512 = 5632 bytes on 512-byte sectors.
    const std::size_t bytes = std::size_t{bytesPerSector} * kChecksummedSectors;
    for (std::size_t i = 0; i < bytes; ++i) {
        // `i` counts from the start of the region, so only sector 0's copies of these three bytes
        // are skipped; the same offsets in later sectors are summed.
        if (i == kBootVolumeFlags || i == kBootVolumeFlags + 1 || i == kBootPercentInUse) continue;
        sum = Rotate32(sum, region[i]);
    }
    return sum;
}

bool ClusterInUse(const BYTE* bitmap, std::size_t bytes, std::uint64_t cluster) {
    // Clusters 0 and 1 have no bit and are reported in use.
    if (cluster < kFirstDataCluster) return true;
    // Cluster 10 is bit 8, which is bit 0 of byte 1.
    const std::uint64_t bit = cluster - kFirstDataCluster;
    if (bit / 8 >= bytes) return true;
    return (bitmap[bit / 8] >> (bit % 8) & 1) != 0;
}

std::optional<BootLayout> ParseBootSector(const BYTE* boot, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<BootLayout> {
        if (why != nullptr) *why = text;
        return std::nullopt;
    };
    if (std::memcmp(boot + kBootName, kBootNameText, kBootNameLength) != 0) return fail("not an exFAT boot sector");
    if (boot[kBootSignatureAt] != 0x55 || boot[kBootSignatureAt + 1] != 0xAA) return fail("no boot signature");
    // The 53 zero bytes cover where a FAT boot sector keeps its parameters, so a FAT volume fails
    // here even if its name field matches.
    for (std::size_t i = 0; i < kBootMustBeZeroLength; ++i) {
        if (boot[kBootMustBeZero + i] != 0) return fail("FAT parameters where exFAT keeps zeros");
    }
    BootLayout l;
    l.partitionOffset = LoadLE<std::uint64_t>(boot + kBootPartitionOffset);
    l.volumeLength = LoadLE<std::uint64_t>(boot + kBootVolumeLength);
    l.fatOffset = LoadLE<DWORD>(boot + kBootFatOffset);
    l.fatLength = LoadLE<DWORD>(boot + kBootFatLength);
    l.clusterHeapOffset = LoadLE<DWORD>(boot + kBootClusterHeapOffset);
    l.clusterCount = LoadLE<DWORD>(boot + kBootClusterCount);
    l.rootCluster = LoadLE<DWORD>(boot + kBootRootCluster);
    l.serial = LoadLE<DWORD>(boot + kBootSerial);
    l.revision = LoadLE<WORD>(boot + kBootRevision);
    l.volumeFlags = LoadLE<WORD>(boot + kBootVolumeFlags);
    l.bytesPerSectorShift = boot[kBootBytesPerSectorShift];
    l.sectorsPerClusterShift = boot[kBootSectorsPerClusterShift];
    l.numberOfFats = boot[kBootNumberOfFats];

    // Only the major byte is compared, so any 1.x minor revision is accepted.
    if ((l.revision >> 8) != kRevisionMajor) return fail("unknown revision");
    if (l.bytesPerSectorShift < kMinBytesPerSectorShift || l.bytesPerSectorShift > kMaxBytesPerSectorShift) {
        return fail("bad bytes per sector");
    }
    // Written as a subtraction, which cannot wrap because the sector shift is at most 12 here.
    // With 512-byte sectors (shift 9) the cluster shift may be at most 16.
    if (l.sectorsPerClusterShift > kMaxClusterShift - l.bytesPerSectorShift) return fail("bad sectors per cluster");
    if (l.numberOfFats != 1 && l.numberOfFats != 2) return fail("bad number of tables");
    // The boot regions (main and backup, 12 sectors each) come before the table.
    if (l.fatOffset < 2 * kBootRegionSectors || l.fatLength == 0) return fail("bad table layout");
    if (l.clusterCount == 0 || l.clusterCount > kMaxClusterCount) return fail("bad cluster count");
    // Entries 0 and 1 come before cluster 2, so 1000 clusters need (1000 + 2) * 4 = 4008 bytes of
    // table.
    const std::uint64_t tableBytes = (std::uint64_t{l.clusterCount} + kFirstDataCluster) * kFatEntryWidth;
    if ((std::uint64_t{l.fatLength} << l.bytesPerSectorShift) < tableBytes) return fail("table too small for the clusters");
    // The tables lie back to back from fatOffset, so the heap must start at or past fatOffset +
    // numberOfFats * fatLength sectors.
    if (l.clusterHeapOffset < std::uint64_t{l.fatOffset} + std::uint64_t{l.fatLength} * l.numberOfFats) {
        return fail("cluster heap overlaps the tables");
    }
    // Counted in sectors: the heap's start plus clusterCount clusters of 2^sectorsPerClusterShift
    // sectors each.
    const std::uint64_t heapEnd = l.clusterHeapOffset + (std::uint64_t{l.clusterCount} << l.sectorsPerClusterShift);
    // The shift test rejects a length whose byte size would overflow 64 bits, which keeps
    // VolumeBytes exact.
    if (l.volumeLength >> (64 - l.bytesPerSectorShift) != 0 || heapEnd > l.volumeLength) return fail("cluster heap past the volume's end");
    if (!l.ValidCluster(l.rootCluster)) return fail("root cluster out of range");
    return l;
}

std::optional<BootLayout> ParseBootRegion(const BYTE* region, std::size_t bytes, std::string* why) {
    auto l = ParseBootSector(region, why);
    if (!l) return std::nullopt;
    const std::uint32_t bps = l->BytesPerSector();
    // All 12 sectors must be present: 6144 bytes on 512-byte sectors.
    if (bytes < std::size_t{bps} * kBootRegionSectors) {
        if (why != nullptr) *why = "boot region cut short";
        return std::nullopt;
    }
    const DWORD sum = BootChecksum(region, bps);
    const BYTE* sector = region + std::size_t{bps} * kChecksumSector;
    // Every 4-byte slot of sector 11 must hold the sum, which makes 128 copies on 512-byte
    // sectors.
    for (std::size_t at = 0; at + 4 <= bps; at += 4) {
        if (LoadLE<DWORD>(sector + at) != sum) {
            if (why != nullptr) *why = "boot checksum does not match";
            return std::nullopt;
        }
    }
    return l;
}

WORD SetChecksum(const BYTE* set, std::size_t entries) {
    WORD sum = 0;
    for (std::size_t i = 0; i < entries * kEntrySize; ++i) {
        // Because `i` counts from the set's start, only the first entry's checksum bytes are left
        // out.
        if (i == kFileSetChecksum || i == kFileSetChecksum + 1) continue;
        // A deleted set's types 0x05, 0x40 and 0x41 are summed as 0x85, 0xC0 and 0xC1.
        const BYTE b = i % kEntrySize == kEntryType ? static_cast<BYTE>(set[i] | kTypeInUse) : set[i];
        sum = Rotate16(sum, b);
    }
    return sum;
}

WORD NameHash(std::u16string_view upcasedName) {
    WORD hash = 0;
    for (const char16_t c : upcasedName) {
        // Each UTF-16 unit is hashed low byte first, then high byte.
        hash = Rotate16(hash, static_cast<BYTE>(c & 0xFF));
        hash = Rotate16(hash, static_cast<BYTE>(c >> 8));
    }
    return hash;
}

DWORD UpcaseTableChecksum(const BYTE* table, std::size_t bytes) {
    DWORD sum = 0;
    // Unlike the boot checksum, no byte is left out.
    for (std::size_t i = 0; i < bytes; ++i) sum = Rotate32(sum, table[i]);
    return sum;
}

std::optional<std::vector<char16_t>> ExpandUpcaseTable(const BYTE* table, std::size_t bytes) {
    // The expanded table has one unit per UTF-16 value, indexed by the character itself.
    constexpr std::size_t kCharacters = 0x10000;
    std::vector<char16_t> out;
    for (std::size_t at = 0; at + 2 <= bytes; at += 2) {
        const char16_t unit = LoadLE<WCHAR>(table + at);
        // 0xFFFF opens a run, except as the table's last unit for the last character, which
        // maps to itself (the formatter writes it so).
        if (unit == 0xFFFF && !(at + 2 == bytes && out.size() == kCharacters - 1)) {
            if (at + 4 > bytes) return std::nullopt;  // a run mark with no count
            at += 2;
            // Run units map to themselves: with 100 units already out, a count of 5 appends 100,
            // 101, 102, 103 and 104.
            const std::size_t run = LoadLE<WCHAR>(table + at);
            // A run may fill the table exactly, but it may not pass 65536 characters.
            if (run > kCharacters - out.size()) return std::nullopt;
            for (std::size_t i = 0; i < run; ++i) out.push_back(static_cast<char16_t>(out.size()));
            continue;
        }
        if (out.size() >= kCharacters) return std::nullopt;
        out.push_back(unit);
    }
    return out;
}

std::u16string Upcase(const std::vector<char16_t>& table, std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out) {
        // Units the table does not reach are left unchanged; a full expanded table reaches all of
        // them.
        if (c < table.size()) c = table[c];
    }
    return out;
}

std::optional<EntrySet> ParseEntrySet(const BYTE* at, std::size_t bytes, std::string* why) {
    auto fail = [&](const char* text) -> std::optional<EntrySet> {
        if (why != nullptr) *why = text;
        return std::nullopt;
    };
    if (bytes < kEntrySize) return fail("cut short");
    const BYTE type = at[kEntryType];
    // The set must open on a File entry, live (0x85) or deleted (0x05).
    if (type != kTypeFile && type != kTypeDeletedFile) return fail("not a File entry");
    EntrySet s;
    s.deleted = !InUse(type);
    const BYTE secondaries = at[kFileSecondaryCount];
    if (secondaries < kMinSecondaryCount || secondaries > kMaxSecondaryCount) return fail("bad secondary count");
    s.entries = std::size_t{secondaries} + 1;
    // The whole set must lie within the bytes given: a secondary count of 3 needs 4 * 32 = 128
    // bytes.
    if (bytes / kEntrySize < s.entries) return fail("cut short");
    // Every secondary's bit 7 must match the File entry's, so the Stream Extension must be 0xC0
    // for a live set and 0x40 for a deleted one.
    const BYTE stateBit = s.deleted ? 0 : kTypeInUse;
    const BYTE* stream = at + kEntrySize;
    if (stream[kEntryType] != (kTypeDeletedStream | stateBit)) return fail("no Stream Extension");
    if (LoadLE<WORD>(at + kFileSetChecksum) != SetChecksum(at, s.entries)) return fail("set checksum does not match");

    s.attributes = LoadLE<WORD>(at + kFileAttributes);
    s.createTime = LoadLE<DWORD>(at + kFileCreateTime);
    s.modifyTime = LoadLE<DWORD>(at + kFileModifyTime);
    s.accessTime = LoadLE<DWORD>(at + kFileAccessTime);
    s.create10ms = at[kFileCreate10ms];
    s.modify10ms = at[kFileModify10ms];
    s.createUtcOffset = at[kFileCreateUtcOffset];
    s.modifyUtcOffset = at[kFileModifyUtcOffset];
    s.accessUtcOffset = at[kFileAccessUtcOffset];
    s.streamFlags = stream[kStreamFlags];
    s.nameHash = LoadLE<WORD>(stream + kStreamNameHash);
    s.validDataLength = LoadLE<std::uint64_t>(stream + kStreamValidDataLength);
    s.firstCluster = LoadLE<DWORD>(stream + kStreamFirstCluster);
    s.dataLength = LoadLE<std::uint64_t>(stream + kStreamDataLength);
    if (s.validDataLength > s.dataLength) return fail("valid data past the data length");

    const std::size_t nameLength = stream[kStreamNameLength];
    // Rounds up: a 16-character name needs 2 entries of 15.
    const std::size_t nameEntries = (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
    // The name entries must fit among the secondaries after the Stream Extension, and a name of
    // length 0 is refused.
    if (nameLength == 0 || nameEntries > std::size_t{secondaries} - 1) return fail("bad name length");
    for (std::size_t e = 0; e < nameEntries; ++e) {
        const BYTE* entry = at + (2 + e) * kEntrySize;
        if (entry[kEntryType] != (kTypeDeletedName | stateBit)) return fail("no File Name entry");
        // The last name entry supplies only the units the length still needs; the rest of that
        // entry is ignored.
        for (std::size_t i = 0; i < kNameCharsPerEntry && s.name.size() < nameLength; ++i) {
            s.name.push_back(LoadLE<WCHAR>(entry + kNameChars + 2 * i));
        }
    }
    // Secondaries past the name (vendor extensions) must still be secondaries of the same state.
    for (std::size_t e = 2 + nameEntries; e < s.entries; ++e) {
        // Any remaining secondaries are checked only for the secondary bit and the set's state;
        // their contents are not read.
        const BYTE t = at[e * kEntrySize + kEntryType];
        if ((t & kTypeSecondary) == 0 || (t & kTypeInUse) != stateBit) return fail("foreign entry inside the set");
    }
    return s;
}

std::optional<std::uint64_t> TimestampToTicks(DWORD stamp, BYTE tenMs, BYTE utcOffset) {
    // Bits 0-4 hold seconds halved, 5-10 the minute, 11-15 the hour, 16-20 the day, 21-24 the
    // month and 25-31 the years past the base year.
    const unsigned seconds = (stamp & 0x1F) * 2, minute = (stamp >> 5) & 0x3F, hour = (stamp >> 11) & 0x1F;
    const unsigned day = (stamp >> 16) & 0x1F, month = (stamp >> 21) & 0x0F;
    const int year = 1980 + static_cast<int>(stamp >> 25);
    // The 10 ms part adds up to 1.99 s, so with even seconds up to 58 it can express every second
    // of the minute.
    if (seconds > 58 || minute > 59 || hour > 23 || month < 1 || month > 12 || day < 1 || tenMs > 199) return std::nullopt;
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Day 29 of month 2 passes only in a leap year; a day past the month's length fails.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1u : 0u)) return std::nullopt;
    // Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
    const int y = year - (month <= 2 ? 1 : 0);
    // Counting years from March puts the leap day at the end of the year; era and yoe split the
    // year into 400-year cycles.
    const int era = y / 400, yoe = y - era * 400;
    const int doy = static_cast<int>((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
    // 146097 days make up 400 years, and subtracting 719468 makes the count zero at the Unix
    // epoch.
    const std::int64_t days = std::int64_t{era} * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    std::int64_t unixSeconds = days * 86400 + hour * 3600 + minute * 60 + seconds;
    if ((utcOffset & 0x80) != 0) {
        // Seven bits, signed, in quarter hours east of UTC: the local time less the offset is UTC.
        const int quarters = (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 0x80 : utcOffset & 0x7F;
        unixSeconds -= std::int64_t{quarters} * 15 * 60;
    }
    constexpr std::int64_t kUnixTo1601 = 11644473600LL;
    // Seconds are shifted to the tick epoch and become 100 ns ticks at 10^7 per second, and each
    // 10 ms unit adds 100000 ticks.
    return static_cast<std::uint64_t>(unixSeconds + kUnixTo1601) * 10000000ULL + std::uint64_t{tenMs} * 100000ULL;
}

}  // namespace exfat
