// The FAT layouts on byte samples cut from the fixture volumes, and on damaged copies of them.
// What the samples must say comes from outside the parser: the formatting tool's facts, the
// manifests and the chains the fixtures were written with.
#include "platform/fs/fat_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::FixtureImage;
using testsupport::ReadBytes;

std::vector<BYTE> BootSample(const std::string& image) { return ReadBytes(FixtureImage(image), 0, fat::kBootSectorSize); }

std::uint64_t Fact(const std::string& image, const std::string& key) {
    return std::stoull(testsupport::ReadFacts(image).at(key));  // "512_bytes" reads as 512
}

// The clusters of `path` in tests/fixtures/<image>.chains.tsv, for a file written in one run
// ("<first-last>", or "<first>" for one cluster).
std::pair<std::uint32_t, std::uint32_t> ChainOf(const std::string& image, const std::string& path) {
    std::ifstream file(std::string(KESTREX_FIXTURES_DIR) + "/" + image + ".chains.tsv");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(path + "\t<", 0) != 0) continue;
        const std::size_t open = path.size() + 2, dash = line.find('-', open);
        const auto first = static_cast<std::uint32_t>(std::stoul(line.substr(open)));
        return {first, dash == std::string::npos ? first : static_cast<std::uint32_t>(std::stoul(line.substr(dash + 1)))};
    }
    ADD_FAILURE() << "no chain for " << path;
    return {0, 0};
}

// The root folder's first `entries` entries, cut from a fixture.
std::vector<BYTE> RootSample(const std::string& image, std::size_t entries) {
    const auto layout = fat::ParseBootSector(BootSample(image).data(), nullptr);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return {};
    const std::uint64_t at = layout->kind == fat::Kind::Fat32
                                 ? layout->dataOffset + (layout->rootCluster - fat::kFirstDataCluster) * layout->BytesPerCluster()
                                 : layout->rootOffset;
    return ReadBytes(FixtureImage(image), at, entries * fat::kDirEntrySize);
}

const BYTE* EntryNamed(const std::vector<BYTE>& folder, const char* shortName) {
    for (std::size_t at = 0; at + fat::kDirEntrySize <= folder.size(); at += fat::kDirEntrySize) {
        if (std::memcmp(folder.data() + at, shortName, fat::kDirNameLength) == 0) return folder.data() + at;
    }
    ADD_FAILURE() << "no entry " << shortName;
    return nullptr;
}

