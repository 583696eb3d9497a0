// The NTFS search on the fixture volume, compared with its manifest, and on damaged copies.
#include "engine/ntfs/NueDel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/ntfs/NtfsSubs.h"
#include "engine/ntfs/NueRtns.h"
#include "collect.h"
#include "fixtures.h"
#include "platform/win/messages.h"
#include "platform/fs/ntfs_format.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

// One listed file, flattened from the posted header: its record flags, record number, data size,
// file time and full name.
struct Found {
    DWORD flags, record;
    ULONGLONG size, time;
    std::u16string name;
};

// What one search posted, in order: the shell's return value, every command, the files, the
// progress percents and the message-box texts.
struct SearchResult {
    BOOL returned = FALSE;
    std::vector<UINT> commands;
    std::vector<Found> files;
    std::vector<DWORD> progress;
    std::vector<std::u16string> boxes;
};

// The defaults search all of X: from its root, subfolders and unknown folders included; tests
// change only the fields they need.
struct Search {
    std::u16string root = u"X:\\";
    std::u16string pattern;
    std::u16string path = u"\\";
    DWORD subfolders = 1;
    bool unknownFolders = true;
};

// Runs a search on this thread and collects what it posts; `onReport` may act on each report
// as it is posted (the engine's thread is this one).
SearchResult RunSearch(const Search& s, std::function<void(UINT)> onReport = nullptr) {
    // unknownFolders is the only option this helper can set; when it is false, the request carries
    // no options at all.
    const auto request = testsupport::Search(s.root, s.pattern, s.path, s.subfolders,
                                             s.unknownFolders ? SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER : 0);
    // The wrapper passes on just the command, since callers here act on the report's kind and
    // never on what has been collected so far.
    const auto c = testsupport::RunShell(NueDel::GetDeletedFileHeadersShell, BuildSearchPayload(request),
                                         [&](UINT command, const testsupport::Collected&) {
                                             if (onReport) onReport(command);
                                         });
    SearchResult result;
    result.returned = c.returned;
    result.commands = c.commands;
    result.boxes = c.boxes;
    for (const auto& f : c.files) {
        result.files.push_back({f.header.RecordFlags, f.header.RecordId1, f.header.DataSize, f.header.FileTime, f.fullName});
    }
    for (const auto& p : c.progress) result.progress.push_back(p.percent);
    return result;
}

// Fields that sscanf cannot read stay zero. The parsed UTC time goes through FILETIME into the
// same tick count that the search posts as a file's time.
ULONGLONG TicksOf(const std::string& iso) {  // "2020-09-13T12:26:40Z", UTC
    SYSTEMTIME st{};
    std::sscanf(iso.c_str(), "%hu-%hu-%huT%hu:%hu:%huZ", &st.wYear, &st.wMonth, &st.wDay, &st.wHour, &st.wMinute, &st.wSecond);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return FileTimeTicks(ft);
}

class NtfsSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);  // local time is then UTC, as the manifest writes it
        // The engine's local time is then UTC as well, so TicksOf and the listed times agree.
        ReloadTimeZone();
    }
    // Releases the attached volume after each test, so the next test's fixture is opened afresh.
    void TearDown() override { NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData()); }
};

TEST_F(NtfsSearch, ListsEveryDeletedFileWithDataOnceWithPathSizeAndTime) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const SearchResult r = RunSearch({});
    EXPECT_TRUE(r.returned);
    ASSERT_GE(r.commands.size(), 2u);
    EXPECT_EQ(r.commands.front(), ENG_SEARCH_STARTED);
    EXPECT_EQ(r.commands.back(), ENG_SEARCH_DONE);
    EXPECT_TRUE(r.boxes.empty());

    std::map<std::u16string, Found> listed;
    for (const auto& f : r.files) {
        EXPECT_TRUE(listed.emplace(f.name, f).second) << "listed twice: " << Utf16ToUtf8(f.name);
        // Records 0 to 15 are NTFS system files; no listed deleted file may come from them.
        EXPECT_GE(f.record, 16u);
        EXPECT_EQ(f.flags, RECORD_FLAG_NTFS);
    }
    std::size_t expected = 0;
    for (const auto& row : testsupport::ReadManifest("ntfs")) {
        const std::u16string full = u"X:" + row.path;
        // A file is expected only if it was deleted, or deleted and its clusters reused, and it
        // holds data. Live files and empty deleted files must not appear at all.
        const bool wanted = (row.state == "deleted" || row.state == "reused") && row.size > 0;
        const auto it = listed.find(full);
        if (!wanted) {
            EXPECT_EQ(it, listed.end()) << "should not be listed: " << Utf16ToUtf8(full) << " (" << row.state << ")";
            continue;
        }
        ++expected;
        ASSERT_NE(it, listed.end()) << "not listed: " << Utf16ToUtf8(full);
        EXPECT_EQ(it->second.size, row.size) << Utf16ToUtf8(full);
        EXPECT_EQ(it->second.time, TicksOf(row.mtime)) << Utf16ToUtf8(full);
    }
    // Together with the once-only check above, this proves nothing outside the manifest's wanted
    // rows was listed.
    EXPECT_EQ(listed.size(), expected);
    // Progress rises in steps of at least 4 and never past 100.
    for (std::size_t i = 0; i < r.progress.size(); ++i) {
        EXPECT_LE(r.progress[i], 100u);
        if (i > 0) {
            // A report of 0 then 4 passes; 0 then 3 fails, as would any repeated percent.
            EXPECT_GE(r.progress[i], r.progress[i - 1] + 4);
        }
    }
}

