/*
 * Tests the packed extent list that BuildExtentList produces: a list header followed by one entry
 * per file, each a file header and its extent records. NormalizeExtentList merges runs whose
 * clusters touch and shrinks the used length to match. It moves later entries down behind a shrunk
 * one and writes the fragment count into the entry, the list header and ExtentVolumeState.
 * FindLowestLcn looks for the lowest starting cluster, ignoring runs without clusters (-1) and, on
 * NTFS, runs inside the MFT zone.
 */
#include "engine/common/FsSubs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using FsSubs::BuildExtentList;
using FsSubs::NormalizeExtentList;
using FsSubs::ReadExtents;

// This is the offset of the first entry's fragment count, 16 bytes into the file header that
// follows the list header.
constexpr std::size_t kEntryFragmentCountAt = kExtentListHeaderSize + 16;
// This is the list-wide fragment total, 16 bytes into the list header; with one file it must equal
// the entry's own count.
constexpr std::size_t kListFragmentTotalAt = 16;

// Each row holds the runs to build, the runs expected after merging and how many breaks remain
// between consecutive runs.
struct NormalizeCase {
    const char* what;
    std::vector<Extent> in;
    std::vector<Extent> out;
    // For example, {500,1},{300,1},{800,2} gives 2, because 500+1 is not 300 and 300+1 is not 800.
    ULONGLONG fragments;
};

TEST(NormalizeExtentList, MergesTouchingRunsAndCountsFragments) {
    const NormalizeCase cases[] = {
        {"touching runs merge", {{100, 10}, {110, 5}, {200, 1}}, {{100, 15}, {200, 1}}, 1},
        {"a chain of touching runs merges into one", {{100, 10}, {110, 5}, {115, 3}}, {{100, 18}}, 0},
        {"a run without clusters blocks the merge but not contiguity",
         {{100, 10}, {-1, 4}, {110, 5}}, {{100, 10}, {-1, 4}, {110, 5}}, 0},
        // -1 + 4 == 3: the sparse run's "end" is no position, so cluster 3 must not be folded in.
        {"real clusters never merge into a sparse run", {{-1, 4}, {3, 2}}, {{-1, 4}, {3, 2}}, 0},
        {"out of order runs are fragments", {{500, 1}, {300, 1}, {800, 2}}, {{500, 1}, {300, 1}, {800, 2}}, 2},
        {"a single run", {{42, 7}}, {{42, 7}}, 0},
        {"no runs", {}, {}, 0},
    };
    // Each row is built into a fresh list and a fresh volume state, so nothing carries over
    // between cases.
    for (const auto& c : cases) {
        std::vector<BYTE> list = BuildExtentList(4096, 4096, c.in);
        // used goes in as the built length and comes back as the length after merging.
        std::size_t used = list.size();
        ExtentVolumeState volume;
        volume.FsType = FS_NTFS;
        ASSERT_TRUE(NormalizeExtentList(list.data(), &used, volume)) << c.what;
        EXPECT_EQ(ReadExtents(list.data(), used), c.out) << c.what;
        // In the first row three runs become two, so used ends exactly one kExtentSize below the
        // built length.
        EXPECT_EQ(used, kExtentListHeaderSize + kExtentFileHeaderSize + c.out.size() * kExtentSize) << c.what;
        EXPECT_EQ(LoadLE<ULONGLONG>(list.data() + kEntryFragmentCountAt), c.fragments) << c.what;
        EXPECT_EQ(LoadLE<ULONGLONG>(list.data() + kListFragmentTotalAt), c.fragments) << c.what;
        // FragmentTotal counts one per non-empty file plus its fragments: the first row gives
        // 1+1=2, and the empty row gives 0.
        EXPECT_EQ(volume.FragmentTotal, c.in.empty() ? 0 : 1 + c.fragments) << c.what;
        // ListFragmented is only a 0/1 flag, set when any fragment is found.
        EXPECT_EQ(volume.ListFragmented, c.fragments > 0 ? 1u : 0u) << c.what;
    }
}

