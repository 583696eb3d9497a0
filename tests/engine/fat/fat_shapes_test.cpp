// The FAT engine's set-up, table access and walk on copies of the fixtures with single
// structures changed: rare shapes and hostile ones. Under the sanitizers nothing may crash, hang
// or read out of bounds; each shape gets its outcome and the rest of the volume is still listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/fat/FatSubs.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/fat/FueRtns.h"
#include "collect.h"
#include "fat_listing.h"
#include "fixtures.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/messages.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;
using testsupport::Patch;

struct Listing {
    std::map<std::u16string, std::pair<DWORD, DWORD>> files;  // name -> keys
    std::map<std::u16string, DWORD> flags;                    // name -> record flags
    std::vector<std::pair<DWORD, std::u16string>> progress;
    std::vector<std::u16string> boxes;
};

Listing Search(WCHAR, const std::u16string& root, WORD options = 0) {
    const auto c = testsupport::RunShell(FueDel::GetDeletedFileHeadersShell,
                                         BuildSearchPayload(testsupport::Search(root, u"", u"\\", 1, options)));
    Listing listing;
    for (const auto& f : c.files) {
        listing.files[f.fullName] = {f.header.RecordId1, f.header.RecordId2};
        listing.flags[f.fullName] = f.header.RecordFlags;
    }
    for (const auto& p : c.progress) listing.progress.emplace_back(p.percent, p.text);
    listing.boxes = c.boxes;
    return listing;
}

Listing SearchImage(const std::string& image, WORD options = 0) {
    AttachedFixture x(u'X', image);
    Listing l = Search(u'X', u"X:\\", options);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    return l;
}

// The layout of a FAT fixture, read with the volume services: where folders and entries are.
struct Layout {
    std::shared_ptr<platform::FatVolume> fat;
    std::uint64_t ClusterOffset(std::uint64_t cluster) const { return fat->DataAreaOffset() + (cluster - 2) * fat->BytesPerCluster(); }
    std::uint64_t FatEntryOffset(std::uint64_t cluster) const {
        return fat->FatOffset() + cluster * (fat->Kind() == fat::Kind::Fat32 ? 4 : 2);
    }
};

Layout LayoutOf(const std::string& name) {
    std::string error;
    auto source = platform::VolumeSource::Open(FixtureImage(name), &error);
    return Layout{platform::FatVolume::Open(source, &error)};
}

// The offset in the image of the entry named `shortName` (11 bytes) inside the folder whose
// entries start at `folderOffset` (the root or a folder's first cluster), and its cluster.
struct EntryAt {
    std::uint64_t offset = 0;
    std::uint64_t cluster = 0;
};
EntryAt FindEntry(const std::string& image, std::uint64_t folderOffset, std::size_t bytes, const char* shortName,
                  bool fat32) {
    const auto folder = testsupport::ReadBytes(image, folderOffset, bytes);
    for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
        if (std::memcmp(folder.data() + at, shortName, 11) == 0) {
            std::uint64_t cluster = LoadLE<WORD>(folder.data() + at + 26);
            if (fat32) cluster |= static_cast<std::uint64_t>(LoadLE<WORD>(folder.data() + at + 20)) << 16;
            return {folderOffset + at, cluster};
        }
    }
    ADD_FAILURE() << "no entry " << shortName;
    return {};
}

std::vector<BYTE> Le(std::uint64_t value, std::size_t bytes) {
    std::vector<BYTE> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<BYTE>(value >> (8 * i));
    return b;
}