TEST_F(NtfsSearch, AVolumeNamedByItsGuidGivesGuidPaths) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    WCHAR guid[50];
    // A volume GUID name ends in a backslash, so the path below is appended with no separator of
    // its own.
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"X:\\", guid, 50));
    Search s;
    s.root = guid;
    s.pattern = u"deep.txt";
    const SearchResult r = RunSearch(s);
    ASSERT_EQ(r.files.size(), 1u);
    std::u16string expected = guid;
    expected += u"Deep\\L1\\L2\\L3\\deep.txt";
    EXPECT_EQ(r.files[0].name, expected);
}

TEST_F(NtfsSearch, NameAndFolderFilters) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    struct Case {
        const char16_t* pattern;
        const char16_t* path;
        DWORD subfolders;
        std::set<std::u16string> names;
    };
    const Case cases[] = {
        {u"", u"\\Trash\\", 0, {u"X:\\Trash\\a.txt"}},
        {u"", u"\\trash\\", 1, {u"X:\\Trash\\a.txt", u"X:\\Trash\\Sub\\b.txt"}},
        {u"*.TXT", u"\\Trash\\Sub\\", 0, {u"X:\\Trash\\Sub\\b.txt"}},
        {u"B*", u"\\", 1, {u"X:\\Trash\\Sub\\b.txt", u"X:\\big.bin"}},
        {u"comp.txt", u"\\", 1, {u"X:\\Compressed\\comp.txt"}},
        {u"*.doc", u"\\", 1, {}},
    };
    for (const auto& c : cases) {
        Search s;
        s.pattern = c.pattern;
        s.path = c.path;
        s.subfolders = c.subfolders;
        std::set<std::u16string> names;
        for (const auto& f : RunSearch(s).files) names.insert(f.name);
        EXPECT_EQ(names, c.names) << Utf16ToUtf8(c.pattern) << " in " << Utf16ToUtf8(c.path);
    }
}

TEST_F(NtfsSearch, AStoppedSearchStillEndsWithDoneAndTheNextOneIsComplete) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const std::size_t all = RunSearch({}).files.size();
    // Stopping at the first found file leaves exactly that one listed. The search must still post
    // its done report and return the engine to idle, and a later search must list the full count
    // again.
    const SearchResult stopped = RunSearch({}, [](UINT command) {
        if (command == ENG_FILE_FOUND) Controller::RequestStop();
    });
    EXPECT_EQ(stopped.files.size(), 1u);
    EXPECT_EQ(stopped.commands.back(), ENG_SEARCH_DONE);
    EXPECT_EQ(Controller::StateOf(Controller::Engine::Ntfs).load(), ENGINE_IDLE);
    EXPECT_EQ(RunSearch({}).files.size(), all);
}

TEST_F(NtfsSearch, RequestsItCannotServeAreAnsweredWithTheirMessages) {
    AttachedFixture f(u'F', FixtureImage("fat12"));
    Search fat12;
    fat12.root = u"F:\\";
    // FAT12 is refused outright: the shell returns FALSE and posts its box between started and
    // done.
    SearchResult r = RunSearch(fat12);
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.commands, (std::vector<UINT>{ENG_SEARCH_STARTED, ENG_MESSAGE_BOX, ENG_SEARCH_DONE}));
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SUPPORTED));

    AttachedFixture g(u'G', FixtureImage("fat16"));  // served, but not by this engine
    Search fat16;
    fat16.root = u"G:\\";
    r = RunSearch(fat16);
    EXPECT_TRUE(r.returned);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SET_UP));

    // Without the user's account the shell gives up before it reports anything.
    platform::system_testing::FailTokenOpen(ERROR_ACCESS_DENIED);
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    r = RunSearch({});
    // Reset straight after the run, so the expectations below and later tests open the token
    // normally.
    platform::system_testing::FailTokenOpen(0);
    EXPECT_FALSE(r.returned);
    // No commands at all: not even the started report is posted before the shell gives up.
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(Controller::StateOf(Controller::Engine::Ntfs).load(), ENGINE_IDLE);
}

}  // namespace