TEST(NormalizeExtentList, LaterFileEntriesMoveDownBehindAShrunkOne) {
    // Two files: the first loses one extent, so the second must follow right behind it.
    std::vector<BYTE> first = BuildExtentList(100, 512, {{10, 2}, {12, 3}});
    // 50+1 is not 70, so this file keeps both runs and contributes one fragment.
    std::vector<BYTE> second = BuildExtentList(200, 512, {{50, 1}, {70, 1}});
    std::vector<BYTE> list(first);
    // The second list's header is skipped so that its file entry sits directly after the first
    // file's extents.
    list.insert(list.end(), second.begin() + kExtentListHeaderSize, second.end());
    // FileCount at offset 8 is patched so the combined list declares both entries.
    StoreLE<DWORD>(list.data() + 8, 2);  // FileCount
    std::size_t used = list.size();
    ExtentVolumeState volume;
    ASSERT_TRUE(NormalizeExtentList(list.data(), &used, volume));
    // {10,2} ends at 12 where {12,3} starts, so the first file drops one record and becomes
    // {10,5}.
    EXPECT_EQ(used, list.size() - kExtentSize);
    EXPECT_EQ(ReadExtents(list.data(), used, 0), (std::vector<Extent>{{10, 5}}));
    EXPECT_EQ(ReadExtents(list.data(), used, 1), (std::vector<Extent>{{50, 1}, {70, 1}}));
    EXPECT_EQ(volume.FragmentTotal, 3u);  // set to FileCount, then one fragment in the second file
    EXPECT_EQ(volume.ListFragmented, 1u);
}

// Each malformed list must be refused without writing to it, which the byte comparison at the end
// checks.
TEST(NormalizeExtentList, RefusesListsWhoseCountsDoNotFit) {
    std::vector<BYTE> list = BuildExtentList(1, 512, {{10, 2}, {30, 3}});
    const std::vector<BYTE> original = list;
    ExtentVolumeState volume;
    std::size_t used = list.size() - 1;  // the last extent is cut
    EXPECT_FALSE(NormalizeExtentList(list.data(), &used, volume));
    used = list.size();
    StoreLE<ULONGLONG>(list.data() + kExtentListHeaderSize + 8, 0x1000000000000000ULL);  // huge ExtentCount
    EXPECT_FALSE(NormalizeExtentList(list.data(), &used, volume));
    // The true count is restored so that the next call fails only because of FileCount.
    StoreLE<ULONGLONG>(list.data() + kExtentListHeaderSize + 8, 2);
    StoreLE<DWORD>(list.data() + 8, 5);  // FileCount claims entries that are not there
    EXPECT_FALSE(NormalizeExtentList(list.data(), &used, volume));
    EXPECT_FALSE(NormalizeExtentList(nullptr, &used, volume));
    // A null list is refused by FindLowestLcn as well, before any length is looked at.
    EXPECT_FALSE(FsSubs::FindLowestLcn(nullptr, 0, volume));
    // Restoring FileCount makes the list identical to the original unless a refused call wrote
    // something.
    StoreLE<DWORD>(list.data() + 8, 1);
    EXPECT_EQ(list, original);  // refused lists are left as they were
}

TEST(FindLowestLcn, SkipsTheMftZone) {
    struct Case {
        const char* what;
        DWORD fsType;
        LONGLONG zoneStart, zoneEnd;
        std::vector<Extent> extents;
        LONGLONG lowest;
    };
    // With the zone 100 to 199, the run at 150 is lower than 300 but lies inside the zone, so 300
    // wins in the third row.
    const Case cases[] = {
        {"FAT, no zone", FS_FAT32, 0, 0, {{500, 1}, {300, 1}, {800, 1}}, 300},
        {"runs without clusters are ignored", FS_FAT, 0, 0, {{-1, 8}, {700, 1}, {-1, 2}, {650, 1}}, 650},
        {"NTFS: a lower run inside the zone is skipped", FS_NTFS, 100, 199, {{500, 1}, {150, 1}, {300, 1}}, 300},
        {"NTFS: a first run inside the zone gives way to any run outside",
         FS_NTFS, 100, 199, {{120, 1}, {900, 1}, {110, 1}}, 900},
        {"NTFS: only zone runs keep the first", FS_NTFS, 100, 199, {{150, 1}, {120, 1}}, 150},
        {"FAT: a first run at cluster 0 is kept", FS_FAT, 0, 0, {{0, 3}, {10, 1}}, 0},
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> list = BuildExtentList(1, 512, c.extents);
        ExtentVolumeState volume;
        volume.FsType = c.fsType;
        volume.MftZoneStart = c.zoneStart;
        volume.MftZoneEnd = c.zoneEnd;
        ASSERT_TRUE(FsSubs::FindLowestLcn(list.data(), list.size(), volume)) << c.what;
        EXPECT_EQ(volume.LowestLcn, c.lowest) << c.what;
    }
    // LowestLcn starts at 77 to show that it is written only when a run with clusters is found.
    ExtentVolumeState untouched;
    untouched.LowestLcn = 77;
    const std::vector<BYTE> sparseOnly = BuildExtentList(1, 512, {{-1, 4}});
    ASSERT_TRUE(FsSubs::FindLowestLcn(sparseOnly.data(), sparseOnly.size(), untouched));
    EXPECT_EQ(untouched.LowestLcn, 77);  // a file without clusters changes nothing
}

}  // namespace
