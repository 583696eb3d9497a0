// NTFS recovery on the fixture: every listed file written out after a search and compared with
// the manifest (resident, plain, fragmented, compressed and sparse data, clusters taken since),
// and the shell's answers to duplicates, records in use again, a full destination and stops.
#include "engine/ntfs/NueKestrun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "collect.h"
#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueRtns.h"
#include "fixtures.h"
#include "platform/host/hostfiles.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

// Listed name -> record number, after a search of X:.
std::map<std::u16string, DWORD> Listed() {
    std::map<std::u16string, DWORD> listed;
    const auto c = testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(testsupport::Search()));
    for (const auto& f : c.files) listed[f.fullName] = f.header.RecordId1;
    return listed;
}

testsupport::Collected Recover(const std::string& destination, const std::vector<DWORD>& records, DWORD options = 0,
                               const testsupport::ReportWatcher& onReport = {}) {
    NtfsRecoverRequest request;
    request.DestinationFolder = Utf8ToUtf16(destination);
    request.RecoverOptions = options;
    for (DWORD r : records) request.Entries.push_back({r, 0});
    return testsupport::RunShell(NueKestrun::KestrunFileShell, BuildRecoverPayload(request), onReport);
}

class NtfsRecover : public ::testing::Test {
protected:
    void TearDown() override {
        platform::hostfiles_testing::ReportFreeSpace(-1);
        platform::hostfiles_testing::FailFlushes(false);
        NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    }
};

// Deleted files whose clusters nothing took since come back byte for byte, whatever their data's
// form; files that lost clusters to later files read "*" there and say so.
TEST_F(NtfsRecover, WritesEveryListedFileIntoItsRecreatedFolder) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    ASSERT_FALSE(listed.empty());
    std::vector<DWORD> records;
    for (const auto& [name, record] : listed) records.push_back(record);
    const std::string out = testsupport::FreshFolder("ntfs-all");
    const auto c = Recover(out, records, RECOVER_OPTION_RECREATE_FOLDERS);
    EXPECT_TRUE(c.returned);
    EXPECT_TRUE(c.boxes.empty());
    ASSERT_GE(c.commands.size(), 2u);
    EXPECT_EQ(c.commands[c.commands.size() - 2], ENG_RECOVER_DONE);
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);
    ASSERT_EQ(c.results.size(), records.size());

    std::map<std::u16string, FileResultReport> results;
    for (const auto& r : c.results) {
        EXPECT_EQ(listed.at(r.oldName), r.recordId);
        results[r.oldName] = r;
    }
    std::size_t exact = 0;
    for (const auto& row : testsupport::ReadManifest("ntfs")) {
        const auto it = results.find(u"X:" + row.path);
        if (it == results.end()) continue;
        const FileResultReport& r = it->second;
        const std::string name = Utf16ToUtf8(row.path);
        std::string expected = out;
        for (char ch : Utf16ToUtf8(row.path)) expected += ch == '\\' ? '/' : ch;
        EXPECT_EQ(Utf16ToUtf8(r.newName), expected) << name;
        const std::string data = testsupport::ReadWholeFile(r.newName);
        ASSERT_EQ(data.size(), row.size) << name;
        const std::string sha = testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size());
        if (row.state == "deleted") {
            EXPECT_EQ(r.resultCode, RESULT_WRITTEN) << name;
            EXPECT_EQ(sha, row.sha256) << name;
            EXPECT_EQ(testsupport::ModifiedSeconds(r.newName), testsupport::IsoSeconds(row.mtime)) << name;
            ++exact;
        } else {
            // Clusters since taken by a live file read "*"; those taken and freed again hold
            // another file's data now.
            EXPECT_NE(sha, row.sha256) << name;
            EXPECT_EQ(r.resultCode, data.find(std::string(4096, '*')) != std::string::npos ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN)
                << name;
        }
    }
    EXPECT_GE(exact, 10u);
    EXPECT_EQ(results.at(u"X:\\victim.bin").resultCode, RESULT_WRITTEN_FILLED);
}

