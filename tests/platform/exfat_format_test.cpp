// The exFAT layouts on byte samples cut from the exFAT fixture, and on damaged copies of them.
// What the samples must say comes from outside the parser: the formatting tool's facts and the
// manifest the fixture was written with.
#include "platform/fs/exfat_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using testsupport::FixtureImage;
using testsupport::ReadBytes;

// One name serves for the image, its facts and its manifest.
constexpr char kImage[] = "exfat";

// Reads a whole boot region starting at `sector`; Region(0) is the main region and
// Region(kBackupRegionSector) the backup, both kBootRegionSectors sectors of 512 bytes unless told
// otherwise.
std::vector<BYTE> Region(std::uint64_t sector, std::uint32_t bytesPerSector = 512) {
    return ReadBytes(FixtureImage(kImage), sector * bytesPerSector, exfat::kBootRegionSectors * bytesPerSector);
}

// Base 0 lets a fact be written in decimal or as 0x-prefixed hex; a missing key makes at() throw,
// which fails the test.
std::uint64_t Fact(const std::string& key) { return std::stoull(testsupport::ReadFacts(kImage).at(key), nullptr, 0); }

// A region that does not parse is a non-fatal failure here, and a default layout is handed back so
// the caller can carry on and fail on its own checks.
exfat::BootLayout Layout() {
    const auto region = Region(0);
    const auto l = exfat::ParseBootRegion(region.data(), region.size(), nullptr);
    EXPECT_TRUE(l.has_value());
    return l.value_or(exfat::BootLayout{});
}

// The bytes of a cluster, `clusters` long.
std::vector<BYTE> Clusters(const exfat::BootLayout& l, std::uint32_t first, std::size_t clusters = 1) {
    // The clusters are read as one unbroken stretch of the image, starting at the offset the
    // layout gives for `first`.
    return ReadBytes(FixtureImage(kImage), l.ClusterOffset(first), clusters * l.BytesPerCluster());
}

// Only the root's first cluster, so any entry sets past it are not seen by the tests that use
// this.
std::vector<BYTE> RootSample() {
    const auto l = Layout();
    return Clusters(l, l.rootCluster);
}

// The up-case table the root's 0x82 entry points to, checked against its own checksum.
std::vector<char16_t> UpcaseTable() {
    const auto l = Layout();
    const auto root = RootSample();
    // Steps one entry at a time and takes the first up-case entry met.
    for (std::size_t at = 0; at + exfat::kEntrySize <= root.size(); at += exfat::kEntrySize) {
        if (root[at] != exfat::kTypeUpcase) continue;
        const auto bytes = LoadLE<std::uint64_t>(root.data() + at + exfat::kSystemDataLength);
        const auto first = LoadLE<DWORD>(root.data() + at + exfat::kSystemFirstCluster);
        // The length is rounded up to whole clusters and then cut back: 5836 bytes in 4096-byte
        // clusters reads (5836 + 4095) / 4096 = 2 clusters, then keeps 5836 bytes.
        auto table = Clusters(l, first, static_cast<std::size_t>((bytes + l.BytesPerCluster() - 1) / l.BytesPerCluster()));
        table.resize(static_cast<std::size_t>(bytes));
        // The checksum is taken over the table as stored, before its runs are expanded.
        EXPECT_EQ(exfat::UpcaseTableChecksum(table.data(), table.size()), LoadLE<DWORD>(root.data() + at + exfat::kUpcaseChecksum));
        auto expanded = exfat::ExpandUpcaseTable(table.data(), table.size());
        EXPECT_TRUE(expanded.has_value());
        return expanded.value_or(std::vector<char16_t>{});
    }
    // Without an entry the test fails and callers get an empty table.
    ADD_FAILURE() << "no up-case table entry";
    return {};
}

// Every entry set of a folder's bytes, by name, with where it starts.
std::map<std::u16string, std::pair<std::size_t, exfat::EntrySet>> SetsOf(const std::vector<BYTE>& folder) {
    std::map<std::u16string, std::pair<std::size_t, exfat::EntrySet>> sets;
    for (std::size_t at = 0; at + exfat::kEntrySize <= folder.size(); at += exfat::kEntrySize) {
        // The end-of-folder mark ends the scan; nothing after it is looked at.
        if (folder[at] == exfat::kTypeEndOfFolder) break;
        // A set is tried at every entry position; a position that yields no set is passed over,
        // and emplace keeps the first set found under a name if two share it.
        const auto set = exfat::ParseEntrySet(folder.data() + at, folder.size() - at, nullptr);
        if (set) sets.emplace(set->name, std::make_pair(at, *set));
    }
    return sets;
}

