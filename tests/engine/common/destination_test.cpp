// Where recovered files are written: bin folders mapped back, safe components, recreated
// folders, and names that never collide.
#include "engine/common/Destination.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "platform/sources/fileio.h"
#include "platform/host/hostfiles.h"
#include "platform/win/wstring.h"

namespace {

using namespace Destination;

std::u16string Temp(const std::string& name) { return Utf8ToUtf16(testsupport::TempDir() + "/" + name); }

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file made, written with `content` (and `modified`, when given) and given its final name, as
// a recovery makes each file.
DWORD MakeNamedFile(const std::u16string& destination, const std::u16string& name, bool recreateFolders,
                    const std::u16string& volumeFolder, std::u16string& path, const std::string& content = {},
                    const FILETIME* modified = nullptr) {
    StagedFile staged;
    path.clear();
    HANDLE file = INVALID_HANDLE_VALUE;
    if (staged.Create(file, destination, name, recreateFolders, volumeFolder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    DWORD done = 0;
    if (!content.empty()) {
        EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
    }
    if (modified != nullptr) {
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, modified));
    }
    return staged.Commit(path) ? ENG_STATUS_COMPLETED : ENG_STATUS_DEST_NOT_CREATED;
}

TEST(Destination, BinFoldersMapBackToWhereTheFilesCameFrom) {
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"\\RecoveryBin\\Volume-C\\Docs\\Old\\", u"\\Docs\\Old\\"},
        {u"\\RecoveryBin\\Volume-C", u"\\"},
        {u"\\RecoveryBin\\InProgress\\a\\", u"\\Unknown\\a\\"},
        {u"\\RecoveryBin\\InProgress", u"\\Unknown\\"},
        {u"\\RecoveryBin\\InProgres2\\b\\", u"\\Unknown\\b\\"},
        {u"\\RecoveryBin\\", u""},
        {u"\\Docs\\", u"\\Docs\\"},
        {u"\\recoverybin\\Volume-C\\x\\", u"\\recoverybin\\Volume-C\\x\\"},  // the match is case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(MapRecoveryBinFolder(c.in), c.out) << Utf16ToUtf8(c.in);
}

TEST(Destination, NamesFromAVolumeBecomeSafeComponents) {
    const struct {
        std::u16string in, out;
    } names[] = {
        {u"..", u"_.."},
        {u".", u"_."},
        {u"", u"_"},
        {u"a/b", u"a_b"},
        {std::u16string(u"n\0l", 3), u"n_l"},
        {u"été.txt", u"été.txt"},
        // No host name holds a control character, a direction override or a backslash.
        {u"\x1b]0;PWNED\x07.txt", u"_]0;PWNED_.txt"},
        {u"line\nbreak", u"line_break"},
        {u"\x01\x7f\x9b", u"___"},
        {u"gpj\u202Eexe.txt", u"gpj_exe.txt"},
        {u"\u2066a\u2069\u200e\u200f\u061c", u"_a____"},
        {u"C:\\Windows", u"C:_Windows"},
        {u"a\\..\\b", u"a_.._b"},
        {u"\u202F\u2065\u00A0", u"\u202F\u2065\u00A0"},  // neighbours of the ranges stay
    };
    for (const auto& n : names) EXPECT_EQ(SafeComponent(n.in), n.out) << Utf16ToUtf8(n.in);

    // A hostile folder path stays inside the destination.
    const std::u16string destination = Temp("hostile");
    ASSERT_TRUE(CreateFolderPath(destination));
    std::u16string folder;
    ASSERT_TRUE(BuildDestinationFolder(destination, u"\\..\\..\\etc\\", folder));
    EXPECT_EQ(folder, destination + u"/_../_../etc");
    std::u16string path;
    ASSERT_EQ(MakeNamedFile(destination, u"../../escape", true, u"\\..\\", path), ENG_STATUS_COMPLETED);
    EXPECT_EQ(path, destination + u"/_../.._.._escape");
}