// The files after the one being written are read ahead of their turn (records, names, small
// data) on a thread of their own, and large, compressed and sparse data at the turn: a run of
// every kind of file, a second copy, records that are not deleted files, reports, names, bytes and
// times exactly as when each file is recovered by a request of its own (nothing read ahead).
TEST_F(NtfsRecover, FilesReadAheadComeOutAsFilesRecoveredOneByOne) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    std::vector<DWORD> records;
    for (const auto& [name, record] : listed) {
        records.push_back(record);
        if (records.size() % 5 == 0) records.insert(records.end(), {5, record, 0x00FFFFFE});
    }
    const std::string together = testsupport::FreshFolder("ntfs-ahead-together");
    const std::string alone = testsupport::FreshFolder("ntfs-ahead-alone");
    const auto all = Recover(together, records, RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(all.results.size(), records.size());
    testsupport::Collected each;
    for (DWORD record : records) {
        const auto one = Recover(alone, {record}, RECOVER_OPTION_RECREATE_FOLDERS);
        ASSERT_GE(one.commands.size(), 2u);
        each.commands.insert(each.commands.end(), one.commands.begin(), one.commands.end() - 2);  // less the run's end
        each.results.insert(each.results.end(), one.results.begin(), one.results.end());
        each.recoverProgress.insert(each.recoverProgress.end(), one.recoverProgress.begin(), one.recoverProgress.end());
    }
    ASSERT_EQ(std::vector<UINT>(all.commands.begin(), all.commands.end() - 2), each.commands);
    ASSERT_EQ(all.results.size(), each.results.size());
    const auto below = [](const std::u16string& path, const std::string& folder) {
        const std::string text = Utf16ToUtf8(path);
        return text.empty() ? text : text.substr(folder.size());
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FileResultReport &a = all.results[i], &b = each.results[i];
        EXPECT_EQ(a.resultCode, b.resultCode) << i;
        EXPECT_EQ(a.recordId, b.recordId) << i;
        EXPECT_EQ(a.oldName, b.oldName) << i;
        EXPECT_EQ(below(a.newName, together), below(b.newName, alone)) << i;
        if (a.newName.empty() || b.newName.empty()) continue;
        EXPECT_EQ(testsupport::ReadWholeFile(a.newName), testsupport::ReadWholeFile(b.newName)) << i;
        EXPECT_EQ(testsupport::ModifiedSeconds(a.newName), testsupport::ModifiedSeconds(b.newName)) << i;
    }
    ASSERT_EQ(all.recoverProgress.size(), each.recoverProgress.size());
    for (std::size_t i = 0; i < all.recoverProgress.size(); ++i) {
        EXPECT_EQ(all.recoverProgress[i].percent, each.recoverProgress[i].percent) << i;
        EXPECT_EQ(all.recoverProgress[i].text, each.recoverProgress[i].text) << i;
    }
}

// The last compression unit of a file is shorter than a unit, and ntfs-3g stores it plain or
// compressed by what it holds: a few bytes or data that does not compress plain, in the clusters
// the bytes need; compressible data in fewer, followed by sparse clusters. Every shape comes
// back byte for byte.
TEST_F(NtfsRecover, CompressedFilesWithAShortLastUnitComeBackWhole) {
    AttachedFixture x(u'X', FixtureImage("ntfs-tails"));
    const auto listed = Listed();
    std::vector<DWORD> records;
    for (const auto& [name, record] : listed) records.push_back(record);
    const std::string out = testsupport::FreshFolder("ntfs-tails");
    const auto c = Recover(out, records, RECOVER_OPTION_RECREATE_FOLDERS);
    std::map<std::u16string, FileResultReport> results;
    for (const auto& r : c.results) results[r.oldName] = r;
    const auto manifest = testsupport::ReadManifest("ntfs-tails");
    ASSERT_EQ(manifest.size(), 6u);
    for (const auto& row : manifest) {
        SCOPED_TRACE(Utf16ToUtf8(row.path));
        const auto it = results.find(u"X:" + row.path);
        ASSERT_NE(it, results.end());
        EXPECT_EQ(it->second.resultCode, RESULT_WRITTEN);
        const std::string data = testsupport::ReadWholeFile(it->second.newName);
        EXPECT_EQ(data.size(), row.size);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), row.sha256);
    }
}

