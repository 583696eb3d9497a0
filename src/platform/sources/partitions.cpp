/*
 * Finds the partitions of a whole disk. ReadPartitionTable rules out a bare file system and checks
 * the MBR signature. It then either hands a protective MBR to ReadGpt or reads the four primary
 * entries, following an extended one through ReadLogicalChain. A Reader bundles the source, its
 * sector size and the error string, and every partition goes through Reader::Add, which bounds it
 * by the disk and stores it in bytes.
 */
#include "platform/sources/partitions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "platform/win/wintypes.h"

namespace platform {
namespace {

constexpr std::size_t kMbrEntriesAt = 446;
constexpr std::size_t kMbrEntrySize = 16;
// These limit the work a damaged table can cause: at most 128 extended boot records are followed,
// and a GPT array holds at most 1024 entries.
constexpr int kMaxLogicalPartitions = 128;
constexpr std::uint32_t kMaxGptEntries = 1024;

bool IsExtended(BYTE type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Table-driven CRC whose table is built on the first call. The inversions at both ends let a
// checksum be continued by passing the previous result as crc.
std::uint32_t Crc32(const BYTE* data, std::size_t size, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

struct Reader {
    const VolumeSource& disk;
    std::uint32_t sector;
    std::string* error;

    bool Fail(const std::string& why) const {
        if (error != nullptr) *error = disk.Path() + ": " + why;
        return false;
    }
    bool Sector(std::uint64_t lba, BYTE* out) const { return disk.ReadAt(lba * sector, out, sector); }
    // A partition in sectors, checked to lie inside the disk.
    bool Add(PartitionTable& t, int number, std::uint64_t startLba, std::uint64_t sectors) const {
        // Written as sectors > diskSectors - startLba so that no sum can overflow: on a disk of
        // 2048 sectors, start 2000 fits 48 sectors but not 49.
        const std::uint64_t diskSectors = disk.Length() / sector;
        if (sectors == 0 || startLba >= diskSectors || sectors > diskSectors - startLba) {
            return Fail("partition " + std::to_string(number) + " lies outside the disk");
        }
        t.partitions.push_back({number, startLba * sector, sectors * sector});
        return true;
    }
};

bool ReadGpt(const Reader& r, PartitionTable& t) {
    std::vector<BYTE> header(r.sector);
    if (!r.Sector(1, header.data()) || std::memcmp(header.data(), "EFI PART", 8) != 0) {
        return r.Fail("protective MBR without a GPT header");
    }
    const auto headerSize = LoadLE<std::uint32_t>(header.data() + 12);
    if (headerSize < 92 || headerSize > r.sector) return r.Fail("GPT header has a bad size");
    const auto storedCrc = LoadLE<std::uint32_t>(header.data() + 16);
    // The header's checksum is taken with its own field zeroed.
    StoreLE<std::uint32_t>(header.data() + 16, 0);
    if (Crc32(header.data(), headerSize) != storedCrc) return r.Fail("GPT header checksum does not match");
    const auto entriesLba = LoadLE<std::uint64_t>(header.data() + 72);
    const auto count = LoadLE<std::uint32_t>(header.data() + 80);
    const auto entrySize = LoadLE<std::uint32_t>(header.data() + 84);
    const auto entriesCrc = LoadLE<std::uint32_t>(header.data() + 88);
    if (count > kMaxGptEntries || entrySize < 128 || entrySize > 4096 || entrySize % 8 != 0) {
        return r.Fail("GPT entry array has a bad shape");
    }
    std::vector<BYTE> entries(static_cast<std::size_t>(count) * entrySize);
    // The LBA is compared with the sector count before it is multiplied, so entriesLba * sector
    // cannot overflow.
    if (entriesLba > r.disk.Length() / r.sector || !r.disk.ReadAt(entriesLba * r.sector, entries.data(), entries.size())) {
        return r.Fail("GPT entry array lies outside the disk");
    }
    if (Crc32(entries.data(), entries.size()) != entriesCrc) return r.Fail("GPT entry array checksum does not match");
    t.scheme = PartitionScheme::Gpt;
    static const BYTE kUnused[16] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
        const BYTE* e = entries.data() + static_cast<std::size_t>(i) * entrySize;
        // An all-zero type marks an unused slot. i still advances, so numbers keep their table
        // positions.
        if (std::memcmp(e, kUnused, 16) == 0) continue;
        const auto first = LoadLE<std::uint64_t>(e + 32);
        const auto last = LoadLE<std::uint64_t>(e + 40);
        if (last < first) return r.Fail("GPT entry " + std::to_string(i + 1) + " ends before it starts");
        // Both LBAs are inclusive: 2048 to 4095 is 2048 sectors.
        if (!r.Add(t, static_cast<int>(i + 1), first, last - first + 1)) return false;
    }
    return true;
}

bool ReadLogicalChain(const Reader& r, PartitionTable& t, std::uint64_t extendedStart) {
    // Records already read, so that a chain pointing back at itself fails instead of looping.
    std::set<std::uint64_t> visited;
    std::vector<BYTE> ebr(r.sector);
    std::uint64_t at = extendedStart;
    for (int number = 5;; ++number) {
        if (number - 5 >= kMaxLogicalPartitions || !visited.insert(at).second) {
            return r.Fail("extended partition chain loops or is too long");
        }
        if (!r.Sector(at, ebr.data()) || ebr[510] != 0x55 || ebr[511] != 0xAA) {
            return r.Fail("extended boot record at sector " + std::to_string(at) + " is unreadable");
        }
        const BYTE* logical = ebr.data() + kMbrEntriesAt;
        const BYTE* next = logical + kMbrEntrySize;
        const auto sectors = LoadLE<std::uint32_t>(logical + 12);
        // The logical start counts from this record's sector, while the next link counts from the
        // extended start. With the extended partition at 2048, a start of 63 means sector 2111,
        // and a link of 10000 puts the next record at 12048.
        if (logical[4] != 0 && sectors != 0 && !r.Add(t, number, at + LoadLE<std::uint32_t>(logical + 8), sectors)) {
            return false;
        }
        if (next[4] == 0 || LoadLE<std::uint32_t>(next + 12) == 0) return true;
        at = extendedStart + LoadLE<std::uint32_t>(next + 8);
    }
}

}  // namespace

bool ReadPartitionTable(const VolumeSource& disk, PartitionTable& table, std::string* error) {
    table = PartitionTable{};
    const Reader r{disk, disk.SectorSize(), error};
    // Checked first, since a boot sector can carry the same 55 AA signature as an MBR.
    if (ProbeFileSystem(disk) != FsKind::Unknown) return true;  // a file system, not a disk
    std::vector<BYTE> mbr(r.sector);
    if (!r.Sector(0, mbr.data())) return r.Fail("too small to hold a partition table");
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return true;  // no table at all
    const BYTE* entries = mbr.data() + kMbrEntriesAt;
    for (int i = 0; i < 4; ++i) {
        // Any 0xEE entry means a protective MBR, and the other primary entries are ignored.
        if (entries[i * kMbrEntrySize + 4] == 0xEE) return ReadGpt(r, table);
    }
    table.scheme = PartitionScheme::Mbr;
    bool sawExtended = false;
    for (int i = 0; i < 4; ++i) {
        const BYTE* e = entries + i * kMbrEntrySize;
        const BYTE type = e[4];
        const auto start = LoadLE<std::uint32_t>(e + 8);
        const auto sectors = LoadLE<std::uint32_t>(e + 12);
        if (type == 0 || sectors == 0) continue;
        // The container goes through Add so that its bounds are checked before it is dropped and
        // its chain followed.
        if (!r.Add(table, i + 1, start, sectors)) return false;
        if (IsExtended(type)) {
            if (sawExtended) return r.Fail("more than one extended partition");
            sawExtended = true;
            table.partitions.pop_back();  // the container itself holds no file system
            if (!ReadLogicalChain(r, table, start)) return false;
        }
    }
    // Logical partitions are appended in the middle of the loop, giving for example 1, 5, 6, 3;
    // sorting turns that into 1, 3, 5, 6.
    std::sort(table.partitions.begin(), table.partitions.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return true;
}

}  // namespace platform