TEST(FatShapes, DamagedFoldersAndChainsArePassedOver) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;  // 512 root entries
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    const EntryAt l1 = FindEntry(image, layout.ClusterOffset(deep.cluster), 2048, "L1         ", false);
    const EntryAt l2 = FindEntry(image, layout.ClusterOffset(l1.cluster), 2048, "L2         ", false);
    const EntryAt docs = FindEntry(image, rootOffset, 512 * 32, "DOCS       ", false);
    const std::u16string deepFile = u"X:\\Deep\\L1\\L2\\~EEP.TXT";
    const Listing whole = SearchImage(image);
    ASSERT_EQ(whole.files.count(deepFile), 1u);

    // Long-name entries filling L2's cluster up to the deleted file: a name past 260 characters.
    std::vector<BYTE> longNames;
    for (int i = 0; i < 30; ++i) {
        std::vector<BYTE> e(32, 0);
        e[0] = 0xE5;
        e[11] = 0x0F;
        for (int k : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) e[k] = 'n';
        longNames.insert(longNames.end(), e.begin(), e.end());
    }
    const auto l2Cluster = testsupport::ReadBytes(image, layout.ClusterOffset(l2.cluster), 2048);
    std::size_t deepAt = 0;
    for (std::size_t at = 64; at + 32 <= l2Cluster.size(); at += 32) {
        if (l2Cluster[at] == 0xE5 && std::memcmp(l2Cluster.data() + at + 1, "EEP    TXT", 10) == 0) deepAt = at;
    }
    ASSERT_NE(deepAt, 0u);
    std::vector<BYTE> l2Rewritten(l2Cluster.begin(), l2Cluster.begin() + 64);
    l2Rewritten.insert(l2Rewritten.end(), longNames.begin(), longNames.end());
    l2Rewritten.insert(l2Rewritten.end(), l2Cluster.begin() + static_cast<long>(deepAt), l2Cluster.begin() + static_cast<long>(deepAt) + 32);

    struct Case {
        const char* what;
        std::vector<Patch> patches;
    };
    const Case cases[] = {
        {"a \"..\" that leads elsewhere", {{layout.ClusterOffset(deep.cluster) + 32 + 26, Le(docs.cluster, 2)}}},
        {"a chain that loops", {{layout.FatEntryOffset(deep.cluster), Le(deep.cluster, 2)}}},
        {"a chain that leaves the table", {{layout.FatEntryOffset(deep.cluster), Le(0xFFF0, 2)}}},
        {"a free entry in the chain", {{layout.FatEntryOffset(l1.cluster), Le(0, 2)}}},
        {"a folder cluster of garbage", {{layout.ClusterOffset(l1.cluster), std::vector<BYTE>(2048, 0x5A)}}},
        {"a folder that is its own sub-folder", {{l2.offset + 26, Le(l1.cluster, 2)}}},
        {"a long name past 260 characters", {{layout.ClusterOffset(l2.cluster), l2Rewritten}}},
        {"a size larger than the volume", {{layout.ClusterOffset(l2.cluster) + deepAt + 28, Le(0xFFFFFFF0, 4)}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = SearchImage(testsupport::PatchedCopy("fat16", c.patches, "shape" + std::to_string(n++)));
        EXPECT_EQ(l.files.count(deepFile), 0u) << c.what;
        EXPECT_TRUE(l.boxes.empty()) << c.what;
        std::size_t others = 0;
        for (const auto& [name, keys] : whole.files) others += name != deepFile && l.files.count(name) != 0;
        EXPECT_EQ(others, whole.files.size() - 1) << c.what;
    }

    // Asked for all the same, that file is not written: gigabytes of nothing would fill the
    // destination.
    const std::string huge = testsupport::PatchedCopy("fat16", cases[7].patches, "huge");
    AttachedFixture x(u'X', huge);
    Search(u'X', u"X:\\");  // a recovery follows the search that set the volume up
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-huge");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.Entries.push_back({whole.files.at(deepFile).first, whole.files.at(deepFile).second, deepFile});
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].resultCode, RESULT_FAILED);
    EXPECT_TRUE(run.results[0].newName.empty());
}