// A live folder of 3,000 files whose index is scattered keeps its attribute list outside its
// record and its name in an extension record: its deleted files are still listed under it, and
// come back into it.
TEST_F(NtfsRecover, FilesOfAFolderNamedInAnExtensionRecordKeepTheirFolder) {
    AttachedFixture x(u'X', FixtureImage("ntfs-bigdir"));
    const auto listed = Listed();
    std::map<std::u16string, std::string> deleted;
    for (const auto& row : testsupport::ReadManifest("ntfs-bigdir")) {
        if (row.state == "deleted") deleted[u"X:" + row.path] = row.sha256;
    }
    ASSERT_EQ(deleted.size(), 750u);
    std::vector<DWORD> records;
    for (const auto& [path, sha] : deleted) {
        const auto it = listed.find(path);
        ASSERT_NE(it, listed.end()) << Utf16ToUtf8(path);
        records.push_back(it->second);
    }
    EXPECT_EQ(listed.size(), deleted.size());
    const std::string out = testsupport::FreshFolder("ntfs-bigdir");
    const auto c = Recover(out, records, RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(c.results.size(), records.size());
    for (const auto& r : c.results) {
        SCOPED_TRACE(Utf16ToUtf8(r.oldName));
        EXPECT_EQ(r.resultCode, RESULT_WRITTEN);
        EXPECT_EQ(Utf16ToUtf8(r.newName).rfind(out + "/Big folder/", 0), 0u);
        const std::string data = testsupport::ReadWholeFile(r.newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), deleted.at(r.oldName));
    }
}

// Clusters of 128 KiB hold 128 file records, more than one window of the MFT: the records past
// the first window of a cluster are listed and recovered like the others.
TEST_F(NtfsRecover, RecordsOfAClusterLargerThanTheWindowAreAllFound) {
    AttachedFixture x(u'X', FixtureImage("ntfs-wide"));
    const auto listed = Listed();
    const auto manifest = testsupport::ReadManifest("ntfs-wide");
    ASSERT_EQ(manifest.size(), 90u);
    EXPECT_EQ(listed.size(), manifest.size());
    std::vector<DWORD> records;
    for (const auto& row : manifest) {
        const auto it = listed.find(u"X:" + row.path);
        ASSERT_NE(it, listed.end()) << Utf16ToUtf8(row.path);
        records.push_back(it->second);
    }
    EXPECT_GT(*std::max_element(records.begin(), records.end()), 128u);  // past the first cluster's first window
    const std::string out = testsupport::FreshFolder("ntfs-wide");
    const auto c = Recover(out, records, RECOVER_OPTION_RECREATE_FOLDERS);
    ASSERT_EQ(c.results.size(), records.size());
    for (std::size_t i = 0; i < manifest.size(); ++i) {
        SCOPED_TRACE(Utf16ToUtf8(manifest[i].path));
        EXPECT_EQ(c.results[i].resultCode, RESULT_WRITTEN);
        const std::string data = testsupport::ReadWholeFile(c.results[i].newName);
        EXPECT_EQ(testsupport::Sha256(reinterpret_cast<const BYTE*>(data.data()), data.size()), manifest[i].sha256);
    }
}

TEST_F(NtfsRecover, ASecondCopyGetsANewNameAndRecordsThatAreNotDeletedFilesFail) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const DWORD tiny = listed.at(u"X:\\tiny.txt");
    const std::string out = testsupport::FreshFolder("ntfs-twice");
    // Record 5 is the root folder, in use; one past the end of the MFT is nothing.
    const auto c = Recover(out, {tiny, tiny, 5, 0x00FFFFFE});
    EXPECT_TRUE(c.returned);
    ASSERT_EQ(c.results.size(), 4u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(Utf16ToUtf8(c.results[0].newName), out + "/tiny.txt");
    EXPECT_EQ(c.results[0].oldName, u"X:\\tiny.txt");
    EXPECT_EQ(Utf16ToUtf8(c.results[1].newName), out + "/tiny.txt;0");
    EXPECT_EQ(testsupport::ReadWholeFile(c.results[1].newName).size(), 100u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(c.results[i].resultCode, RESULT_FAILED) << i;
        EXPECT_TRUE(c.results[i].newName.empty()) << i;
        EXPECT_TRUE(c.results[i].oldName.empty()) << i;
    }
}

