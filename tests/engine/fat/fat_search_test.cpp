// The FAT search on the FAT16 and FAT32 fixtures, compared with their manifests, and on copies
// with single entries changed.
#include "engine/fat/FueDel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "engine/common/Controller.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/fat/FueRtns.h"
#include "collect.h"
#include "fat_listing.h"
#include "fixtures.h"
#include "platform/win/messages.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;
using testsupport::ListedPath;

// Keys and header fields of one listed file, kept as the tests compare them with the manifest
// rows.
struct Found {
    DWORD id1, id2;
    ULONGLONG size, time;
};

// Everything one search run gives back: the shell's return value, the report commands in order,
// the files keyed by their listed full name, the progress percent and text pairs, and the message
// box texts.
struct SearchResult {
    BOOL returned = FALSE;
    std::vector<UINT> commands;
    std::map<std::u16string, Found> files;
    std::vector<std::pair<DWORD, std::u16string>> progress;
    std::vector<std::u16string> boxes;
};

// By default the whole of X: is searched from its root, with every name and with sub-folders; a
// `subfolders` of 0 keeps to the folder `path` alone.
struct Search {
    std::u16string root = u"X:\\";
    std::u16string pattern;
    std::u16string path = u"\\";
    DWORD subfolders = 1;
};

// `onReport` sees each report as it is posted (on this thread, the engine's), with the name of
// the file for ENG_FILE_FOUND.
SearchResult RunSearch(const Search& s, std::function<void(UINT, const std::u16string&)> onReport = nullptr) {
    const auto request = testsupport::Search(s.root, s.pattern, s.path, s.subfolders, 0);
    SearchResult result;
    // The callback runs for each report as it is posted, so `result.files` fills while the search
    // is still going.
    const auto c = testsupport::RunShell(FueDel::GetDeletedFileHeadersShell, BuildSearchPayload(request),
                                         [&](UINT command, const testsupport::Collected& so) {
                                             // For ENG_FILE_FOUND the last collected file is the
                                             // one just reported.
                                             if (command == ENG_FILE_FOUND && !so.files.empty()) {
                                                 const auto& f = so.files.back();
                                                 // An emplace that fails means the engine sent the
                                                 // same full name twice, which fails the test.
                                                 EXPECT_TRUE(result.files.emplace(f.fullName, Found{f.header.RecordId1, f.header.RecordId2, f.header.DataSize, f.header.FileTime}).second)
                                                     << "listed twice: " << Utf16ToUtf8(f.fullName);
                                             }
                                             // Reports other than ENG_FILE_FOUND reach `onReport`
                                             // with an empty name.
                                             if (onReport) onReport(command, command == ENG_FILE_FOUND && !so.files.empty() ? so.files.back().fullName : u"");
                                         });
    result.returned = c.returned;
    result.commands = c.commands;
    result.boxes = c.boxes;
    for (const auto& p : c.progress) result.progress.emplace_back(p.percent, p.text);
    return result;
}

// Reads "YYYY-MM-DDThh:mm:ssZ" to the second, so "2020-05-17T12:30:00Z" becomes the ticks of
// 12:30:00 exactly; if the system time is invalid, the conversion leaves `ft` zeroed and the
// result is 0.
ULONGLONG TicksOf(const std::string& iso) {
    SYSTEMTIME st{};
    std::sscanf(iso.c_str(), "%hu-%hu-%huT%hu:%hu:%huZ", &st.wYear, &st.wMonth, &st.wDay, &st.wHour, &st.wMinute, &st.wSecond);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return FileTimeTicks(ft);
}

class FatSearch : public ::testing::TestWithParam<const char*> {
protected:
    // Releases the engine's shared volume, so the next test's search sets its volume up afresh.
    void TearDown() override { FueRtns::ReleaseFatVolume(FueRtns::VolumeData()); }
};

TEST_P(FatSearch, ListsEveryDeletedFileAndEveryFileInADeletedFolder) {
    // Attached as X: to match the default root of `Search`.
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const SearchResult r = RunSearch({});
    EXPECT_TRUE(r.returned);
    ASSERT_GE(r.commands.size(), 2u);
    EXPECT_EQ(r.commands.front(), ENG_SEARCH_STARTED);
    EXPECT_EQ(r.commands.back(), ENG_SEARCH_DONE);
    EXPECT_TRUE(r.boxes.empty());
    std::size_t expected = 0;
    for (const auto& row : testsupport::ReadManifest(GetParam())) {
        // Only paths that begin with "\Trash\" count as lying in the deleted folder.
        const bool inDeletedFolder = row.path.rfind(u"\\Trash\\", 0) == 0;
        // Files of size 0 are never expected, whatever their state.
        const bool wanted = (row.state == "deleted" || row.state == "reused" || inDeletedFolder) && row.size > 0;
        const std::u16string listed = ListedPath(row.path);
        const auto it = r.files.find(listed);
        if (!wanted) {
            EXPECT_EQ(it, r.files.end()) << "should not be listed: " << Utf16ToUtf8(listed);
            continue;
        }
        // A file written after a deletion takes the first free slots of its folder as well as free
        // clusters, so the entry of a file whose clusters were reused may be gone too.
        if (row.state == "reused" && it == r.files.end()) continue;
        ++expected;
        ASSERT_NE(it, r.files.end()) << "not listed: " << Utf16ToUtf8(listed);
        EXPECT_EQ(it->second.size, row.size) << Utf16ToUtf8(listed);
        EXPECT_EQ(it->second.time, TicksOf(row.mtime)) << Utf16ToUtf8(listed);  // DOS times taken as they stand
        // A root file has no backslash after its leading one: "\tiny.txt" is in the root,
        // "\Deep\L1\L2\deep.txt" is not.
        const bool inRoot = row.path.find(u'\\', 1) == std::u16string::npos;
        if (inRoot) {
            EXPECT_EQ(it->second.id1, kRootFolderKey) << Utf16ToUtf8(listed);
        }
        // The kInsideDeletedFolder bit of the first key must be set for the files under Trash and
        // for no others.
        EXPECT_EQ((it->second.id1 & kInsideDeletedFolder) != 0, inDeletedFolder) << Utf16ToUtf8(listed);
    }
    // Together with the loop above, this proves nothing beyond the wanted files was listed.
    EXPECT_EQ(r.files.size(), expected);
}