TEST(Destination, NamesAreFittedToWhatTheDestinationTakes) {
    const std::u16string accents(200, u'é');  // 400 bytes of UTF-8
    const platform::NameRules linux{255, false}, fat{255, true};
    struct Case {
        std::u16string in;
        platform::NameRules rules;
        std::size_t reserve;
        std::u16string out;
    };
    const Case cases[] = {
        {u"report.txt", linux, 0, u"report.txt"},
        {accents + u".txt", linux, 0, std::u16string(125, u'é') + u"~.txt"},  // 250 + 1 + 4 bytes
        {accents + u".txt", linux, 3, std::u16string(123, u'é') + u"~.txt"},  // room for ";12"
        {std::u16string(300, u'a'), linux, 0, std::u16string(254, u'a') + u"~"},  // no extension
        {std::u16string(300, u'a') + u"." + std::u16string(40, u'x'), linux, 0, std::u16string(254, u'a') + u"~"},
        {u"a:b*c?.txt", fat, 0, u"a_b_c_.txt"},
        {u"name. ", fat, 0, u"name._"},
        {u"a:b.txt", linux, 0, u"a:b.txt"},
        {std::u16string(100, u'x') + u"\U0001F600" + std::u16string(200, u'y'), linux, 0,
         std::u16string(100, u'x') + u"\U0001F600" + std::u16string(150, u'y') + u"~"},  // the pair kept whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.in));
        const std::u16string out = FitComponent(c.in, c.rules, c.reserve);
        EXPECT_EQ(out, c.out);
        EXPECT_LE(Utf16ToUtf8(out).size() + c.reserve, 255u);
    }
    // A surrogate without its partner is written as U+FFFD.
    EXPECT_EQ(SafeComponent(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC01)}), u"a\uFFFDb\uFFFD");
    EXPECT_EQ(SafeComponent(u"\U0001F600.txt"), u"\U0001F600.txt");
}

// Names longer than the host takes are written under a shortened name that keeps the extension,
// and a second one is still told apart.
TEST(Destination, ALongNameIsWrittenShortenedAndStillUnique) {
    const std::u16string out = Temp("long-names");
    ASSERT_TRUE(CreateFolderPath(out));
    const std::u16string name = std::u16string(200, u'é') + u".txt";
    const std::u16string folder = u"\\" + std::u16string(150, u'ü') + u"\\";
    std::u16string first, second;
    ASSERT_EQ(MakeNamedFile(out, name, true, folder, first), ENG_STATUS_COMPLETED);
    ASSERT_EQ(MakeNamedFile(out, name, true, folder, second), ENG_STATUS_COMPLETED);
    EXPECT_NE(first, second);
    for (const std::u16string& path : {first, second}) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        EXPECT_TRUE(Exists(path));
        const std::string component = Utf16ToUtf8(path.substr(path.rfind(u'/') + 1));
        EXPECT_LE(component.size(), 255u);
        EXPECT_NE(component.find(".txt"), std::string::npos);
    }
    EXPECT_EQ(second.substr(second.size() - 2), u";0");
}

TEST(Destination, SecondCopiesGetSuffixesAndFoldersAreRecreated) {
    std::u16string destination;
    ASSERT_TRUE(PrepareDestination(Temp("out/deeper/") , destination));  // made, trailing "/" dropped
    EXPECT_EQ(destination, Temp("out/deeper"));
    std::u16string paths[3];
    for (auto& path : paths) {
        ASSERT_EQ(MakeNamedFile(destination, u"report.txt", false, u"\\Docs\\", path), ENG_STATUS_COMPLETED);
    }
    EXPECT_EQ(paths[0], destination + u"/report.txt");
    EXPECT_EQ(paths[1], destination + u"/report.txt;0");
    EXPECT_EQ(paths[2], destination + u"/report.txt;1");

    std::u16string path;
    ASSERT_EQ(MakeNamedFile(destination, u"notes.txt", true, u"\\Docs\\Old\\", path), ENG_STATUS_COMPLETED);
    EXPECT_EQ(path, destination + u"/Docs/Old/notes.txt");
    ASSERT_EQ(MakeNamedFile(destination, u"lost.txt", true, u"\\RecoveryBin\\InProgress\\x\\", path), ENG_STATUS_COMPLETED);
    EXPECT_EQ(path, destination + u"/Unknown/x/lost.txt");
    EXPECT_TRUE(Exists(destination + u"/Unknown/x"));
}