TEST(ExFatBootRegion, MainAndBackupGiveTheGeometryTheFormatterReported) {
    // The backup region must give the same geometry as the main one.
    for (const std::uint64_t sector : {std::uint64_t{0}, std::uint64_t{exfat::kBackupRegionSector}}) {
        SCOPED_TRACE(sector);
        const auto region = Region(sector);
        std::string why;
        const auto l = exfat::ParseBootRegion(region.data(), region.size(), &why);
        ASSERT_TRUE(l.has_value()) << why;
        EXPECT_EQ(l->volumeLength, Fact("Volume_Length"));
        EXPECT_EQ(l->fatOffset, Fact("FAT_Offset"));
        EXPECT_EQ(l->fatLength, Fact("FAT_Length"));
        EXPECT_EQ(l->clusterHeapOffset, Fact("Cluster_Heap_Offset"));
        EXPECT_EQ(l->clusterCount, Fact("Cluster_Count"));
        EXPECT_EQ(l->rootCluster, Fact("Root_Cluster"));
        EXPECT_EQ(l->serial, Fact("Volume_Serial"));
        EXPECT_EQ(l->bytesPerSectorShift, Fact("Sector_Size_Bits"));
        EXPECT_EQ(l->sectorsPerClusterShift, Fact("Sector_per_Cluster_bits"));
        // The cluster heap must end exactly at the volume's end: heap offset in bytes plus
        // clusterCount whole clusters equals Volume_Length sectors in bytes.
        EXPECT_EQ(l->HeapBytesOffset() + std::uint64_t{l->clusterCount} * l->BytesPerCluster(), Fact("Volume_Length") * l->BytesPerSector());
    }
}

TEST(ExFatBootRegion, DamagedRegionsAreRefusedWithTheirReason) {
    // Little-endian bytes of v, so dword(12) is {0x0C, 0, 0, 0}.
    auto dword = [](DWORD v) {
        return std::vector<BYTE>{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
    };
    // The sound layout supplies the values the cases step just past, such as four times the
    // cluster count or a heap one sector into the table.
    const auto sound = Layout();
    const struct Case {
        const char* what;
        std::size_t offset;
        std::vector<BYTE> bytes;
        const char* why;  // nullptr: the region stays sound
    } cases[] = {
        {"another file system's name", exfat::kBootName, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}, "not an exFAT boot sector"},
        {"no signature", exfat::kBootSignatureAt, {0x55, 0x00}, "no boot signature"},
        {"FAT parameters", exfat::kBootMustBeZero, {0x00, 0x02}, "FAT parameters where exFAT keeps zeros"},
        {"revision 2", exfat::kBootRevision, {0x00, 0x02}, "unknown revision"},
        {"sectors of 256 bytes", exfat::kBootBytesPerSectorShift, {8}, "bad bytes per sector"},
        {"sectors of 8 KiB", exfat::kBootBytesPerSectorShift, {13}, "bad bytes per sector"},
        {"clusters of 64 MiB", exfat::kBootSectorsPerClusterShift, {17}, "bad sectors per cluster"},
        {"three tables", exfat::kBootNumberOfFats, {3}, "bad number of tables"},
        {"a table inside the boot regions", exfat::kBootFatOffset, dword(12), "bad table layout"},
        {"no clusters", exfat::kBootClusterCount, dword(0), "bad cluster count"},
        {"more clusters than the table numbers", exfat::kBootClusterCount, dword(sound.clusterCount * 4), "table too small for the clusters"},
        {"a heap over the table", exfat::kBootClusterHeapOffset, dword(sound.fatOffset + 1), "cluster heap overlaps the tables"},
        {"a heap past the volume", exfat::kBootClusterHeapOffset,
         dword(static_cast<DWORD>(sound.volumeLength) - 8), "cluster heap past the volume's end"},
        {"root cluster 1", exfat::kBootRootCluster, dword(1), "root cluster out of range"},
        {"root cluster past the last", exfat::kBootRootCluster, dword(sound.clusterCount + 2), "root cluster out of range"},
        {"a changed byte in an extended boot sector", 512 + 100, {0x5A}, "boot checksum does not match"},
        {"a changed byte in the checksum sector", 512 * exfat::kChecksumSector + 4, {0x00}, "boot checksum does not match"},
        // The flags and the percent in use change as the volume is used and are left out of the sum.
        {"volume flags changed", exfat::kBootVolumeFlags, {0x02, 0x00}, nullptr},
        {"percent in use changed", exfat::kBootPercentInUse, {0x63}, nullptr},
    };
    // Each case patches a fresh copy of the main region, so damages never pile up; a null reason
    // means the patched region must still parse.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto region = Region(0);
        std::copy(c.bytes.begin(), c.bytes.end(), region.begin() + static_cast<long>(c.offset));
        std::string why;
        const auto l = exfat::ParseBootRegion(region.data(), region.size(), &why);
        EXPECT_EQ(l.has_value(), c.why == nullptr) << why;
        if (c.why != nullptr) {
            // The reason must match word for word, not only the refusal.
            EXPECT_EQ(why, c.why);
        }
    }
    // A region one sector short of its checksum sector.
    const auto region = Region(0);
    std::string why;
    // One sector short leaves the checksum sector out, which is refused before any checksum is
    // reached.
    EXPECT_FALSE(exfat::ParseBootRegion(region.data(), region.size() - 512, &why).has_value());
    EXPECT_EQ(why, "boot region cut short");
}

