// FAT recovery on the FAT16 and FAT32 fixtures: every listed file written out after a search,
// compared with the manifests, and the shell's answers to duplicates, stops, entries that are no
// longer there, a destination without room and destinations it cannot use.
#include "engine/fat/FueKestrun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "collect.h"
#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueRtns.h"
#include "fat_listing.h"
#include "fixtures.h"
#include "platform/host/hostfiles.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

std::map<std::u16string, FatRecoverEntry> Listed() {
    std::map<std::u16string, FatRecoverEntry> listed;
    const auto c = testsupport::RunShell(FueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
    for (const auto& f : c.files) listed[f.fullName] = FatRecoverEntry{f.header.RecordId1, f.header.RecordId2, f.fullName};
    return listed;
}

testsupport::Collected Recover(const std::string& destination, std::vector<FatRecoverEntry> entries, DWORD options = 0,
                               const testsupport::ReportWatcher& onReport = {}) {
    FatRecoverRequest request;
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.RecoverOptions = options;
    request.Entries = std::move(entries);
    return testsupport::RunShell(FueKestrun::KestrunFileShell, BuildRecoverPayload(request), onReport);
}

std::size_t ClusterBytes(const std::string& fixture) {
    const auto facts = testsupport::ReadFacts(fixture);
    return std::stoul(facts.at("sector_size")) * std::stoul(facts.at("cluster_size"));
}

class FatRecover : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);  // FAT keeps local times; the manifests write them as UTC
        ReloadTimeZone();
    }
    void TearDown() override {
        platform::hostfiles_testing::ReportFreeSpace(-1);
        FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    }
};

// Files whose clusters lay in one run that nothing took since come back byte for byte. A file
// whose data runs on into clusters now in use keeps what is still free, from its first cluster
// on, and reads "*" from the first cluster in use to its end.
TEST_P(FatRecover, WritesEveryListedFileIntoItsRecreatedFolder) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const auto listed = Listed();
    ASSERT_FALSE(listed.empty());
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, e] : listed) entries.push_back(e);
    const std::string out = testsupport::FreshFolder(std::string(GetParam()) + "-all");
    const auto c = Recover(out, entries, RECOVER_OPTION_RECREATE_FOLDERS);
    EXPECT_TRUE(c.returned);
    EXPECT_TRUE(c.boxes.empty());
    ASSERT_GE(c.commands.size(), 2u);
    EXPECT_EQ(c.commands[c.commands.size() - 2], ENG_RECOVER_DONE);
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);
    ASSERT_EQ(c.results.size(), entries.size());

    std::map<std::u16string, FileResultReport> results;
    for (const auto& r : c.results) results[r.oldName] = r;
    const std::size_t cluster = ClusterBytes(GetParam());
    std::size_t exact = 0;
    for (const auto& row : testsupport::ReadManifest(GetParam())) {
        const auto it = results.find(testsupport::ListedPath(row.path));
        if (it == results.end()) continue;
        const FileResultReport& r = it->second;
        const std::string name = Utf16ToUtf8(row.path);
        // The folder is rebuilt under the destination, the deleted folder's files included.
        const std::string folder = Utf16ToUtf8(row.path.substr(0, row.path.rfind(u'\\') + 1));
        std::string expectedFolder = out;
        for (char ch : folder) expectedFolder += ch == '\\' ? '/' : ch;
        EXPECT_EQ(Utf16ToUtf8(r.newName).rfind(expectedFolder, 0), 0u) << name << " -> " << Utf16ToUtf8(r.newName);
        const std::string data = testsupport::ReadWholeFile(r.newName);
        ASSERT_EQ(data.size(), row.size) << name;
        if (row.state == "deleted" && row.path != u"\\frag.bin") {
            EXPECT_EQ(r.resultCode, RESULT_WRITTEN) << name;
            EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), row.sha256) << name;
            EXPECT_EQ(testsupport::ModifiedSeconds(r.newName), testsupport::IsoSeconds(row.mtime)) << name;
            ++exact;
            continue;
        }
        // The rest lost clusters to later files: frag.bin and victim.bin ran into clusters in use;
        // the FILL files' clusters were taken by frag.bin and freed again, so they may read whole
        // but hold its data.
        const std::size_t star = std::min(data.find('*'), data.size()) / cluster * cluster;
        EXPECT_EQ(data.find_first_not_of('*', star), std::string::npos) << name << ": the tail is not all \"*\"";
        EXPECT_EQ(r.resultCode, star < data.size() ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN) << name;
        EXPECT_NE(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), row.sha256) << name;
        if (row.path == u"\\frag.bin") {
            EXPECT_EQ(r.resultCode, RESULT_WRITTEN_FILLED) << name;
            EXPECT_GE(star, 8192u) << name << ": its first run lay in clusters freed before it was written";
        } else if (row.path == u"\\victim.bin") {
            EXPECT_EQ(star, 0u) << name << ": its first cluster is another file's now";
        }
    }
    EXPECT_GE(exact, 7u);
}