TEST(Destination, AFolderThatCannotBeMadeIsReported) {
    const std::u16string blocker = Temp("a-file");
    std::u16string path;
    ASSERT_EQ(MakeNamedFile(Utf8ToUtf16(testsupport::TempDir()), u"a-file", false, u"", path), ENG_STATUS_COMPLETED);
    std::u16string folder;
    EXPECT_FALSE(PrepareDestination(blocker + u"/below", folder));  // under a file
    EXPECT_FALSE(PrepareDestination(u"", folder));
    EXPECT_EQ(MakeNamedFile(blocker + u"/below", u"x.txt", false, u"", path), ENG_STATUS_DEST_NOT_CREATED);
    EXPECT_TRUE(path.empty());
}

// Links planted below the destination are never followed: a link in the way counts as a name
// that is taken, whether it leads to a folder outside, a file outside or nowhere. The same with
// openat2 and with the component-by-component walk of kernels without it.
TEST(Destination, LinksBelowTheDestinationAreNeverFollowed) {
    namespace fs = std::filesystem;
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walk" : "openat2");
        platform::hostfiles_testing::WalkWithoutOpenat2(walk);
        const std::string dest = testsupport::FreshFolder(walk ? "links-walk" : "links-openat2");
        const std::string outside = testsupport::FreshFolder(walk ? "outside-walk" : "outside-openat2");
        fs::create_directories(dest);
        fs::create_directories(outside);
        { std::ofstream(outside + "/secret.txt") << "keep"; }
        fs::create_symlink(outside, dest + "/Trash");
        fs::create_directories(dest + "/Deep");
        fs::create_symlink(outside, dest + "/Deep/Inner");
        fs::create_symlink(outside + "/secret.txt", dest + "/report.txt");
        fs::create_symlink(outside + "/none.txt", dest + "/dangling.txt");
        const std::u16string d = Utf8ToUtf16(dest);
        const struct {
            const char16_t* name;
            const char16_t* folder;
            std::u16string path;
        } cases[] = {
            {u"a.txt", u"\\Trash\\", d + u"/a.txt"},                 // the folder is a link: the destination itself
            {u"b.txt", u"\\Trash\\Sub\\", d + u"/b.txt"},
            {u"c.txt", u"\\Deep\\Inner\\", d + u"/Deep/c.txt"},    // a link further down: the folder above it
            {u"report.txt", u"\\", d + u"/report.txt;0"},          // a link to a file outside
            {u"dangling.txt", u"\\", d + u"/dangling.txt;0"},      // a link to nothing
            {u"d.txt", u"\\Deep\\", d + u"/Deep/d.txt"},             // a real folder is still used
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(Utf16ToUtf8(c.name));
            std::u16string path;
            ASSERT_EQ(MakeNamedFile(d, c.name, true, c.folder, path, "new"), ENG_STATUS_COMPLETED);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(testsupport::ReadWholeFile(path), "new");
        }
        std::u16string folder;
        EXPECT_FALSE(BuildDestinationFolder(d, u"\\Trash\\Sub\\", folder));
        // Nothing was made or changed outside, and the links are still links.
        std::vector<std::string> there;
        for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename().string());
        EXPECT_EQ(there, std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(testsupport::ReadWholeFile(Utf8ToUtf16(outside + "/secret.txt")), "keep");
        for (const char* link : {"/Trash", "/Deep/Inner", "/report.txt", "/dangling.txt"}) {
            EXPECT_TRUE(fs::is_symlink(dest + link)) << link;
        }
    }
    platform::hostfiles_testing::WalkWithoutOpenat2(false);
}