TEST(ExFatEntrySet, RootSetsAgreeWithTheManifest) {
    const auto sets = SetsOf(RootSample());
    const auto upcase = UpcaseTable();
    std::size_t rootRows = 0;
    for (const auto& row : testsupport::ReadManifest(kImage)) {
        // Manifest paths start with a separator, dropped here; a separator left in the name means
        // a file in a subfolder.
        const std::u16string name = row.path.substr(1);
        if (name.find(u'\\') != std::u16string::npos) continue;  // not in the root
        ++rootRows;
        const auto it = sets.find(name);
        // A deleted file's entries may since have been taken by a later file's; a live one's never.
        if (it == sets.end()) {
            // A missing set is allowed only for a row whose state is not "live".
            EXPECT_NE(row.state, "live") << "no set for a live file";
            continue;
        }
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        const auto& set = it->second.second;
        // Any state other than "live" must read as deleted.
        EXPECT_EQ(set.deleted, row.state != "live");
        EXPECT_EQ(set.dataLength, row.size);
        // The valid data length must equal the full size as well.
        EXPECT_EQ(set.validDataLength, row.size);
        EXPECT_FALSE(set.IsFolder());
        const auto ticks = exfat::TimestampToTicks(set.modifyTime, set.modify10ms, set.modifyUtcOffset);
        ASSERT_TRUE(ticks.has_value());
        // Ticks count 100 ns from 1601, so dividing by 10,000,000 gives seconds and subtracting
        // 11644473600 moves them to the Unix epoch of the manifest's ISO time.
        EXPECT_EQ(static_cast<std::int64_t>(*ticks / 10000000ULL) - 11644473600LL, testsupport::IsoSeconds(row.mtime));
        // The stored hash must be the hash of the name up-cased with the fixture's own table.
        EXPECT_EQ(exfat::NameHash(exfat::Upcase(upcase, set.name)), set.nameHash);
    }
    // At least one root row must have been checked, so an empty manifest cannot pass.
    EXPECT_GT(rootRows, 0u);
    // The names the fixture was made to hold: one over 200 characters, and non-Latin ones.
    const bool longName = std::any_of(sets.begin(), sets.end(), [](const auto& s) { return s.first.size() > 200; });
    EXPECT_TRUE(longName);
    // The folders are sets too, marked as such.
    ASSERT_TRUE(sets.count(u"Docs") != 0);
    // "Docs" must exist and carry the folder mark.
    EXPECT_TRUE(sets.at(u"Docs").second.IsFolder());
}