TEST(FatShapes, KeysFindTheEntryAgainAndProgressStepsByTen) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt tiny = FindEntry(image, rootOffset, 512 * 32, "\xE5INY    TXT", false);
    const Listing l = SearchImage(image);
    const auto it = l.files.find(u"X:\\~INY.TXT");
    ASSERT_NE(it, l.files.end());
    EXPECT_EQ(it->second.first, kRootFolderKey);
    EXPECT_EQ(it->second.second, (tiny.offset - rootOffset) / 32);  // its slot in the root folder
    ASSERT_FALSE(l.progress.empty());
    EXPECT_EQ(l.progress.front().second, u"\\");
    for (std::size_t i = 1; i < l.progress.size(); ++i) {
        if (l.progress[i].second == l.progress[i - 1].second) {
            EXPECT_GE(l.progress[i].first, l.progress[i - 1].first + 10);
        }
    }
}

// A source that changes between the search and the recovery (a mounted device): a cluster taken
// since is judged by the table as it is at recovery, not as the search read it.
TEST(FatShapes, AClusterTakenAfterTheSearchIsNotWrittenAsTheFiles) {
    const std::string image = testsupport::PatchedCopy("fat16", {}, "changing");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt tiny = FindEntry(image, rootOffset, 512 * 32, "\xE5INY    TXT", false);
    AttachedFixture x(u'X', image);
    const Listing l = Search(u'X', u"X:\\");
    const auto it = l.files.find(u"X:\\~INY.TXT");
    ASSERT_NE(it, l.files.end());
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(layout.FatEntryOffset(tiny.cluster)));
        file.write("\xFF\xFF", 2);  // taken, the end of another file's chain
    }
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-changing");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.Entries.push_back({it->second.first, it->second.second, it->first});
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].resultCode, RESULT_WRITTEN_FILLED);
    const std::string data = testsupport::ReadWholeFile(run.results[0].newName);
    EXPECT_EQ(data, std::string(data.size(), '*'));
    EXPECT_FALSE(data.empty());
}

TEST(FatShapes, SetUpReadsTheLayoutTheBootSectorGives) {
    {
        AttachedFixture x(u'X', FixtureImage("fat16"));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        const auto boot = testsupport::ReadBytes(FixtureImage("fat16"), 0, 512);
        const DWORD reserved = LoadLE<WORD>(boot.data() + 0x0E), fatSize = LoadLE<WORD>(boot.data() + 0x16);
        EXPECT_EQ(LoadLE<WORD>(boot.data() + 0x11), 512);
        EXPECT_EQ(v.DataAreaOffset, (reserved + 2 * fatSize + 32) * 512);  // 512 root entries: 32 sectors
        EXPECT_EQ(v.FatOffset, reserved * 512ULL);
        EXPECT_EQ(v.Walk.LevelStartLcn[0], kNoCluster);
        EXPECT_EQ(std::u16string(v.Walk.PathComponent[0]), u"X:\\");
        // Without force, the same volume is kept as it is.
        const HANDLE before = v.VolumeHandle;
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(v.DevicePath, v, FALSE));
        EXPECT_EQ(v.VolumeHandle, before);
        FueRtns::ReleaseFatVolume(v);
        EXPECT_EQ(v.VolumeHandle, INVALID_HANDLE_VALUE);
    }
    {
        // FAT32 without mirroring reads the active copy; the first copy wiped shows it.
        const auto boot = testsupport::ReadBytes(FixtureImage("fat32"), 0, 512);
        const DWORD reserved = LoadLE<WORD>(boot.data() + 0x0E), fatSize = LoadLE<DWORD>(boot.data() + 0x24);
        const std::string image = testsupport::PatchedCopy(
            "fat32", {{0x28, Le(0x81, 2)}, {reserved * 512ULL + 8, std::vector<BYTE>(fatSize * 512 - 8, 0)}}, "active1");
        const Listing copy = SearchImage(image);
        const Listing original = SearchImage(FixtureImage("fat32"));
        EXPECT_EQ(copy.files, original.files);
        AttachedFixture x(u'X', image);
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        EXPECT_EQ(v.FatOffset, (fatSize + reserved) * 512ULL);
        EXPECT_EQ(v.Walk.LevelStartLcn[0], LoadLE<DWORD>(boot.data() + 0x2C) - 2u);
        FueRtns::ReleaseFatVolume(v);
    }
}

