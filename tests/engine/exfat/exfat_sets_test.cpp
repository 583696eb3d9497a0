// Damaged entry sets on the exFAT fixture: a deleted set is listed only while its set checksum
// and its secondary count hold, and a listed file whose set changed since the search is not
// recovered from what its keys now find.
#include "engine/exfat/ExfDel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "collect.h"
#include "engine/exfat/ExFatSubs.h"
#include "engine/exfat/ExfKestrun.h"
#include "engine/exfat/ExfRtns.h"
#include "fixtures.h"
#include "platform/fs/exfat_format.h"
#include "platform/win/wstring.h"

namespace {

// The byte offset in the image of the set named `name` (deleted unless told) in the root folder's
// first cluster.
std::uint64_t RootSetOffset(const std::string& image, const std::u16string& name, bool deleted = true) {
    const auto boot = testsupport::ReadBytes(image, 0, 512);
    const auto layout = exfat::ParseBootSector(boot.data(), nullptr);
    if (!layout) return 0;
    const std::uint64_t root = layout->ClusterOffset(layout->rootCluster);
    const auto bytes = testsupport::ReadBytes(image, root, static_cast<std::size_t>(layout->BytesPerCluster()));
    for (std::size_t at = 0; at + exfat::kEntrySize <= bytes.size(); at += exfat::kEntrySize) {
        const auto set = exfat::ParseEntrySet(bytes.data() + at, bytes.size() - at, nullptr);
        if (set && set->deleted == deleted && set->name == name) return root + at;
    }
    return 0;
}

std::set<std::u16string> Listed(const std::string& image) {
    testsupport::AttachedFixture x(u'X', image);
    const auto c = testsupport::RunShell(ExfDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    std::set<std::u16string> names;
    for (const auto& f : c.files) names.insert(f.fullName);
    return names;
}

TEST(ExFatSets, ADamagedDeletedSetIsNotListedAndTheOthersStay) {
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::u16string victim = u"big.bin";
    const std::uint64_t set = RootSetOffset(original, victim);
    ASSERT_NE(set, 0u);
    const std::set<std::u16string> all = Listed(original);
    ASSERT_EQ(all.count(u"X:\\big.bin"), 1u);
    const struct {
        const char* what;
        testsupport::Patch patch;
    } cases[] = {
        {"a name unit changed", {set + 2 * exfat::kEntrySize + exfat::kNameChars, {'B', 0}}},
        {"the secondary count past its entries", {set + exfat::kFileSecondaryCount, {3}}},
        {"too few secondaries for a name", {set + exfat::kFileSecondaryCount, {1}}},
        {"its stream entry live again", {set + exfat::kEntrySize + exfat::kEntryType, {exfat::kTypeStream}}},
        {"its size changed", {set + exfat::kEntrySize + exfat::kStreamDataLength, {0x10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = testsupport::PatchedCopy("exfat-kept", {c.patch}, "exfat-set");
        std::set<std::u16string> expected = all;
        expected.erase(u"X:\\big.bin");
        EXPECT_EQ(Listed(image), expected);
    }
}

// The search steps over live files' sets entry by entry without checking them: a live set that
// is damaged, or whose secondary count claims the entries after it, must not hide the deleted
// sets that follow it.
TEST(ExFatSets, ALiveSetHidesNoDeletedSetAfterIt) {
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::uint64_t live = RootSetOffset(original, u"later two.txt", false);
    ASSERT_NE(live, 0u);
    const std::set<std::u16string> all = Listed(original);
    // The set right after it: the file of the long name.
    ASSERT_TRUE(std::any_of(all.begin(), all.end(), [](const std::u16string& path) { return path.starts_with(u"X:\\Long_name"); }));
    const struct {
        const char* what;
        testsupport::Patch patch;
    } cases[] = {
        {"its set checksum broken", {live + exfat::kFileSetChecksum, {0, 0}}},
        {"its secondary count over the next set's File entry", {live + exfat::kFileSecondaryCount, {3}}},
        {"its secondary count at the most", {live + exfat::kFileSecondaryCount, {exfat::kMaxSecondaryCount}}},
        {"its stream entry deleted", {live + exfat::kEntrySize + exfat::kEntryType, {exfat::kTypeDeletedStream}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Listed(testsupport::PatchedCopy("exfat-kept", {c.patch}, "exfat-live")), all);
    }
}

TEST(ExFatSets, AFileWhoseSetChangedSinceTheSearchIsNotRecovered) {
    const std::string original = testsupport::FixtureImage("exfat-kept");
    const std::uint64_t set = RootSetOffset(original, u"big.bin");
    ASSERT_NE(set, 0u);
    FatRecoverRequest request;
    std::vector<FatRecoverEntry> entries;
    {
        testsupport::AttachedFixture x(u'X', original);
        const auto c = testsupport::RunShell(ExfDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
        for (const auto& f : c.files) {
            if (f.fullName == u"X:\\big.bin") entries.push_back({f.header.RecordId1, f.header.RecordId2, f.fullName});
        }
        ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    }
    ASSERT_EQ(entries.size(), 1u);
    // The same keys on the volume once its set checksum no longer holds.
    const std::string image = testsupport::PatchedCopy("exfat-kept", {{set + exfat::kFileSetChecksum, {0, 0}}}, "exfat-changed");
    testsupport::AttachedFixture x(u'X', image);
    ASSERT_FALSE(testsupport::RunShell(ExfDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search())).files.empty());
    request.DestinationFolder = Utf8ToUtf16(testsupport::FreshFolder("exfat-changed"));
    request.Entries = entries;
    const auto c = testsupport::RunShell(ExfKestrun::KestrunFileShell, BuildRecoverPayload(request));
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_NE(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_NE(c.results[0].resultCode, RESULT_WRITTEN_FILLED);
}

}  // namespace

// A table chain that comes back to a cluster it has passed is no chain to follow: the data is
// taken as the consecutive guess instead. A loop past the clusters the size needs is never met.
TEST(ExFatSets, AChainThatLoopsIsNotFollowed) {
    const std::string image = testsupport::FixtureImage("exfat-kept");
    const auto boot = testsupport::ReadBytes(image, 0, 512);
    const auto layout = exfat::ParseBootSector(boot.data(), nullptr);
    ASSERT_TRUE(layout.has_value());
    const auto setBytes = testsupport::ReadBytes(image, RootSetOffset(image, u"frag-a.bin"), 3 * exfat::kEntrySize);
    const auto set = exfat::ParseEntrySet(setBytes.data(), setBytes.size(), nullptr);
    ASSERT_TRUE(set.has_value());
    // frag-a.bin's chain in the fixture: 853, 855, ... 871, one cluster apart from frag-b.bin's.
    ASSERT_EQ(set->firstCluster, 853u);
    const auto entryAt = [&](std::uint32_t cluster) { return layout->FatBytesOffset() + std::uint64_t{cluster} * exfat::kFatEntryWidth; };
    const auto to = [](std::uint32_t next) { return std::vector<BYTE>{BYTE(next), BYTE(next >> 8), BYTE(next >> 16), BYTE(next >> 24)}; };
    const struct {
        const char* what;
        std::vector<testsupport::Patch> patches;
        bool guessed;
    } cases[] = {
        {"the chain as it was", {}, false},
        {"the second cluster leads back to the first", {{entryAt(855), to(853)}}, true},
        {"the fifth leads back to the third", {{entryAt(861), to(857)}}, true},
        {"the last leads back to the first, past what the size needs", {{entryAt(871), to(853)}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::AttachedFixture x(u'X', c.patches.empty() ? image : testsupport::PatchedCopy("exfat-kept", c.patches, "loop" + std::to_string(n++)));
        ExFatVolumeData& v = ExfRtns::VolumeData();
        ASSERT_TRUE(ExfRtns::SetupExfVolumeDataStructures(u"X:\\", v));
        const auto plan = ExFatSubs::PlanData(v, *set);
        ExfRtns::ReleaseExFatVolume(v);
        EXPECT_EQ(plan.guessed, c.guessed);
        if (!c.guessed) {
            ASSERT_EQ(plan.runs.size(), 10u);
            for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(plan.runs[i].first, 853 + 2 * i);
        }
    }
}