TEST(ExFatEntrySet, DamagedSetsAreRefusedAndDeletedOnesRead) {
    const auto root = RootSample();
    const auto sets = SetsOf(root);
    ASSERT_TRUE(sets.count(u"keep.txt") != 0);
    const std::size_t at = sets.at(u"keep.txt").first;
    const exfat::EntrySet keep = sets.at(u"keep.txt").second;
    // The sample is keep.txt's entries alone, entries × kEntrySize bytes, so a set reaching past
    // it is cut short.
    const std::vector<BYTE> sample(root.begin() + static_cast<long>(at), root.begin() + static_cast<long>(at + keep.entries * exfat::kEntrySize));
    // Writes the recomputed set checksum, low byte first, into the File entry, so a case can get
    // past the checksum to the check behind it.
    auto fixChecksum = [](std::vector<BYTE>& set) {
        const WORD sum = exfat::SetChecksum(set.data(), set.size() / exfat::kEntrySize);
        set[exfat::kFileSetChecksum] = static_cast<BYTE>(sum);
        set[exfat::kFileSetChecksum + 1] = static_cast<BYTE>(sum >> 8);
    };
    // The stream extension is the set's second entry and the first name entry its third.
    constexpr std::size_t kStream = exfat::kEntrySize, kName = 2 * exfat::kEntrySize;
    const struct Case {
        const char* what;
        std::size_t offset;
        BYTE value;
        bool resum;  // the checksum is made to hold again, so the check behind it is reached
        const char* why;
    } cases[] = {
        {"a name character changed", kName + exfat::kNameChars, 'X', false, "set checksum does not match"},
        {"a size changed", kStream + exfat::kStreamDataLength, 0x77, false, "set checksum does not match"},
        {"one secondary", exfat::kFileSecondaryCount, 1, false, "bad secondary count"},
        {"nineteen secondaries", exfat::kFileSecondaryCount, 19, false, "bad secondary count"},
        {"more secondaries than the folder holds", exfat::kFileSecondaryCount, 18, false, "cut short"},
        {"a File Name where the Stream Extension belongs", kStream, exfat::kTypeName, true, "no Stream Extension"},
        {"a deleted stream in a live set", kStream, exfat::kTypeDeletedStream, false, "no Stream Extension"},
        {"a deleted name in a live set", kName, exfat::kTypeDeletedName, false, "no File Name entry"},
        {"an empty name", kStream + exfat::kStreamNameLength, 0, true, "bad name length"},
        {"a name longer than its entries", kStream + exfat::kStreamNameLength, 16, true, "bad name length"},
        {"valid data past the end", kStream + exfat::kStreamValidDataLength + 7, 1, true, "valid data past the data length"},
        {"not a File entry", 0, exfat::kTypeStream, false, "not a File entry"},
    };
    // Each case changes one byte of a fresh copy of the sample and must be refused with exactly
    // its reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto set = sample;
        set[c.offset] = c.value;
        if (c.resum) fixChecksum(set);
        std::string why;
        EXPECT_FALSE(exfat::ParseEntrySet(set.data(), set.size(), &why).has_value());
        EXPECT_EQ(why, c.why);
    }
    // Deleting clears the in-use bits and nothing else: the checksum still holds, the set reads
    // as deleted with all it had.
    auto deleted = sample;
    // Only the in-use bit of each entry's type byte is cleared.
    for (std::size_t e = 0; e < keep.entries; ++e) deleted[e * exfat::kEntrySize] &= static_cast<BYTE>(~exfat::kTypeInUse);
    const auto d = exfat::ParseEntrySet(deleted.data(), deleted.size(), nullptr);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->deleted);
    EXPECT_EQ(d->name, keep.name);
    EXPECT_EQ(d->dataLength, keep.dataLength);
    EXPECT_EQ(d->firstCluster, keep.firstCluster);
    // A set half deleted is no set.
    deleted[0] = exfat::kTypeFile;
    std::string why;
    EXPECT_FALSE(exfat::ParseEntrySet(deleted.data(), deleted.size(), &why).has_value());
    EXPECT_EQ(why, "no Stream Extension");
}