TEST(FatShapes, NetworkDrivesAndGuidNames) {
    AttachedFixture x(u'X', FixtureImage("fat32"));
    AttachedFixture y(u'Y', FixtureImage("fat16"));
    ASSERT_FALSE(Search(u'Y', u"Y:\\").files.empty());
    platform::volumes_testing::OverrideDriveType(u'X', DRIVE_REMOTE);
    Listing l = Search(u'X', u"X:\\");
    ASSERT_EQ(l.boxes.size(), 1u);
    EXPECT_EQ(l.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SET_UP));
    EXPECT_TRUE(l.files.empty());
    // The refusal released the volume set up before: nothing that follows can run on Y:.
    EXPECT_EQ(FueRtns::VolumeData().DevicePath[0], 0);
    EXPECT_EQ(FueRtns::VolumeData().Walk.LevelMemory[0], 0u);
    platform::volumes_testing::OverrideDriveType(u'X', DRIVE_FIXED);
    WCHAR guid[50];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"X:\\", guid, 50));
    l = Search(u'X', guid);
    ASSERT_FALSE(l.files.empty());
    for (const auto& [name, keys] : l.files) EXPECT_EQ(name.rfind(guid, 0), 0u) << Utf16ToUtf8(name);
    EXPECT_EQ(FueRtns::VolumeData().DriveLetter, 0);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

// A name of sixteen pieces or more ends at its last piece like any other: long-name pieces left
// before it by an earlier name are not part of it.
TEST(FatNames, LongNamesEndAtTheirLastPieceWhateverTheirLength) {
    for (const std::size_t pieces : {std::size_t{2}, std::size_t{16}, std::size_t{20}}) {
        std::u16string expected;
        for (std::size_t i = 0; i < pieces * fat::kLongNameCharsPerEntry; ++i) expected += static_cast<char16_t>(u'a' + i % 26);
        auto piece = [](BYTE order, const char16_t* units) {
            std::vector<BYTE> e(fat::kDirEntrySize, 0);
            e[fat::kLongNameOrder] = order;
            e[fat::kDirAttributes] = fat::kAttrLongName;
            for (std::size_t i = 0; i < fat::kLongNameCharsPerEntry; ++i) StoreLE<WCHAR>(e.data() + fat::kLongNameCharAt[i], units[i]);
            return e;
        };
        std::vector<BYTE> folder = piece(fat::kLongNameLast | 1, u"left behind!!");  // an earlier name's piece
        for (std::size_t n = pieces; n >= 1; --n) {
            const auto e = piece(static_cast<BYTE>(n | (n == pieces ? fat::kLongNameLast : 0)), expected.c_str() + (n - 1) * fat::kLongNameCharsPerEntry);
            folder.insert(folder.end(), e.begin(), e.end());
        }
        std::vector<BYTE> shortEntry(fat::kDirEntrySize, 0);
        std::memcpy(shortEntry.data(), "ABCDEF~1TXT", fat::kDirNameLength);
        shortEntry[fat::kDirAttributes] = fat::kAttrArchive;
        folder.insert(folder.end(), shortEntry.begin(), shortEntry.end());
        const BYTE* entry = folder.data() + folder.size() - fat::kDirEntrySize;
        EXPECT_EQ(FatSubs::EntryName(folder.data(), entry), expected) << pieces;
        EXPECT_EQ(FatSubs::EntryNameLength(folder.data(), entry), expected.size()) << pieces;
    }
}