std::int64_t DosSeconds(WORD date, WORD time) {
    FILETIME ft{};
    if (!DosDateTimeToFileTime(date, time, &ft)) return -1;
    const auto ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

TEST(FatBootSector, GeometryOfEachWidthAsTheFormatterWroteIt) {
    const struct {
        const char* image;
        fat::Kind kind;
    } cases[] = {{"fat12", fat::Kind::Fat12}, {"fat16", fat::Kind::Fat16}, {"fat32", fat::Kind::Fat32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto boot = BootSample(c.image);
        EXPECT_TRUE(fat::LooksLikeBootSector(boot.data()));
        std::string why;
        const auto l = fat::ParseBootSector(boot.data(), &why);
        ASSERT_TRUE(l.has_value()) << why;
        EXPECT_EQ(l->kind, c.kind);
        EXPECT_EQ(l->bytesPerSector, Fact(c.image, "sector_size"));
        EXPECT_EQ(l->sectorsPerCluster, Fact(c.image, "cluster_size"));
        EXPECT_EQ(l->numberOfFats, Fact(c.image, "fats"));
        const std::uint64_t small = Fact(c.image, "small_size");
        EXPECT_EQ(l->totalSectors, small != 0 ? small : Fact(c.image, "big_size"));
        EXPECT_EQ(l->dataOffset % l->bytesPerSector, 0u);
        EXPECT_GE(l->dataOffset, l->rootOffset + l->RootBytes());
        // The whole data area fits in the volume.
        EXPECT_LE(l->dataOffset + l->clusterCount * l->BytesPerCluster(), l->totalSectors * l->bytesPerSector);
        if (c.kind == fat::Kind::Fat32) {
            EXPECT_EQ(l->rootEntryCount, 0u);
            EXPECT_GE(l->rootCluster, fat::kFirstDataCluster);
        }
    }
}

TEST(FatBootSector, DamagedSectorsAreRefusedWithTheirReason) {
    auto word = [](WORD v) { return std::vector<BYTE>{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)}; };
    auto dword = [](DWORD v) {
        return std::vector<BYTE>{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
    };
    const struct Case {
        const char* what;
        const char* image;
        std::vector<testsupport::Patch> patches;
        const char* why;
        bool looksLikeBoot;  // the quick probe still takes it for a FAT boot sector
    } cases[] = {
        {"zero bytes per sector", "fat16", {{fat::kBootBytesPerSector, word(0)}}, "bad bytes per sector", false},
        {"bytes per sector not a power of two", "fat12", {{fat::kBootBytesPerSector, word(768)}}, "bad bytes per sector", false},
        {"sectors per cluster not a power of two", "fat16", {{fat::kBootSectorsPerCluster, {3}}}, "bad sectors per cluster", false},
        {"no sectors per cluster", "fat32", {{fat::kBootSectorsPerCluster, {0}}}, "bad sectors per cluster", false},
        {"no tables", "fat16", {{fat::kBootNumberOfFats, {0}}}, "bad table layout", false},
        {"no reserved sectors", "fat32", {{fat::kBootReservedSectors, word(0)}}, "bad table layout", false},
        {"no sectors", "fat12", {{fat::kBootTotalSectors16, word(0)}}, "no sectors", true},
        {"a table larger than the volume", "fat16", {{fat::kBootFatSize16, word(0xFFFF)}}, "tables fill the whole volume", true},
        {"a table too small for the clusters", "fat32", {{fat::kBootFatSize32, dword(1)}}, "table too small for the clusters", true},
        // Cluster counts out of range for the boot sector's form.
        {"FAT16 form with a FAT32 cluster count", "fat16",
         {{fat::kBootTotalSectors16, word(0)}, {fat::kBootTotalSectors32, dword(0x00400000)}},
         "cluster count and boot sector layout disagree", true},
        {"FAT32 form with a FAT16 cluster count", "fat32", {{fat::kBootTotalSectors32, dword(40000)}},
         "cluster count and boot sector layout disagree", true},
        {"more clusters than 28 bits can number", "fat32",
         {{fat::kBootTotalSectors32, dword(0xFFFFFFFF)}, {fat::kBootFatSize32, dword(0x02000000)}},
         "more clusters than a table can number", true},
        {"no root entries on FAT16", "fat16", {{fat::kBootRootEntryCount, word(0)}}, "no root folder entries", true},
        {"an active table that does not exist", "fat32", {{fat::kBootExtFlags, word(fat::kExtFlagsNotMirrored | 2)}},
         "active table number out of range", true},
        {"a root cluster below the data area", "fat32", {{fat::kBootRootCluster, dword(1)}}, "root cluster out of range", true},
        {"a root cluster past the last", "fat32", {{fat::kBootRootCluster, dword(0x0FFFFFF0)}}, "root cluster out of range", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto boot = BootSample(c.image);
        for (const auto& p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), boot.begin() + static_cast<long>(p.offset));
        std::string why;
        EXPECT_FALSE(fat::ParseBootSector(boot.data(), &why).has_value());
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(fat::LooksLikeBootSector(boot.data()), c.looksLikeBoot);
    }
    // The signature and the jump are what the probe needs beyond the numbers.
    for (const std::size_t at : {fat::kBootJump, fat::kBootSignatureAt, fat::kBootSignatureAt + 1}) {
        auto boot = BootSample("fat32");
        boot[at] = 0;
        EXPECT_FALSE(fat::LooksLikeBootSector(boot.data())) << at;
    }
    // Mirroring off names the active table; with it on, the low bits mean nothing.
    for (const WORD flags : {WORD{0x0001}, WORD{fat::kExtFlagsNotMirrored | 1}}) {
        auto boot = BootSample("fat32");
        StoreLE<WORD>(boot.data() + fat::kBootExtFlags, flags);
        const auto l = fat::ParseBootSector(boot.data(), nullptr);
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(l->activeFat, (flags & fat::kExtFlagsNotMirrored) != 0 ? 1u : 0u);
        EXPECT_EQ(l->fatOffset, (l->reservedSectors + l->activeFat * l->fatSizeSectors) * l->bytesPerSector);
    }
}

TEST(FatFormat, ClusterCountsDecideTheWidth) {
    const struct {
        std::uint64_t clusters;
        fat::Kind kind;
    } cases[] = {{1, fat::Kind::Fat12},      {4084, fat::Kind::Fat12},  {4085, fat::Kind::Fat16},
                 {65524, fat::Kind::Fat16},  {65525, fat::Kind::Fat32}, {fat::kMaxFat32Clusters, fat::Kind::Fat32}};
    for (const auto& c : cases) EXPECT_EQ(fat::KindForClusterCount(c.clusters), c.kind) << c.clusters;
}

// A live file and a deleted one of the root, against the manifest and the chains they were
// written with; the same bytes read as FAT16 and as FAT32 differ in the first cluster's high word.
TEST(FatFolderEntry, FieldsOfRealEntries) {
    const struct {
        const char* image;
        const char* shortName;
        const char* path;
        BYTE attributes;
    } cases[] = {
        {"fat12", "FLOPPY  TXT", "\\floppy.txt", fat::kAttrArchive},
        {"fat16", "\xE5INY    TXT", "\\tiny.txt", fat::kAttrArchive},
        {"fat32", "\xE5INY    TXT", "\\tiny.txt", fat::kAttrArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto root = RootSample(c.image, 16);
        const BYTE* e = EntryNamed(root, c.shortName);
        ASSERT_NE(e, nullptr);
        const bool fat32 = std::string(c.image) == "fat32";
        EXPECT_EQ(e[fat::kDirAttributes], c.attributes);
        EXPECT_FALSE(fat::IsLongNamePiece(e));
        EXPECT_FALSE(fat::IsDotEntry(e));
        EXPECT_EQ(e[fat::kDirName] == fat::kEntryDeleted, c.shortName[0] == '\xE5');
        testsupport::ManifestRow row{};
        for (const auto& r : testsupport::ReadManifest(c.image)) {
            if (r.path == Utf8ToUtf16(c.path)) row = r;
        }
        ASSERT_FALSE(row.path.empty());
        EXPECT_EQ(LoadLE<DWORD>(e + fat::kDirFileSize), row.size);
        // The fixtures were made with the clock at UTC: the local time FAT keeps is the manifest's.
        EXPECT_EQ(DosSeconds(LoadLE<WORD>(e + fat::kDirWriteDate), LoadLE<WORD>(e + fat::kDirWriteTime)),
                  testsupport::IsoSeconds(row.mtime));
        if (std::string(c.image) != "fat12") {
            EXPECT_EQ(fat::FirstCluster(e, fat32), ChainOf(c.image, c.path).first);
        }

        std::vector<BYTE> high(e, e + fat::kDirEntrySize);
        StoreLE<WORD>(high.data() + fat::kDirFirstClusterHigh, 0x0001);
        EXPECT_EQ(fat::FirstCluster(high.data(), true), 0x10000u | LoadLE<WORD>(e + fat::kDirFirstClusterLow));
        EXPECT_EQ(fat::FirstCluster(high.data(), false), LoadLE<WORD>(e + fat::kDirFirstClusterLow));
    }
    // A folder entry and the "." and ".." that open a folder of its own.
    const auto root = RootSample("fat16", 16);
    const BYTE* docs = EntryNamed(root, "DOCS       ");
    ASSERT_NE(docs, nullptr);
    EXPECT_NE(docs[fat::kDirAttributes] & fat::kAttrDirectory, 0);
    const auto layout = fat::ParseBootSector(BootSample("fat16").data(), nullptr);
    ASSERT_TRUE(layout.has_value());
    const auto folder = ReadBytes(FixtureImage("fat16"),
                                  layout->dataOffset + (fat::FirstCluster(docs, false) - fat::kFirstDataCluster) * layout->BytesPerCluster(),
                                  2 * fat::kDirEntrySize);
    EXPECT_EQ(std::memcmp(folder.data(), fat::kDotName, fat::kDirNameLength), 0);
    EXPECT_EQ(std::memcmp(folder.data() + fat::kDirEntrySize, fat::kDotDotName, fat::kDirNameLength), 0);
    EXPECT_TRUE(fat::IsDotEntry(folder.data()) && fat::IsDotEntry(folder.data() + fat::kDirEntrySize));
    EXPECT_EQ(fat::FirstCluster(folder.data(), false), fat::FirstCluster(docs, false));  // "." names itself
    EXPECT_EQ(fat::FirstCluster(folder.data() + fat::kDirEntrySize, false), 0u);        // ".." of cluster 0: the root
}

// Long-name pieces: the live "Docs" (one piece) and the deleted three-piece name before
// "LONGF~1.TXT", as mtools wrote them.
TEST(FatLongName, PiecesSpellTheNameAndCarryTheShortNamesChecksum) {
    for (const char* image : {"fat16", "fat32"}) {
        SCOPED_TRACE(image);
        const auto root = RootSample(image, 16);
        const BYTE* docs = EntryNamed(root, "DOCS       ");
        ASSERT_NE(docs, nullptr);
        const BYTE* piece = docs - fat::kDirEntrySize;
        ASSERT_TRUE(fat::IsLongNamePiece(piece));
        EXPECT_TRUE(fat::IsLastLongNamePiece(piece));
        EXPECT_EQ(piece[fat::kLongNameOrder] & fat::kLongNameOrderMask, 1);
        EXPECT_EQ(piece[fat::kLongNameChecksum], fat::ShortNameChecksum(docs));
        // "Docs", its end, then padding.
        std::u16string units;
        for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) units += fat::LongNameUnit(piece, i);
        EXPECT_EQ(units, std::u16string(u"Docs") + u'\0' + std::u16string(8, u'\xFFFF'));

        // Deleted: the pieces lost their order (0xE5), the short entry its first byte.
        const BYTE* shortEntry = EntryNamed(root, "\xE5LONGF~1TXT");
        ASSERT_NE(shortEntry, nullptr);
        std::u16string name;
        const BYTE* first = shortEntry - 3 * fat::kDirEntrySize;
        ASSERT_GE(first, root.data());
        for (const BYTE* p = shortEntry - fat::kDirEntrySize; p >= first; p -= fat::kDirEntrySize) {
            ASSERT_TRUE(fat::IsLongNamePiece(p));
            EXPECT_EQ(p[fat::kLongNameOrder], fat::kEntryDeleted);
            EXPECT_FALSE(fat::IsLastLongNamePiece(p));
            for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) name += fat::LongNameUnit(p, i);
        }
        EXPECT_EQ(name, u"A long file name for the FAT engine.txt");
        std::vector<BYTE> restored(shortEntry, shortEntry + fat::kDirNameLength);
        EXPECT_NE(first[fat::kLongNameChecksum], fat::ShortNameChecksum(restored.data()));
        restored[0] = 'A';  // the name's first letter, as the short name had it
        for (const BYTE* p = first; p < shortEntry; p += fat::kDirEntrySize) {
            EXPECT_EQ(p[fat::kLongNameChecksum], fat::ShortNameChecksum(restored.data()));
        }
    }
    // The attribute test looks at the low six bits only. Any order up to the twentieth piece can
    // end a name; a deleted piece or one with the top bit set does not.
    std::vector<BYTE> e(fat::kDirEntrySize, 0);
    const struct {
        BYTE order, attributes;
        bool piece, last;
    } cases[] = {{0x41, 0x0F, true, true},  {0x01, 0x0F, true, false}, {0x54, 0x0F, true, true},  {0x50, 0x0F, true, true},
                 {0xE5, 0x0F, true, false}, {0xC1, 0x0F, true, false}, {0x41, 0xCF, true, true},  {0x41, 0x1F, false, true},
                 {0x41, 0x2F, false, true}};
    for (const auto& c : cases) {
        e[fat::kLongNameOrder] = c.order;
        e[fat::kDirAttributes] = c.attributes;
        EXPECT_EQ(fat::IsLongNamePiece(e.data()), c.piece) << int{c.attributes};
        EXPECT_EQ(fat::IsLastLongNamePiece(e.data()), c.last) << int{c.order};
    }
}

// Table entries of the three widths, cut from the tables of the fixtures: a file's chain
// cluster by cluster to its end mark.
TEST(FatTable, EntriesOfEachWidthFollowTheChainsWritten) {
    const struct {
        const char* image;
        const char* path;
    } cases[] = {{"fat12", nullptr}, {"fat16", "\\Docs\\report.txt"}, {"fat32", "\\Docs\\report.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto l = fat::ParseBootSector(BootSample(c.image).data(), nullptr);
        ASSERT_TRUE(l.has_value());
        std::pair<std::uint32_t, std::uint32_t> chain;
        if (c.path != nullptr) {
            chain = ChainOf(c.image, c.path);
        } else {
            // The floppy's one file, in clusters from its entry on.
            const auto root = RootSample(c.image, 4);
            const BYTE* e = EntryNamed(root, "FLOPPY  TXT");
            ASSERT_NE(e, nullptr);
            const std::uint32_t clusters = static_cast<std::uint32_t>((LoadLE<DWORD>(e + fat::kDirFileSize) + l->BytesPerCluster() - 1) /
                                                                      l->BytesPerCluster());
            chain = {fat::FirstCluster(e, false), fat::FirstCluster(e, false) + clusters - 1};
        }
        const std::size_t bytes = static_cast<std::size_t>(fat::TableBytes(l->kind, chain.second + 2));
        const auto table = ReadBytes(FixtureImage(c.image), l->fatOffset, bytes);
        for (std::uint32_t cluster = chain.first; cluster < chain.second; ++cluster) {
            EXPECT_EQ(fat::ReadTableEntry(l->kind, table.data(), table.size(), cluster), cluster + 1) << cluster;
        }
        const auto last = fat::ReadTableEntry(l->kind, table.data(), table.size(), chain.second);
        ASSERT_TRUE(last.has_value());
        EXPECT_TRUE(fat::IsEndOfChain(l->kind, *last));
        // Past the piece of table in hand there is nothing to read.
        EXPECT_FALSE(fat::ReadTableEntry(l->kind, table.data(), table.size(), chain.second + 2).has_value());
        // Entries 0 and 1 are reserved: the media byte, then an end mark.
        EXPECT_EQ(*fat::ReadTableEntry(l->kind, table.data(), table.size(), 0) & 0xFF, BootSample(c.image)[fat::kBootMedia]);
        EXPECT_TRUE(fat::IsEndOfChain(l->kind, *fat::ReadTableEntry(l->kind, table.data(), table.size(), 1)));
    }
}

TEST(FatTable, PackingMarksAndReservedBits) {
    // FAT12 packs two entries in three bytes: even clusters take the low 12 bits of their pair,
    // odd ones the high 12. Writing one never changes its neighbour.
    std::vector<BYTE> table12(12, 0);
    auto put12 = [&](std::uint32_t cluster, std::uint32_t value) {
        BYTE* at = table12.data() + fat::TableEntryOffset(fat::Kind::Fat12, cluster);
        const WORD both = LoadLE<WORD>(at);
        StoreLE<WORD>(at, static_cast<WORD>((cluster & 1) != 0 ? (both & 0x000F) | (value << 4) : (both & 0xF000) | value));
    };
    put12(2, 0xABC);
    put12(3, 0x123);
    put12(4, fat::BadClusterMark(fat::Kind::Fat12));
    EXPECT_EQ(table12[3], 0xBC);
    EXPECT_EQ(table12[4], 0x3A);
    EXPECT_EQ(table12[5], 0x12);
    EXPECT_EQ(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 2), 0xABCu);
    EXPECT_EQ(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 3), 0x123u);
    EXPECT_EQ(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 4), 0xFF7u);
    EXPECT_EQ(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 5), 0u);
    EXPECT_EQ(fat::TableBytes(fat::Kind::Fat12, 8), 12u);
    EXPECT_TRUE(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 7).has_value());
    EXPECT_FALSE(fat::ReadTableEntry(fat::Kind::Fat12, table12.data(), table12.size(), 8).has_value());

    // The marks of each width: bad cluster, then end of chain from its mark up.
    const struct {
        fat::Kind kind;
        std::uint32_t end, bad;
    } marks[] = {{fat::Kind::Fat12, 0xFF8, 0xFF7}, {fat::Kind::Fat16, 0xFFF8, 0xFFF7}, {fat::Kind::Fat32, 0x0FFFFFF8, 0x0FFFFFF7}};
    for (const auto& m : marks) {
        EXPECT_EQ(fat::EndOfChainMark(m.kind), m.end);
        EXPECT_EQ(fat::BadClusterMark(m.kind), m.bad);
        EXPECT_FALSE(fat::IsEndOfChain(m.kind, m.bad));
        EXPECT_TRUE(fat::IsEndOfChain(m.kind, m.end));
        EXPECT_TRUE(fat::IsEndOfChain(m.kind, m.end | 7));
    }

    // FAT32 keeps 28 bits: whatever the reserved top four hold, the entry reads the same.
    const struct {
        DWORD raw;
        std::uint32_t value;
        bool end;
    } fat32[] = {{0x00000005, 5, false},          {0xF0000005, 5, false},          {0x0FFFFFF7, 0x0FFFFFF7, false},
                 {0xFFFFFFF7, 0x0FFFFFF7, false}, {0x0FFFFFF8, 0x0FFFFFF8, true},  {0xFFFFFFFF, 0x0FFFFFFF, true},
                 {0x10000000, 0, false}};
    for (const auto& c : fat32) {
        BYTE raw[8] = {};
        StoreLE<DWORD>(raw + 4, c.raw);
        const auto value = fat::ReadTableEntry(fat::Kind::Fat32, raw, sizeof raw, 1);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.value) << std::hex << c.raw;
        EXPECT_EQ(fat::IsEndOfChain(fat::Kind::Fat32, *value), c.end) << std::hex << c.raw;
    }
}

}  // namespace