TEST_P(FatSearch, FiltersByNameAndFolder) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    struct Case {
        const char16_t* pattern;
        const char16_t* path;
        DWORD subfolders;
        std::set<std::u16string> names;
    };
    // "\trash\" finds "Trash", so folder matching ignores case. "\Deep\" without sub-folders lists
    // nothing, since its file lies two folders down.
    const Case cases[] = {
        {u"", u"\\Trash\\", 0, {u"X:\\Trash\\~.TXT"}},
        {u"", u"\\trash\\", 1, {u"X:\\Trash\\~.TXT", u"X:\\Trash\\Sub\\~.TXT"}},
        {u"*.txt", u"\\Deep\\", 1, {u"X:\\Deep\\L1\\L2\\~EEP.TXT"}},
        {u"*.txt", u"\\Deep\\", 0, {}},
        {u"A long*", u"\\", 1, {u"X:\\A long file name for the FAT engine.txt"}},
    };
    for (const auto& c : cases) {
        Search s;
        s.pattern = c.pattern;
        s.path = c.path;
        s.subfolders = c.subfolders;
        std::set<std::u16string> names;
        for (const auto& [name, f] : RunSearch(s).files) names.insert(name);
        EXPECT_EQ(names, c.names) << Utf16ToUtf8(c.pattern) << " in " << Utf16ToUtf8(c.path);
    }
}

TEST_P(FatSearch, AStopInsideADeletedFolderLeavesTheNextSearchWhole) {
    AttachedFixture x(u'X', FixtureImage(GetParam()));
    const std::size_t all = RunSearch({}).files.size();
    // The stop is requested from inside the report callback, on the engine's thread, at the first
    // file under Trash.
    const SearchResult stopped = RunSearch({}, [](UINT command, const std::u16string& name) {
        if (command == ENG_FILE_FOUND && name.find(u"\\Trash\\") != std::u16string::npos) Controller::RequestStop();
    });
    ASSERT_LT(stopped.files.size(), all);
    std::size_t inTrash = 0;
    for (const auto& [name, f] : stopped.files) inTrash += name.find(u"\\Trash\\") != std::u16string::npos;
    EXPECT_EQ(inTrash, 1u);  // stopped right after the first file inside the deleted folder
    EXPECT_EQ(stopped.commands.back(), ENG_SEARCH_DONE);
    // After a stop the FAT engine must be back to idle, so that a new search can start.
    EXPECT_EQ(Controller::StateOf(Controller::Engine::Fat).load(), ENGINE_IDLE);
    // A whole search after the stop lists every file again. No file outside Trash keeps the
    // deleted-folder bit from the walk that was cut short.
    const SearchResult again = RunSearch({});
    EXPECT_EQ(again.files.size(), all);
    for (const auto& [name, f] : again.files) {
        if (name.find(u"\\Trash\\") == std::u16string::npos) {
            EXPECT_EQ(f.id1 & kInsideDeletedFolder, 0u) << Utf16ToUtf8(name);
        }
    }
}

// Each FatSearch test runs once on the FAT16 fixture and once on the FAT32 fixture.
INSTANTIATE_TEST_SUITE_P(Fixtures, FatSearch, ::testing::Values("fat16", "fat32"));

// A FAT12 volume gets exactly started, one message box and done, and the shell returns FALSE. An
// NTFS volume is told it is not set up.
TEST(FatSearchShell, RefusesWhatItCannotServe) {
    AttachedFixture f(u'F', FixtureImage("fat12"));
    Search fat12;
    fat12.root = u"F:\\";
    const SearchResult r = RunSearch(fat12);
    EXPECT_FALSE(r.returned);
    EXPECT_EQ(r.commands, (std::vector<UINT>{ENG_SEARCH_STARTED, ENG_MESSAGE_BOX, ENG_SEARCH_DONE}));
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SUPPORTED));
    AttachedFixture n(u'N', FixtureImage("ntfs"));
    Search ntfs;
    ntfs.root = u"N:\\";
    const SearchResult other = RunSearch(ntfs);
    ASSERT_EQ(other.boxes.size(), 1u);
    EXPECT_EQ(other.boxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SET_UP));
    // This test has no TearDown of its own, so it releases the shared volume itself.
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

}  // namespace