TEST(FatTable, ChainsBecomeRuns) {
    // Chains written into unused clusters of a FAT16 and a FAT32 copy.
    struct Case {
        const char* image;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // cluster -> entry
        std::uint64_t start;
        std::vector<FatSubs::Run> runs;
        bool fragmented;
    };
    const Case cases[] = {
        {"fat16", {{7000, 7001}, {7001, 7002}, {7002, 0xFFFF}}, 7000, {{6998, 3}}, false},
        {"fat32", {{70000, 70001}, {70001, 70100}, {70100, 0x0FFFFFFF}}, 70000, {{69998, 2}, {70098, 1}}, true},
        {"fat32", {{70000, 0xF0000000 | 70001}, {70001, 0x0FFFFFF8}}, 70000, {{69998, 2}}, false},  // top bits ignored
        {"fat32", {{70000, 70001}, {70001, 0xFFFFFFF8}}, 70000, {{69998, 2}}, false},                // an end mark with them set
        {"fat16", {{7000, 7001}, {7001, 0}}, 7000, {}, false},                                       // broken: empty
        {"fat16", {{7000, 7001}, {7001, 7000}}, 7000, {}, false},                                    // loops: empty
    };
    int n = 0;
    for (const auto& c : cases) {
        const Layout layout = LayoutOf(c.image);
        const bool fat32 = layout.fat->Kind() == fat::Kind::Fat32;
        std::vector<Patch> patches;
        for (const auto& [cluster, entry] : c.links) patches.push_back({layout.FatEntryOffset(cluster), Le(entry, fat32 ? 4 : 2)});
        AttachedFixture x(u'X', testsupport::PatchedCopy(c.image, patches, "chain" + std::to_string(n++)));
        FatVolumeData& v = FueRtns::VolumeData();
        ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
        const auto chain = FatSubs::BuildFatChainExtents(v, c.start - 2);
        ASSERT_TRUE(chain.has_value());
        const auto runs = FatSubs::ListRuns(v);
        ASSERT_EQ(runs.size(), c.runs.size()) << n;
        EXPECT_EQ(chain->runs, c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].clusters, c.runs[i].clusters);
        }
        EXPECT_EQ(v.Extents.ListFragmented, c.fragmented ? 1u : 0u);
        std::uint64_t clusters = 0;
        for (const auto& r : c.runs) clusters += r.clusters;
        EXPECT_EQ(chain->clusters, clusters);
        // No cluster at all: empty, without reading the table.
        const auto none = FatSubs::BuildFatChainExtents(v, kNoCluster);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->runs, 0u);
        EXPECT_TRUE(FatSubs::ListRuns(v).empty());
        FueRtns::ReleaseFatVolume(v);
    }
}

}  // namespace

namespace {

TEST(FatTable, FolderCopiesForLookUps) {
    const std::string image = FixtureImage("fat16");
    const Layout layout = LayoutOf("fat16");
    const std::uint64_t rootOffset = layout.fat->DataAreaOffset() - 512 * 32;
    const EntryAt deep = FindEntry(image, rootOffset, 512 * 32, "DEEP       ", false);
    AttachedFixture x(u'X', image);
    FatVolumeData& v = FueRtns::VolumeData();
    ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(u"X:\\", v, TRUE));
    // A search compacts the walk's root; the copy kept for look-ups is the root as it is on disk.
    Search(u'X', u"X:\\");
    ASSERT_TRUE(FueRtns::SetupFueVolumeDataStructures(v.DevicePath, v, FALSE));
    OrvAlloc::HeapHandle copy = 0;
    ULONGLONG count = 0;
    ASSERT_TRUE(FatSubs::ReadFatDirectory(v, static_cast<LONG>(kRootFolderKey), false, copy, count));
    {
        OrvAlloc::LockedBlock root(copy);
        EXPECT_EQ(std::memcmp(root.get(), testsupport::ReadBytes(image, rootOffset, 512 * 32).data(), 512 * 32), 0);
    }
    OrvAlloc::Heap().Free(copy);
    for (const bool firstOnly : {true, false}) {
        ASSERT_TRUE(FatSubs::ReadFatDirectory(v, static_cast<LONG>(deep.cluster - 2), firstOnly, copy, count));
        EXPECT_EQ(count, 1u);  // the folder has one cluster either way
        OrvAlloc::LockedBlock folder(copy);
        EXPECT_EQ(std::memcmp(folder.get(), testsupport::ReadBytes(image, layout.ClusterOffset(deep.cluster), 2048).data(), 2048), 0);
        OrvAlloc::Heap().Free(copy);
    }
    // A cluster that does not start with a "." folder entry is no folder.
    EXPECT_FALSE(FatSubs::ReadFatDirectory(v, 7000, true, copy, count));
    FueRtns::ReleaseFatVolume(v);
}

}  // namespace