TEST(ExFatTimestamp, DatesOffsetsAndTheTenMillisecondPart) {
    // Packs the fields as the code shifts them: year − 1980 from bit 25, month from 21, day from
    // 16, hour from 11, minute from 5, and seconds halved in the low bits, so 12:26:40 stores 20
    // there.
    auto stamp = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
        return static_cast<DWORD>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2);
    };
    // In the offset byte, 0x80 marks an offset as kept and the low seven bits count 15-minute
    // steps, signed: 8 is two hours east, 0x80 − 22 is −22 steps, five and a half hours west; a 10
    // ms part of 157 adds 1.57 s, turning second 40 into 41 plus 570 ms.
    const struct Case {
        const char* what;
        DWORD stamp;
        BYTE tenMs, offset;
        const char* utc;  // nullptr: no such time
        int extraMs;
    } cases[] = {
        {"the first day", stamp(1980, 1, 1, 0, 0, 0), 0, 0, "1980-01-01T00:00:00Z", 0},
        {"no offset kept", stamp(2020, 9, 13, 12, 26, 40), 0, 0x00, "2020-09-13T12:26:40Z", 0},
        {"UTC kept", stamp(2020, 9, 13, 12, 26, 40), 0, 0x80, "2020-09-13T12:26:40Z", 0},
        {"an odd second from the 10 ms part", stamp(2020, 9, 13, 12, 26, 40), 157, 0x80, "2020-09-13T12:26:41Z", 570},
        {"two hours east", stamp(2024, 3, 1, 1, 0, 0), 0, 0x80 | 8, "2024-02-29T23:00:00Z", 0},
        {"five and a half hours west", stamp(2023, 12, 31, 20, 0, 0), 0, 0x80 | (0x80 - 22), "2024-01-01T01:30:00Z", 0},
        {"a leap day", stamp(2000, 2, 29, 0, 0, 0), 0, 0, "2000-02-29T00:00:00Z", 0},
        {"the last time", stamp(2107, 12, 31, 23, 59, 58), 199, 0, "2107-12-31T23:59:59Z", 990},
        {"no leap day in 2100", stamp(2100, 2, 29, 0, 0, 0), 0, 0, nullptr, 0},
        {"month 13", stamp(2020, 13, 1, 0, 0, 0), 0, 0, nullptr, 0},
        {"day 0", stamp(2020, 1, 0, 0, 0, 0), 0, 0, nullptr, 0},
        {"hour 24", stamp(2020, 1, 1, 24, 0, 0), 0, 0, nullptr, 0},
        {"a 10 ms part of 200", stamp(2020, 1, 1, 0, 0, 0), 200, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ticks = exfat::TimestampToTicks(c.stamp, c.tenMs, c.offset);
        // A null utc expects no value at all.
        ASSERT_EQ(ticks.has_value(), c.utc != nullptr);
        // An invalid stamp has no ticks to compare further.
        if (!ticks) continue;
        EXPECT_EQ(static_cast<std::int64_t>(*ticks / 10000000ULL) - 11644473600LL, testsupport::IsoSeconds(c.utc));
        // The part below a second must be exactly extraMs in ticks: 570 ms is 5,700,000 ticks.
        EXPECT_EQ(*ticks % 10000000ULL, static_cast<std::uint64_t>(c.extraMs) * 10000ULL);
    }
}

TEST(ExFatUpcase, TheFixtureTableMapsLatinAndOtherScripts) {
    const auto table = UpcaseTable();
    ASSERT_FALSE(table.empty());
    // Latin letters and the ASCII around them map through the same table.
    EXPECT_EQ(exfat::Upcase(table, u"photo ä.jpg"), u"PHOTO Ä.JPG");
    EXPECT_EQ(exfat::Upcase(table, u"фото ω"), u"ФОТО Ω");
    // Characters with no upper-case form, and digits, come back unchanged.
    EXPECT_EQ(exfat::Upcase(table, u"日本 123"), u"日本 123");
    // A run mark with no count, and runs past 65536 characters, are refused.
    const std::vector<BYTE> noCount = {0x41, 0x00, 0xFF, 0xFF};
    EXPECT_FALSE(exfat::ExpandUpcaseTable(noCount.data(), noCount.size()).has_value());
    const std::vector<BYTE> tooLong = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00};
    // Refusal is an empty optional, not a shortened table.
    EXPECT_FALSE(exfat::ExpandUpcaseTable(tooLong.data(), tooLong.size()).has_value());
}

TEST(ExFatBitmap, BitZeroIsClusterTwoAndClustersPastTheBitmapCountAsInUse) {
    // Bits 0 and 2 of the first byte mark clusters 2 and 4, and bit 7 of the second byte is bit
    // 15, cluster 17; clusters 0 and 1 have no bit and count as in use, and so does cluster 18,
    // one past the 16 bits the bitmap holds, and 1000.
    const std::vector<BYTE> bitmap = {0b0000'0101, 0b1000'0000};
    const struct {
        std::uint64_t cluster;
        bool inUse;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, true}, {5, false}, {16, false}, {17, true}, {18, true}, {1000, true}};
    // The cluster number goes in as given, so the offset of 2 is applied inside ClusterInUse.
    for (const auto& c : cases) EXPECT_EQ(exfat::ClusterInUse(bitmap.data(), bitmap.size(), c.cluster), c.inUse) << c.cluster;
}

}  // namespace