// The destination the user names may itself be a link: it is followed, and only it.
TEST(Destination, TheDestinationItselfMayBeALink) {
    namespace fs = std::filesystem;
    const std::string real = testsupport::FreshFolder("real-destination");
    fs::create_directories(real);
    const std::string link = testsupport::TempDir() + "/destination-link";
    fs::remove(link);
    fs::create_symlink(real, link);
    std::u16string destination;
    ASSERT_TRUE(PrepareDestination(Utf8ToUtf16(link), destination));
    std::u16string path;
    ASSERT_EQ(MakeNamedFile(destination, u"x.txt", true, u"\\Docs\\", path), ENG_STATUS_COMPLETED);
    EXPECT_EQ(path, Utf8ToUtf16(link) + u"/Docs/x.txt");
    EXPECT_TRUE(fs::is_regular_file(real + "/Docs/x.txt"));
}

// While a recovery holds its destination open, a destination path swapped for a link to
// another folder does not move the later files there; they go into the folder the run began with.
TEST(Destination, AHeldDestinationKeepsTheFolderTheRunBeganWith) {
    namespace fs = std::filesystem;
    const std::string base = testsupport::FreshFolder("held-destination");
    const std::string elsewhere = testsupport::FreshFolder("held-elsewhere");
    fs::create_directories(base);
    fs::create_directories(elsewhere);
    const std::u16string destination = Utf8ToUtf16(base);
    std::u16string path;
    {
        const HeldFolder held(destination);
        ASSERT_EQ(MakeNamedFile(destination, u"a.txt", true, u"\\Docs\\", path), ENG_STATUS_COMPLETED);
        fs::rename(base, base + "-moved");
        fs::create_symlink(elsewhere, base);
        ASSERT_EQ(MakeNamedFile(destination, u"b.txt", true, u"\\Docs\\", path), ENG_STATUS_COMPLETED);
    }
    EXPECT_TRUE(fs::is_regular_file(base + "-moved/Docs/a.txt"));
    EXPECT_TRUE(fs::is_regular_file(base + "-moved/Docs/b.txt"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Without a held folder, each file looks the destination up again (and the link leads on).
    ASSERT_EQ(MakeNamedFile(destination, u"c.txt", false, u"", path), ENG_STATUS_COMPLETED);
    EXPECT_TRUE(fs::is_regular_file(elsewhere + "/c.txt"));
    fs::remove(base);
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Until it is committed a file has no name, or where the host cannot make such files a temporary
// one; committed, it takes the first free final name and nothing else is left; discarded, nothing
// at all is left. Each way of making it: as the host allows, temporary names, named through /proc.
TEST(Destination, AStagedFileHasItsFinalNameOnlyOnceCommitted) {
    const std::string base = testsupport::FreshFolder("staged");
    std::filesystem::create_directories(base);
    { std::ofstream(base + "/taken.txt") << "old"; }
    const std::u16string destination = Utf8ToUtf16(base);
    const struct {
        const char16_t* name;
        bool commit;
        std::vector<std::string> after;  // besides taken.txt
    } cases[] = {
        {u"taken.txt", true, {"taken.txt;0"}},
        {u"new.txt", false, {}},
        {u".kestrex-1-1.part", true, {"_.kestrex-1-1.part"}},  // a volume's name never looks temporary
    };
    for (const int way : {0, 1, 2}) {
        platform::hostfiles_testing::UnnamedFiles(way);
        for (const auto& c : cases) {
            SCOPED_TRACE(Utf16ToUtf8(c.name) + " way " + std::to_string(way));
            std::u16string path;
            {
                StagedFile staged;
                HANDLE file = INVALID_HANDLE_VALUE;
                ASSERT_EQ(staged.Create(file, destination, c.name, false, u""), ENG_STATUS_COMPLETED);
                DWORD done = 0;
                EXPECT_TRUE(WriteFile(file, "new", 3, &done, nullptr));
                const auto during = NamesIn(base);
                if (way == 1) {
                    ASSERT_EQ(during.size(), 2u);
                    EXPECT_EQ(during[0].rfind(".kestrex-", 0), 0u) << during[0];
                    EXPECT_EQ(during[0].substr(during[0].size() - 5), ".part");
                } else {
                    EXPECT_EQ(during, std::vector<std::string>{"taken.txt"});
                }
                if (c.commit) {
                    ASSERT_TRUE(staged.Commit(path));
                    EXPECT_EQ(testsupport::ReadWholeFile(path), "new");
                }
            }
            std::vector<std::string> expected = c.after;
            expected.push_back("taken.txt");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(NamesIn(base), expected);
            EXPECT_EQ(testsupport::ReadWholeFile(Utf8ToUtf16(base + "/taken.txt")), "old");
            for (const std::string& name : c.after) std::filesystem::remove(base + "/" + name);
        }
    }
    platform::hostfiles_testing::UnnamedFiles(0);
}

// Whether a file is already there: its plain final name, a regular file, of the same size and
// modification time.
TEST(Destination, AFileIsAlreadyThereOnlyWithItsNameSizeAndTime) {
    const std::string base = testsupport::FreshFolder("already-there");
    std::filesystem::create_directories(base + "/Docs");
    const std::u16string destination = Utf8ToUtf16(base);
    const FILETIME when = FileTimeFromTicks(133'000'000'000'000'000ULL);
    {
        std::u16string path;
        ASSERT_EQ(MakeNamedFile(destination, u"a.txt", true, u"\\Docs\\", path, "abc", &when), ENG_STATUS_COMPLETED);
    }
    std::filesystem::create_symlink(base + "/Docs/a.txt", base + "/Docs/link.txt");
    const FILETIME other = FileTimeFromTicks(133'000'000'000'000'001ULL);
    const struct {
        const char16_t* name;
        const char16_t* folder;
        bool recreate;
        ULONGLONG size;
        FILETIME time;
        bool there;
    } cases[] = {
        {u"a.txt", u"\\Docs\\", true, 3, when, true},
        {u"a.txt", u"\\Docs\\", true, 4, when, false},    // another size
        {u"a.txt", u"\\Docs\\", true, 3, other, false},   // another time
        {u"a.txt", u"\\Docs\\", false, 3, when, false},   // not in the destination itself
        {u"a.txt", u"\\Other\\", true, 3, when, false},   // a folder that is not there
        {u"link.txt", u"\\Docs\\", true, 3, when, false}, // a link is not the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name) + " " + Utf16ToUtf8(c.folder));
        EXPECT_EQ(StagedFile::AlreadyThere(destination, c.name, c.recreate, c.folder, c.size, c.time), c.there);
    }
    EXPECT_FALSE(std::filesystem::exists(base + "/Other"));
}

// Runs `check` as a user that permissions apply to: here, or, when the tests run as root (who
// passes every permission), in a child process as "nobody".
bool AsPlainUser(const std::function<bool()>& check) {
    if (geteuid() != 0) return check();
    const pid_t child = fork();
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder of its own under the system's temporary folder that any user can reach.
std::string SharedFolder(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string folder = (fs::temp_directory_path() / ("kestrex-" + name + "-" + std::to_string(getpid()))).string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    return folder;
}

// A destination no file can be made in is refused with the system's reason, and a folder of a
// run that cannot be made or written in (read-only, or a file in the way) sends its files to
// the nearest folder above it that can take them.
TEST(Destination, FoldersThatCannotTakeFilesAreRefusedOrPassedOver) {
    namespace fs = std::filesystem;
    const std::string base = SharedFolder("unwritable");
    fs::create_directories(base + "/locked");
    fs::create_directories(base + "/open/Docs/Old");
    fs::create_directories(base + "/open/Blocked");
    { std::ofstream(base + "/open/Blocked/Sub") << "a file"; }
    fs::permissions(base + "/open", fs::perms::all);
    fs::permissions(base + "/open/Docs", fs::perms::all);
    fs::permissions(base + "/open/Blocked", fs::perms::all);
    fs::permissions(base + "/open/Docs/Old", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base + "/locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    const bool ok = AsPlainUser([&] {
        std::u16string folder, why;
        if (PrepareDestination(Utf8ToUtf16(base + "/locked"), folder, &why) || why != u"Permission denied") return false;
        if (!PrepareDestination(Utf8ToUtf16(base + "/open"), folder, &why) || !why.empty()) return false;
        const struct {
            const char16_t* folder;
            const char* path;
        } cases[] = {
            {u"\\Docs\\Old\\", "/open/Docs/x.txt"},         // read-only: the folder above
            {u"\\Docs\\Old\\Deeper\\", "/open/Docs/x.txt"}, // below a read-only one
            {u"\\Blocked\\Sub\\", "/open/Blocked/x.txt"},   // a file in the way
        };
        for (const auto& c : cases) {
            std::u16string path;
            if (MakeNamedFile(folder, u"x.txt", true, c.folder, path) != ENG_STATUS_COMPLETED) return false;
            if (path != Utf8ToUtf16(base + c.path)) return false;
            std::filesystem::remove(base + c.path);
        }
        return true;
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(fs::is_empty(base + "/open/Docs/Old"));
    fs::remove_all(base);
    // A file where the destination should be is refused before anything else, whoever runs it.
    std::u16string folder, why;
    const std::u16string file = Temp("destination-is-a-file");
    { std::ofstream(Utf16ToUtf8(file)) << "x"; }
    EXPECT_FALSE(PrepareDestination(file, folder, &why));
}

// Free space is measured again whenever a file would take more than half of what the last
// measurement left: a file near the limit is never let through on an old figure.
TEST(Destination, SpaceIsMeasuredAgainNearTheLimit) {
    const std::string base = testsupport::FreshFolder("space-check");
    std::filesystem::create_directories(base);
    struct Step {
        long long reported;  // what the file system says from this step on
        ULONGLONG bytes;
        bool room;
    };
    const Step steps[] = {
        {1000, 400, true},   // measured: 600 left
        {0, 100, true},      // 100 of 600 left: no new measurement, 500 left
        {0, 300, false},     // more than half of 500: measured again, and nothing is left
        {5000, 5000, true},  // measured again (nothing was left): exactly what is free
    };
    SpaceCheck space(Utf8ToUtf16(base));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        platform::hostfiles_testing::ReportFreeSpace(step.reported);
        EXPECT_EQ(space.HasRoomFor(step.bytes), step.room);
    }
    platform::hostfiles_testing::ReportFreeSpace(-1);
}

// A flush started in the middle of a run runs beside it; its failure is still reported, by the
// next file's call or by the flush at the end.
TEST(Destination, AFailedFlushInTheMiddleOfARunIsReported) {
    const std::string base = testsupport::FreshFolder("durable-batch");
    std::filesystem::create_directories(base);
    std::ofstream(base + "/a") << "a";
    std::ofstream(base + "/b") << "b";
    const std::u16string a = Utf8ToUtf16(base + "/a"), b = Utf8ToUtf16(base + "/b");
    platform::hostfiles_testing::FailFlushes(true);
    {
        DurableBatch batch(0);  // every file starts a flush
        EXPECT_TRUE(batch.Written(a));   // nothing has failed yet
        EXPECT_FALSE(batch.Written(b));  // the flush for "a" failed
        EXPECT_FALSE(batch.Flush());     // and the one for "b"
    }
    {
        DurableBatch batch(60000);
        EXPECT_TRUE(batch.Written(a));
        EXPECT_FALSE(batch.Flush());
    }
    platform::hostfiles_testing::FailFlushes(false);
    DurableBatch batch(0);
    EXPECT_TRUE(batch.Written(a));
    EXPECT_TRUE(batch.Written(b));
    EXPECT_TRUE(batch.Flush());
}

}  // namespace