// A folder deleted and its own entry since taken by a later file: its files are found only by
// the scan of free clusters, under a folder named by its cluster, flagged as of no known folder;
// their keys find them again and they come back byte for byte.
TEST(FatLostFolders, ListedOnlyWithTheScanAndRecoveredByKeys) {
    const std::string image = FixtureImage("fat32-folders");
    const Layout layout = LayoutOf("fat32-folders");
    constexpr WORD kAll = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS;
    std::map<std::u16string, testsupport::ManifestRow> lost;  // listed path with "\\Lost\\" -> row
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) {
        if (row.state == "lost") lost[testsupport::ListedPath(row.path)] = row;
    }
    ASSERT_EQ(lost.size(), 3u);

    const Listing plain = SearchImage(image, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    for (const WORD options : {WORD{0}, WORD{SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER}, WORD{SEARCH_OPTION_LOST_FOLDERS}, kAll}) {
        SCOPED_TRACE(options);
        const Listing l = SearchImage(image, options);
        std::map<std::u16string, std::pair<DWORD, DWORD>> found;  // the others are listed as ever
        for (const auto& [name, keys] : l.files) {
            if (name.rfind(u"X:\\Lost folder ", 0) != 0) found[name] = keys;
        }
        EXPECT_EQ(found, plain.files);
        EXPECT_EQ(l.files.size() - found.size(), options == kAll ? lost.size() : 0u);
    }

    const Listing l = SearchImage(image, kAll);
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, keys] : l.files) {
        if (name.rfind(u"X:\\Lost folder ", 0) != 0) {
            EXPECT_EQ(l.flags.at(name), 0u) << Utf16ToUtf8(name);
            continue;
        }
        SCOPED_TRACE(Utf16ToUtf8(name));
        // "X:\\Lost folder NNNNNN\\..." names the cluster that opens the folder with its "." entry.
        const std::u16string number = name.substr(15, 6);
        ASSERT_EQ(name.substr(21, 1), u"\\");
        const auto cluster = std::stoull(Utf16ToUtf8(number));
        const auto dot = testsupport::ReadBytes(image, layout.ClusterOffset(cluster), 11);
        EXPECT_EQ(std::string(dot.begin(), dot.end()), ".          ");
        EXPECT_EQ(lost.count(u"X:\\Lost" + name.substr(21)), 1u);
        EXPECT_EQ(l.flags.at(name), RECORD_FLAG_FOLDER_UNKNOWN);
        entries.push_back({keys.first, keys.second, name});
    }
    ASSERT_EQ(entries.size(), lost.size());
    // The scan reports its own progress, from the root, up to 100; then the lost folders' walks.
    const auto scanEnd = std::find(l.progress.begin(), l.progress.end(), std::pair<DWORD, std::u16string>{100, u"\\"});
    ASSERT_NE(scanEnd, l.progress.end());
    ASSERT_NE(scanEnd + 1, l.progress.end());
    EXPECT_EQ((scanEnd + 1)->second.rfind(u"\\Lost folder ", 0), 0u);

    AttachedFixture x(u'X', image);
    Search(u'X', u"X:\\", kAll);
    FatRecoverRequest request;
    const std::string destination = testsupport::FreshFolder("fat-lost");
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.RecoverOptions = RECOVER_OPTION_RECREATE_FOLDERS;
    request.Entries = entries;
    const auto run = testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request));
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ASSERT_EQ(run.results.size(), lost.size());
    for (const auto& r : run.results) {
        SCOPED_TRACE(Utf16ToUtf8(r.oldName));
        EXPECT_EQ(r.resultCode, RESULT_WRITTEN);
        const std::u16string inLost = r.oldName.substr(21);  // "\\Inner\\~HIRD.TXT"
        std::string expected = destination + "/" + Utf16ToUtf8(r.oldName.substr(3));
        std::replace(expected.begin() + static_cast<long>(destination.size()), expected.end(), '\\', '/');
        EXPECT_EQ(Utf16ToUtf8(r.newName), expected);
        const std::string data = testsupport::ReadWholeFile(r.newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()),
                  lost.at(u"X:\\Lost" + inLost).sha256);
    }
}