// A FAT16 root folder whose entries do not fill its last sector still takes the whole sector:
// 500 entries of 32 bytes take 32 sectors of 512 bytes, as 512 entries do, so the files come
// back from the same sectors, byte for byte.
TEST(FatRecoverLayout, ARootThatDoesNotFillItsLastSectorStillTakesIt) {
    const auto count = testsupport::ReadBytes(FixtureImage("fat16"), 17, 2);
    ASSERT_EQ(count, (std::vector<BYTE>{0x00, 0x02}));  // 512 entries
    ASSERT_EQ(testsupport::ReadBytes(FixtureImage("fat16"), 11, 2), (std::vector<BYTE>{0x00, 0x02}));  // 512-byte sectors
    AttachedFixture x(u'X', testsupport::PatchedCopy("fat16", {{17, {0xF4, 0x01}}}, "root500"));
    const auto listed = Listed();
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, e] : listed) entries.push_back(e);
    const std::string out = testsupport::FreshFolder("fat16-root500");
    const auto c = Recover(out, entries, RECOVER_OPTION_RECREATE_FOLDERS);
    std::map<std::u16string, FileResultReport> results;
    for (const auto& r : c.results) results[r.oldName] = r;
    std::size_t exact = 0;
    for (const auto& row : testsupport::ReadManifest("fat16")) {
        const auto it = results.find(testsupport::ListedPath(row.path));
        if (it == results.end() || row.state != "deleted" || row.path == u"\\frag.bin") continue;
        const std::string data = testsupport::ReadWholeFile(it->second.newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), row.sha256) << Utf16ToUtf8(row.path);
        ++exact;
    }
    EXPECT_GE(exact, 7u);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

// A deleted folder of several clusters: the clusters after its first are read while they are
// free and hold folder entries, so all of its 40 files are listed and come back; the clusters
// after a one-cluster folder hold its files' data and list nothing.
TEST(FatRecoverLayout, EveryFileOfADeletedFolderOfManyClusters) {
    AttachedFixture x(u'X', FixtureImage("fat32-folders"));
    const auto listed = Listed();
    std::set<std::u16string> expected;
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) {
        if (row.state == "deleted") expected.insert(testsupport::ListedPath(row.path));
    }
    ASSERT_EQ(expected.size(), 43u);
    std::set<std::u16string> names;
    for (const auto& [name, entry] : listed) names.insert(name);
    EXPECT_EQ(names, expected);
    std::vector<FatRecoverEntry> entries;
    for (const auto& [name, e] : listed) entries.push_back(e);
    const std::string out = testsupport::FreshFolder("fat32-folders");
    const auto c = Recover(out, entries, RECOVER_OPTION_RECREATE_FOLDERS);
    std::map<std::u16string, FileResultReport> results;
    for (const auto& r : c.results) results[r.oldName] = r;
    for (const auto& row : testsupport::ReadManifest("fat32-folders")) {
        if (row.state != "deleted") continue;
        SCOPED_TRACE(Utf16ToUtf8(row.path));
        const auto it = results.find(testsupport::ListedPath(row.path));
        ASSERT_NE(it, results.end());
        EXPECT_EQ(it->second.resultCode, RESULT_WRITTEN);
        const std::string data = testsupport::ReadWholeFile(it->second.newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), row.sha256);
    }
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

TEST_P(FatRecover, ASecondCopyGetsANewNameAndAnEntryNoLongerThereFails) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const auto listed = Listed();
    const auto tiny = listed.find(u"X:\\~INY.TXT");
    ASSERT_NE(tiny, listed.end());
    FatRecoverEntry renamed = tiny->second;  // same slot, another name
    renamed.Path = u"X:\\TINY.TXT";
    FatRecoverEntry beyond = tiny->second;  // a slot past the end of the root
    beyond.RecordId2 = 0x00FFFFFF;
    FatRecoverEntry unsplittable = tiny->second;
    unsplittable.Path = u"tiny.txt";
    const std::string out = testsupport::FreshFolder(std::string(GetParam()) + "-twice");
    const auto c = Recover(out, {tiny->second, tiny->second, renamed, beyond, unsplittable});
    EXPECT_TRUE(c.returned);
    ASSERT_EQ(c.results.size(), 5u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(Utf16ToUtf8(c.results[0].newName), out + "/~INY.TXT");
    EXPECT_EQ(c.results[1].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(Utf16ToUtf8(c.results[1].newName), out + "/~INY.TXT;0");
    EXPECT_EQ(testsupport::ReadWholeFile(c.results[0].newName), testsupport::ReadWholeFile(c.results[1].newName));
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(c.results[i].resultCode, RESULT_FAILED) << i;
        EXPECT_TRUE(c.results[i].newName.empty()) << i;
    }
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);  // single files failing do not fail the request
}

