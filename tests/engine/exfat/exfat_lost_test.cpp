// The exFAT lost-folder scan on the exFAT fixture: a free cluster is listed as a lost folder only
// when its entries hold together as a folder's, its files are recovered by their keys while the
// cluster stays free, and both ways of reading the free clusters find the same ones.
#include "engine/exfat/ExfLostFolders.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collect.h"
#include "engine/exfat/ExFatSubs.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfKestrun.h"
#include "engine/exfat/ExfRtns.h"
#include "fixtures.h"
#include "platform/fs/exfat_format.h"
#include "platform/win/wstring.h"

namespace {

constexpr WORD kWithLostFolders = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS;

exfat::BootLayout LayoutOf(const std::string& image) {
    const auto boot = testsupport::ReadBytes(image, 0, 512);
    const auto layout = exfat::ParseBootSector(boot.data(), nullptr);
    return layout ? *layout : exfat::BootLayout{};
}

std::vector<BYTE> ClusterBytes(const std::string& image, const exfat::BootLayout& layout, std::uint32_t cluster) {
    return testsupport::ReadBytes(image, layout.ClusterOffset(cluster), static_cast<std::size_t>(layout.BytesPerCluster()));
}

// The byte offset in the image of the entry of `type` or the set named `name` in the root
// folder's first cluster (a set when `name` is given, live or deleted); 0 when there is none.
std::uint64_t RootEntryOffset(const std::string& image, const std::u16string& name, BYTE type = 0) {
    const exfat::BootLayout layout = LayoutOf(image);
    const auto bytes = ClusterBytes(image, layout, layout.rootCluster);
    for (std::size_t at = 0; at + exfat::kEntrySize <= bytes.size(); at += exfat::kEntrySize) {
        if (name.empty() && bytes[at] == type) return layout.ClusterOffset(layout.rootCluster) + at;
        const auto set = exfat::ParseEntrySet(bytes.data() + at, bytes.size() - at, nullptr);
        if (!name.empty() && set && set->name == name) return layout.ClusterOffset(layout.rootCluster) + at;
    }
    return 0;
}

std::optional<exfat::EntrySet> SetAt(const std::string& image, std::uint64_t offset) {
    const auto bytes = testsupport::ReadBytes(image, offset, (exfat::kMaxSecondaryCount + 1) * exfat::kEntrySize);
    return exfat::ParseEntrySet(bytes.data(), bytes.size(), nullptr);
}

// The table entry of `cluster`: the next cluster of its chain.
std::uint32_t NextCluster(const std::string& image, const exfat::BootLayout& layout, std::uint32_t cluster) {
    const auto bytes = testsupport::ReadBytes(image, layout.FatBytesOffset() + std::uint64_t{cluster} * exfat::kFatEntryWidth, 4);
    return LoadLE<DWORD>(bytes.data());
}

testsupport::Collected SearchImage(const std::string& image, WORD options) {
    testsupport::AttachedFixture x(u'X', image);
    auto c = testsupport::RunShell(ExfDel::GetDeletedFileHeadersShell,
                                   BuildSearchPayload(testsupport::Search(u"X:\\", u"", u"\\", 1, options)));
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    return c;
}

std::set<std::u16string> Names(const testsupport::Collected& c) {
    std::set<std::u16string> names;
    for (const auto& f : c.files) names.insert(f.fullName);
    return names;
}

// The second cluster of the deleted folder Album, as the fixture whose driver kept the chain has
// it: a later cluster of a folder, holding entry sets only.
struct AlbumCluster {
    exfat::BootLayout layout;
    std::uint32_t cluster = 0;
    std::vector<BYTE> bytes;
};
AlbumCluster SecondAlbumCluster() {
    const std::string kept = testsupport::FixtureImage("exfat-kept");
    AlbumCluster a;
    a.layout = LayoutOf(kept);
    const auto album = SetAt(kept, RootEntryOffset(kept, u"Album"));
    if (!album) return a;
    a.cluster = NextCluster(kept, a.layout, album->firstCluster);
    if (a.layout.ValidCluster(a.cluster)) a.bytes = ClusterBytes(kept, a.layout, a.cluster);
    return a;
}

// The sets with data a cluster holds, by name.
std::map<std::u16string, exfat::EntrySet> FilesIn(const std::vector<BYTE>& cluster) {
    std::map<std::u16string, exfat::EntrySet> files;
    for (std::size_t at = 0; at + exfat::kEntrySize <= cluster.size(); at += exfat::kEntrySize) {
        const auto set = exfat::ParseEntrySet(cluster.data() + at, cluster.size() - at, nullptr);
        if (set && !set->IsFolder() && set->dataLength > 0) files.emplace(set->name, *set);
    }
    return files;
}

// The entry offset of the first whole set in a cluster.
std::size_t FirstSet(const std::vector<BYTE>& cluster) {
    for (std::size_t at = 0; at + exfat::kEntrySize <= cluster.size(); at += exfat::kEntrySize) {
        if (exfat::ParseEntrySet(cluster.data() + at, cluster.size() - at, nullptr)) return at;
    }
    return cluster.size();
}

TEST(ExFatLostFolders, AFreeClusterIsListedOnlyWhenItsEntriesHoldTogether) {
    const AlbumCluster album = SecondAlbumCluster();
    ASSERT_FALSE(album.bytes.empty());
    const auto files = FilesIn(album.bytes);
    ASSERT_FALSE(files.empty());
    const std::size_t first = FirstSet(album.bytes);
    ASSERT_LT(first, album.bytes.size());
    // The last cluster of the heap, free on the fixture.
    const std::uint32_t target = album.layout.clusterCount + exfat::kFirstDataCluster - 1;

    std::mt19937 random(29);
    std::vector<BYTE> noise(album.bytes.size());
    for (BYTE& b : noise) b = static_cast<BYTE>(random());
    std::vector<BYTE> liveLooking = album.bytes, setThenData = noise, afterEnd = album.bytes, pastHeap = album.bytes, badSum = album.bytes;
    for (std::size_t at = 0; at < liveLooking.size(); at += exfat::kEntrySize) {
        if (liveLooking[at] != exfat::kTypeEndOfFolder) liveLooking[at] |= exfat::kTypeInUse;
    }
    const std::size_t firstEntries = std::size_t{album.bytes[first + exfat::kFileSecondaryCount]} + 1;
    std::copy_n(album.bytes.begin(), first + firstEntries * exfat::kEntrySize, setThenData.begin());
    afterEnd[afterEnd.size() - exfat::kEntrySize] = 0x5A;
    // The first set names a cluster past the heap, its checksum made good again.
    StoreLE<DWORD>(pastHeap.data() + first + exfat::kEntrySize + exfat::kStreamFirstCluster, album.layout.clusterCount + 100);
    StoreLE<WORD>(pastHeap.data() + first + exfat::kFileSetChecksum, exfat::SetChecksum(pastHeap.data() + first, firstEntries));
    badSum[first + 2 * exfat::kEntrySize + exfat::kNameChars] ^= 0x01;

    const struct {
        const char* what;
        const std::vector<BYTE>& cluster;
        bool listed;
    } cases[] = {
        {"a folder's later cluster as it was", album.bytes, true},
        {"its sets live-looking (a folder deleted with its files in it)", liveLooking, true},
        {"random bytes", noise, false},
        {"a sound set, then file data", setThenData, false},
        {"something after the end of the folder", afterEnd, false},
        {"a set naming a cluster past the heap", pastHeap, false},
        {"a set whose checksum fails", badSum, false},
    };
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::set<std::u16string> before = Names(SearchImage(original, kWithLostFolders));
    WCHAR folder[64];
    FormatW(folder, 64, u"X:\\Lost folder %06lu\\", static_cast<unsigned long>(target));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image =
            testsupport::PatchedCopy("exfat-kept", {{album.layout.ClusterOffset(target), c.cluster}}, "exfat-lost" + std::to_string(n++));
        std::set<std::u16string> expected = before;
        if (c.listed) {
            for (const auto& [name, set] : files) expected.insert(folder + name);
        }
        EXPECT_EQ(Names(SearchImage(image, kWithLostFolders)), expected);
        // Without the scan nothing of it is listed.
        EXPECT_EQ(Names(SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER)).count(folder + files.begin()->first), 0u);
    }
}