TEST_F(NtfsRecover, AFullDestinationIsRefusedBeforeAnyFileIsMade) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const std::string out = testsupport::FreshFolder("ntfs-full");
    platform::hostfiles_testing::ReportFreeSpace(99);
    const auto c = Recover(out, {listed.at(u"X:\\tiny.txt"), listed.at(u"X:\\big.bin")});
    ASSERT_EQ(c.results.size(), 2u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_DEST_FULL);  // 100 bytes
    EXPECT_EQ(c.results[1].resultCode, RESULT_DEST_FULL);
    EXPECT_TRUE(c.results[0].newName.empty());
    EXPECT_EQ(c.results[0].oldName, u"X:\\tiny.txt");
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A destination that fills up in the middle of a file: the file is reported as not written for
// lack of space and nothing of it is left; the file written before it stays whole.
TEST_F(NtfsRecover, AFileCutByAFullDestinationIsRemovedAndReportedAsSuch) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const std::string out = testsupport::FreshFolder("ntfs-full-midway");
    platform::hostfiles_testing::FailWritesAfter(100 + 100'000);  // tiny.txt and part of the 300,000-byte file
    const auto c = Recover(out, {listed.at(u"X:\\tiny.txt"), listed.at(u"X:\\Compressed\\comp.txt")});
    platform::hostfiles_testing::FailWritesAfter(-1);
    ASSERT_EQ(c.results.size(), 2u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(c.results[1].resultCode, RESULT_DEST_FULL);
    EXPECT_TRUE(c.results[1].newName.empty());
    std::vector<std::string> left;
    for (const auto& f : std::filesystem::directory_iterator(out)) left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"tiny.txt"});
}

TEST_F(NtfsRecover, AStopEndsTheListWithoutAResultForTheFileCut) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const std::string out = testsupport::FreshFolder("ntfs-stop");
    const DWORD big = listed.at(u"X:\\big.bin"), comp = listed.at(u"X:\\Compressed\\comp.txt");
    const auto c = Recover(out, {big, comp, big}, 0, [](UINT command, const testsupport::Collected& so) {
        if (command == ENG_RECOVER_STARTED && so.results.size() == 1) Controller::RequestStop();
    });
    EXPECT_TRUE(c.returned);
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(std::count(c.commands.begin(), c.commands.end(), ENG_RECOVER_STARTED), 2);
    EXPECT_EQ(c.commands.back(), ENG_RECOVER_SUCCEEDED);
    EXPECT_EQ(Controller::StateOf(Controller::Engine::Ntfs).load(), ENGINE_IDLE);
    // The compressed file's first unit was still written before the stop took effect, and then
    // removed with the rest of the cut file: only the whole first file is left.
    std::vector<std::string> left;
    for (const auto& f : std::filesystem::directory_iterator(out)) left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.bin"});
}

// A skip check sees a file the same run has just written under the same name (the same record
// asked for again is skipped, not written twice).
TEST_F(NtfsRecover, ASkipCheckSeesAFileOfTheSameRun) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const DWORD tiny = listed.at(u"X:\\tiny.txt");
    const std::string out = testsupport::FreshFolder("ntfs-skip-same-run");
    const auto c = Recover(out, {tiny, tiny, tiny}, RECOVER_OPTION_SKIP_EXISTING);
    ASSERT_EQ(c.results.size(), 3u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(c.results[1].resultCode, RESULT_SKIPPED);
    EXPECT_EQ(c.results[2].resultCode, RESULT_SKIPPED);
}