// A file the destination has no room for is refused before anything of it is made, and the run
// goes on with the files that fit.
TEST_P(FatRecover, AFileTooLargeForTheDestinationIsRefusedAndNothingOfItMade) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const auto listed = Listed();
    const auto big = listed.find(u"X:\\~IG.BIN"), tiny = listed.find(u"X:\\~INY.TXT");
    ASSERT_NE(big, listed.end());
    ASSERT_NE(tiny, listed.end());
    const std::string out = testsupport::FreshFolder(std::string(GetParam()) + "-full");
    platform::hostfiles_testing::ReportFreeSpace(150);  // room for the 100 bytes, not for the 1 MiB
    const auto c = Recover(out, {big->second, tiny->second});
    EXPECT_TRUE(c.returned);
    ASSERT_EQ(c.results.size(), 2u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_DEST_FULL);
    EXPECT_EQ(c.results[0].oldName, u"X:\\~IG.BIN");
    EXPECT_TRUE(c.results[0].newName.empty());
    EXPECT_EQ(c.results[1].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(Utf16ToUtf8(c.results[1].newName), out + "/~INY.TXT");
    std::vector<std::string> made;
    for (const auto& f : std::filesystem::directory_iterator(out)) made.push_back(f.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"~INY.TXT"});
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);
}

TEST_P(FatRecover, AStopEndsTheListWithoutAResultForTheFileCut) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const auto listed = Listed();
    const auto big = listed.find(u"X:\\~IG.BIN");
    ASSERT_NE(big, listed.end());
    const std::string out = testsupport::FreshFolder(std::string(GetParam()) + "-stop");
    const auto c = Recover(out, {big->second, big->second}, 0, [](UINT command, const testsupport::Collected&) {
        if (command == ENG_RECOVER_STARTED) Controller::RequestStop();
    });
    EXPECT_TRUE(c.returned);
    EXPECT_TRUE(c.results.empty());
    EXPECT_EQ(std::count(c.commands.begin(), c.commands.end(), ENG_RECOVER_STARTED), 1);
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);
    EXPECT_EQ(Controller::StateOf(Controller::Engine::Fat).load(), ENGINE_IDLE);
    // What was begun is removed: nothing of the file cut is left, under any name.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_P(FatRecover, ProgressClimbsByTensToAHundred) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const auto listed = Listed();
    const auto big = listed.find(u"X:\\~IG.BIN");
    ASSERT_NE(big, listed.end());
    const auto c = Recover(testsupport::FreshFolder(std::string(GetParam()) + "-progress"), {big->second});
    std::vector<DWORD> percents;
    for (const auto& p : c.recoverProgress) {
        EXPECT_EQ(p.text, u"~IG.BIN");
        percents.push_back(p.percent);
    }
    const std::vector<DWORD> expected = {0, 12, 25, 37, 50, 62, 75, 87, 100};  // 16 chunks of 64 KiB
    EXPECT_EQ(percents, expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FatRecover, ::testing::Values("fat16", "fat32"));

TEST(FatRecoverShell, AnswersWhatItCannotServe) {
    // No search set up a volume: the root cannot be loaded and nothing is written.
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    const std::string out = testsupport::FreshFolder("no-search");
    auto c = Recover(out, {FatRecoverEntry{kRootFolderKey, 3, u"X:\\A.TXT"}});
    EXPECT_FALSE(c.returned);
    EXPECT_EQ(c.commands, std::vector<UINT>{ENG_RECOVER_DONE});

    // An empty list is done at once.
    c = Recover(out, {});
    EXPECT_TRUE(c.returned);
    EXPECT_EQ(c.commands, (std::vector<UINT>{ENG_RECOVER_DONE, ENG_RECOVER_SUCCEEDED}));

    // A destination below a file cannot be made.
    std::ofstream(out + "/blocker") << "x";
    c = Recover(out + "/blocker/below", {FatRecoverEntry{kRootFolderKey, 3, u"X:\\A.TXT"}});
    EXPECT_FALSE(c.returned);
    EXPECT_EQ(c.commands, (std::vector<UINT>{ENG_MESSAGE_BOX, ENG_RECOVER_DONE}));
    ASSERT_EQ(c.boxes.size(), 1u);
    EXPECT_EQ(c.boxes[0], MessageTexts::Text(MSG_DESTINATION_UNUSABLE));
}

}  // namespace