// A lost cluster whose set names another found cluster as its folder's first: that one is walked
// inside it, under the first one's name, and not as a lost folder of its own, though its cluster
// number is lower.
TEST(ExFatLostFolders, AFoundFolderNamedByAnotherIsListedInsideIt) {
    const AlbumCluster album = SecondAlbumCluster();
    ASSERT_FALSE(album.bytes.empty());
    const std::uint32_t inner = album.layout.clusterCount + exfat::kFirstDataCluster - 2, outer = inner + 1;
    // The outer cluster: Album's, its first set made a folder's whose first cluster is `inner`.
    std::vector<BYTE> outerBytes = album.bytes;
    const std::size_t first = FirstSet(outerBytes);
    ASSERT_LT(first, outerBytes.size());
    const std::size_t entries = std::size_t{outerBytes[first + exfat::kFileSecondaryCount]} + 1;
    StoreLE<WORD>(outerBytes.data() + first + exfat::kFileAttributes, exfat::kAttrDirectory);
    StoreLE<DWORD>(outerBytes.data() + first + exfat::kEntrySize + exfat::kStreamFirstCluster, inner);
    StoreLE<WORD>(outerBytes.data() + first + exfat::kFileSetChecksum, exfat::SetChecksum(outerBytes.data() + first, entries));
    const auto subFolder = exfat::ParseEntrySet(outerBytes.data() + first, outerBytes.size() - first, nullptr);
    ASSERT_TRUE(subFolder && subFolder->IsFolder());
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::string image = testsupport::PatchedCopy(
        "exfat-kept", {{album.layout.ClusterOffset(inner), album.bytes}, {album.layout.ClusterOffset(outer), outerBytes}}, "exfat-lost-nested");

    WCHAR outerFolder[64];
    FormatW(outerFolder, 64, u"X:\\Lost folder %06lu\\", static_cast<unsigned long>(outer));
    std::set<std::u16string> expected = Names(SearchImage(original, kWithLostFolders));
    for (const auto& [name, set] : FilesIn(album.bytes)) {
        expected.insert(outerFolder + subFolder->name + u"\\" + name);
        if (name != subFolder->name) expected.insert(outerFolder + name);
    }
    EXPECT_EQ(Names(SearchImage(image, kWithLostFolders)), expected);
}