// A record another file takes while a recovery runs is not written, though the request was made
// when it was free; one freed again is written. Only its own bit of the MFT bitmap is read again
// for each file, so this is what the bit says at the moment its turn comes.
TEST_F(NtfsRecover, ARecordTakenDuringTheRunIsNotWritten) {
    const std::string image = testsupport::PatchedCopy("ntfs", {}, "taken");  // the test writes to it
    AttachedFixture x(u'X', image);
    const auto listed = Listed();
    const DWORD tiny = listed.at(u"X:\\tiny.txt"), taken = listed.at(u"X:\\Trash\\a.txt");
    const NtfsVolumeData& v = NueRtns::VolumeData();
    ASSERT_FALSE(v.MftBitmapRuns.empty());
    const auto [lcn, clusters] = v.MftBitmapRuns.front();
    ASSERT_LT(taken / 8 / v.BytesPerCluster, clusters);
    const std::uint64_t at = static_cast<std::uint64_t>(lcn) * v.BytesPerCluster + taken / 8;
    const auto setBit = [&](bool inUse) {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        char byte = 0;
        f.seekg(static_cast<std::streamoff>(at));
        f.get(byte);
        byte = static_cast<char>(inUse ? byte | 1 << taken % 8 : byte & ~(1 << taken % 8));
        f.seekp(static_cast<std::streamoff>(at));
        f.put(byte);
    };

    const std::string out = testsupport::FreshFolder("ntfs-taken");
    const auto c = Recover(out, {tiny, taken, tiny}, 0, [&](UINT command, const testsupport::Collected& so) {
        if (command == ENG_FILE_RESULT && so.results.size() == 1) setBit(true);
    });
    ASSERT_EQ(c.results.size(), 3u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(c.results[1].resultCode, RESULT_FAILED);
    EXPECT_TRUE(c.results[1].newName.empty());
    EXPECT_EQ(c.results[2].resultCode, RESULT_WRITTEN);

    setBit(false);
    const auto again = Recover(out, {taken});
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_EQ(again.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(testsupport::ReadWholeFile(again.results[0].newName).size(), 6000u);
}

// A link swapped in for a recreated folder between two files of one run is not followed: the
// second file goes into the destination itself, nothing lands where the link leads.
TEST_F(NtfsRecover, AFolderSwappedForALinkDuringTheRunIsNotFollowed) {
    namespace fs = std::filesystem;
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const std::string out = testsupport::FreshFolder("ntfs-swapped");
    const std::string outside = testsupport::FreshFolder("ntfs-swapped-outside");
    fs::create_directories(outside);
    const auto c = Recover(out, {listed.at(u"X:\\Trash\\a.txt"), listed.at(u"X:\\Trash\\Sub\\b.txt")},
                           RECOVER_OPTION_RECREATE_FOLDERS, [&](UINT command, const testsupport::Collected& so) {
                               if (command != ENG_FILE_RESULT || so.results.size() != 1) return;
                               fs::rename(out + "/Trash", out + "/Trash-before");
                               fs::create_symlink(outside, out + "/Trash");
                           });
    ASSERT_EQ(c.results.size(), 2u);
    EXPECT_EQ(c.results[0].newName, Utf8ToUtf16(out + "/Trash/a.txt"));
    EXPECT_EQ(c.results[1].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(c.results[1].newName, Utf8ToUtf16(out + "/b.txt"));
    EXPECT_EQ(testsupport::ReadWholeFile(c.results[1].newName).size(), 9000u);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(out + "/Trash"));
}

// Files are made durable together at the end of the run; when the destination cannot do that,
// the user is told before the run's end is reported.
TEST_F(NtfsRecover, FilesThatCannotBeMadeDurableAreReported) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const auto listed = Listed();
    const std::string out = testsupport::FreshFolder("ntfs-unflushed");
    platform::hostfiles_testing::FailFlushes(true);
    const auto c = Recover(out, {listed.at(u"X:\\tiny.txt")});
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_EQ(c.results[0].resultCode, RESULT_WRITTEN);
    EXPECT_EQ(c.boxes, (std::vector<std::u16string>{MessageTexts::Text(MSG_DESTINATION_UNUSABLE)}));
    const std::vector<UINT> end(c.commands.end() - 3, c.commands.end());
    EXPECT_EQ(end, (std::vector<UINT>{ENG_MESSAGE_BOX, ENG_RECOVER_DONE, ENG_RECOVER_SUCCEEDED}));
}

TEST_F(NtfsRecover, AnUnusableDestinationIsReportedOnce) {
    const std::string out = testsupport::FreshFolder("ntfs-blocked");
    std::filesystem::create_directories(out);
    std::ofstream(out + "/blocker") << "x";
    const auto c = Recover(out + "/blocker/below", {20});
    EXPECT_FALSE(c.returned);
    EXPECT_EQ(c.commands, (std::vector<UINT>{ENG_MESSAGE_BOX, ENG_RECOVER_DONE}));
    ASSERT_EQ(c.boxes.size(), 1u);
    EXPECT_EQ(c.boxes[0], MessageTexts::Text(MSG_DESTINATION_UNUSABLE));
}

}  // namespace