// Free clusters that only look like folders list nothing; one made right is listed, so the
// others fail for their own reason. None of them may crash or hang the scan.
TEST(FatLostFolders, LookAlikesListNothing) {
    const Layout layout = LayoutOf("fat32-folders");
    const std::uint64_t bytes = layout.fat->BytesPerCluster();
    const std::uint64_t at = layout.fat->ClusterCount() - 8;  // free clusters at the end of the volume
    const auto entry = [](const char* name, BYTE attributes, std::uint64_t cluster, std::uint32_t size) {
        std::vector<BYTE> e(32, 0);
        std::memcpy(e.data(), name, 11);
        e[11] = attributes;
        StoreLE<WORD>(e.data() + 20, static_cast<WORD>(cluster >> 16));
        StoreLE<WORD>(e.data() + 26, static_cast<WORD>(cluster));
        StoreLE<DWORD>(e.data() + 28, size);
        return e;
    };
    const auto folder = [&](std::uint64_t self, std::uint64_t parent, std::vector<std::vector<BYTE>> rest) {
        std::vector<BYTE> c = entry(".          ", 0x10, self, 0);
        const auto dotDot = entry("..         ", 0x10, parent, 0);
        c.insert(c.end(), dotDot.begin(), dotDot.end());
        for (const auto& e : rest) c.insert(c.end(), e.begin(), e.end());
        return c;
    };
    const auto file = entry("\xE5" "ATA    BIN", 0x20, at + 1, 100);
    std::vector<BYTE> garbageAfter = folder(at, 0, {});
    garbageAfter.resize(bytes, 0x5A);
    struct Case {
        const char* what;
        std::vector<BYTE> cluster;
        bool listed;
    };
    const Case cases[] = {
        {"a folder made right", folder(at, 0, {file}), true},
        {"dot entries, then garbage", garbageAfter, false},
        {"a \".\" naming another cluster", folder(at + 2, 0, {file}), false},
        {"an entry with bad attribute bits", folder(at, 0, {entry("\xE5" "ATA    BIN", 0xC0, at + 1, 100)}), false},
        {"a file larger than the volume", folder(at, 0, {entry("\xE5" "ATA    BIN", 0x20, at + 1, 0xFFFFFFF0)}), false},
        {"a folder inside itself", folder(at, at, {file, entry("\xE5" "OOP       ", 0x10, at, 0)}), true},
    };
    std::size_t known = 0;  // the deleted files listed without a scan, and those of "Lost"
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) known += row.state == "deleted" || row.state == "lost";
    int n = 0;
    for (const auto& c : cases) {
        const Listing l = SearchImage(testsupport::PatchedCopy("fat32-folders", {{layout.ClusterOffset(at), c.cluster}},
                                                               "lookalike" + std::to_string(n++)),
                                      SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
        WCHAR expected[64];
        FormatW(expected, 64, u"X:\\Lost folder %06lu\\~ATA.BIN", static_cast<unsigned long>(at));
        EXPECT_EQ(l.files.count(expected), c.listed ? 1u : 0u) << c.what;
        EXPECT_EQ(l.files.size(), known + (c.listed ? 1u : 0u)) << c.what;
        EXPECT_TRUE(l.boxes.empty()) << c.what;
    }
}