// A file of a lost folder is found again by its keys while its cluster is free; once the
// cluster is taken (its bitmap bit set) the keys find nothing, as the cluster holds other data.
TEST(ExFatLostFolders, AFileOfALostFolderIsRecoveredByItsKeysWhileItsClusterIsFree) {
    const AlbumCluster album = SecondAlbumCluster();
    ASSERT_FALSE(album.bytes.empty());
    const std::uint32_t target = album.layout.clusterCount + exfat::kFirstDataCluster - 1;
    const testsupport::Patch copied{album.layout.ClusterOffset(target), album.bytes};
    const std::string image = testsupport::PatchedCopy("exfat-kept", {copied}, "exfat-lost-keys");
    std::vector<FatRecoverEntry> entries;
    for (const auto& f : SearchImage(image, kWithLostFolders).files) {
        if (f.header.RecordId1 == target) entries.push_back({f.header.RecordId1, f.header.RecordId2, f.fullName});
    }
    ASSERT_FALSE(entries.empty());
    entries.resize(1);

    const std::uint64_t bitmapEntry = RootEntryOffset(image, u"", exfat::kTypeBitmap);
    ASSERT_NE(bitmapEntry, 0u);
    const auto bitmapCluster = LoadLE<DWORD>(testsupport::ReadBytes(image, bitmapEntry + exfat::kSystemFirstCluster, 4).data());
    const std::uint64_t bit = target - exfat::kFirstDataCluster;
    const std::uint64_t bitmapByte = album.layout.ClusterOffset(bitmapCluster) + bit / 8;
    const BYTE taken = static_cast<BYTE>(testsupport::ReadBytes(image, bitmapByte, 1)[0] | (1u << (bit % 8)));
    const struct {
        const char* what;
        std::vector<testsupport::Patch> patches;
        bool recovered;
    } cases[] = {
        {"the cluster still free", {copied}, true},
        {"the cluster taken since", {copied, {bitmapByte, {taken}}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string volume = testsupport::PatchedCopy("exfat-kept", c.patches, "exfat-lost-taken" + std::to_string(n));
        testsupport::AttachedFixture x(u'X', volume);
        ASSERT_FALSE(testsupport::RunShell(ExfDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search())).files.empty());
        FatRecoverRequest request;
        request.DestinationFolder = Utf8ToUtf16(testsupport::FreshFolder("exfat-lost-recover" + std::to_string(n++)));
        request.Entries = entries;
        const auto r = testsupport::RunShell(ExfKestrun::KestrunFileShell, BuildRecoverPayload(request));
        ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].resultCode == RESULT_WRITTEN, c.recovered) << r.results[0].resultCode;
    }
}

// Reading each free cluster's first sector (and the rest only when it may begin entries) finds
// the clusters that reading whole runs finds, on the fixture as exfat-fuse left it (Album's
// later cluster lost) and as a driver that keeps the chain left it (the same cluster, free).
TEST(ExFatLostFolders, ReadingFirstSectorsFindsWhatWholeClustersDo) {
    for (const std::string fixture : {"exfat", "exfat-kept"}) {
        SCOPED_TRACE(fixture);
        testsupport::AttachedFixture x(u'X', testsupport::FixtureImage(fixture));
        ExFatVolumeData& v = ExfRtns::VolumeData();
        ASSERT_TRUE(ExfRtns::SetupExfVolumeDataStructures(u"X:\\", v));
        ExfLostFolders::Found firstSectors, whole;
        FreeClusterScan::ReadCounts firstSectorReads, wholeReads;
        std::vector<DWORD> percents;
        const auto go = [] { return false; };
        EXPECT_EQ(ExfLostFolders::FindEntryClusters(v, firstSectors, [&](DWORD p) { percents.push_back(p); }, go,
                                                    FreeClusterScan::Reading::FirstSectors, &firstSectorReads),
                  ExfLostFolders::Scan::Done);
        EXPECT_EQ(ExfLostFolders::FindEntryClusters(v, whole, [](DWORD) {}, go, FreeClusterScan::Reading::WholeClusters, &wholeReads),
                  ExfLostFolders::Scan::Done);
        ExfLostFolders::Found stopped;
        EXPECT_EQ(ExfLostFolders::FindEntryClusters(v, stopped, [](DWORD) {}, [] { return true; }), ExfLostFolders::Scan::Stopped);
        EXPECT_TRUE(stopped.clusters.empty());
        ExfRtns::ReleaseExFatVolume(v);
        EXPECT_EQ(firstSectors.clusters, whole.clusters);
        // Album's two clusters, both free.
        const std::string kept = testsupport::FixtureImage("exfat-kept");
        const auto album = SetAt(kept, RootEntryOffset(kept, u"Album"));
        ASSERT_TRUE(album);
        EXPECT_EQ(firstSectors.clusters, (std::vector<std::uint32_t>{album->firstCluster, SecondAlbumCluster().cluster}));
        EXPECT_LT(firstSectorReads.bytes, wholeReads.bytes);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100u);
    }
}

// A deleted folder whose first cluster was taken since by a live folder lists nothing of it:
// the live folder's files are not listed as the deleted one's, and the live folder is walked as
// itself.
TEST(ExFatWalk, ADeletedFolderWhoseFirstClusterIsTakenListsNothingOfIt) {
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::u16string victim = u"Фотография 日本語 ελληνικά.txt";
    const std::uint64_t at = RootEntryOffset(original, victim);
    const auto docs = SetAt(original, RootEntryOffset(original, u"Docs"));
    const auto set = SetAt(original, at);
    ASSERT_TRUE(docs && set && set->deleted && !docs->deleted);
    // The deleted file's set made a deleted folder's whose first cluster is the live folder Docs'.
    auto bytes = testsupport::ReadBytes(original, at, set->entries * exfat::kEntrySize);
    StoreLE<WORD>(bytes.data() + exfat::kFileAttributes, exfat::kAttrDirectory);
    StoreLE<DWORD>(bytes.data() + exfat::kEntrySize + exfat::kStreamFirstCluster, docs->firstCluster);
    StoreLE<WORD>(bytes.data() + exfat::kFileSetChecksum, exfat::SetChecksum(bytes.data(), set->entries));
    const std::string image = testsupport::PatchedCopy("exfat-kept", {{at, bytes}}, "exfat-taken-folder");
    std::set<std::u16string> expected = Names(SearchImage(original, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER));
    ASSERT_EQ(expected.erase(u"X:\\" + victim), 1u);
    EXPECT_EQ(Names(SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER)), expected);
}

}  // namespace
