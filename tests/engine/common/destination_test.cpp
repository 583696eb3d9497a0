// Where recovered files are written: bin folders mapped back, safe components, recreated
// folders, and names that never collide.
#include "engine/common/Destination.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.h"
#include "platform/fileio.h"
#include "platform/hostfiles.h"
#include "platform/wstring.h"

namespace {

using namespace Destination;

std::u16string Temp(const std::string& name) { return Utf8ToUtf16(testsupport::TempDir() + "/" + name); }

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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
    EXPECT_EQ(SafeComponent(u".."), u"_..");
    EXPECT_EQ(SafeComponent(u"."), u"_.");
    EXPECT_EQ(SafeComponent(u""), u"_");
    EXPECT_EQ(SafeComponent(u"a/b"), u"a_b");
    EXPECT_EQ(SafeComponent(std::u16string(u"n\0l", 3)), u"n_l");
    EXPECT_EQ(SafeComponent(u"été.txt"), u"été.txt");

    // A hostile folder path stays inside the destination.
    const std::u16string destination = Temp("hostile");
    ASSERT_TRUE(CreateFolderPath(destination));
    std::u16string folder;
    ASSERT_TRUE(BuildDestinationFolder(destination, u"\\..\\..\\etc\\", folder));
    EXPECT_EQ(folder, destination + u"/_../_../etc");
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string path;
    ASSERT_EQ(CreateUniqueOutputFile(file, destination, u"../../escape", true, u"\\..\\", path), STATUS_CREATED);
    CloseHandle(file);
    EXPECT_EQ(path, destination + u"/_../.._.._escape");
}

TEST(Destination, SecondCopiesGetSuffixesAndFoldersAreRecreated) {
    std::u16string destination;
    ASSERT_TRUE(PrepareDestination(Temp("out/deeper/") , destination));  // made, trailing "/" dropped
    EXPECT_EQ(destination, Temp("out/deeper"));
    std::u16string paths[3];
    for (auto& path : paths) {
        HANDLE file = INVALID_HANDLE_VALUE;
        ASSERT_EQ(CreateUniqueOutputFile(file, destination, u"report.txt", false, u"\\Docs\\", path), STATUS_CREATED);
        CloseHandle(file);
    }
    EXPECT_EQ(paths[0], destination + u"/report.txt");
    EXPECT_EQ(paths[1], destination + u"/report.txt;0");
    EXPECT_EQ(paths[2], destination + u"/report.txt;1");

    std::u16string path;
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(CreateUniqueOutputFile(file, destination, u"notes.txt", true, u"\\Docs\\Old\\", path), STATUS_CREATED);
    CloseHandle(file);
    EXPECT_EQ(path, destination + u"/Docs/Old/notes.txt");
    ASSERT_EQ(CreateUniqueOutputFile(file, destination, u"lost.txt", true, u"\\RecoveryBin\\InProgress\\x\\", path), STATUS_CREATED);
    CloseHandle(file);
    EXPECT_EQ(path, destination + u"/Unknown/x/lost.txt");
    EXPECT_TRUE(Exists(destination + u"/Unknown/x"));
}

TEST(Destination, AFolderThatCannotBeMadeIsReported) {
    const std::u16string blocker = Temp("a-file");
    HANDLE file = INVALID_HANDLE_VALUE;
    std::u16string path;
    ASSERT_EQ(CreateUniqueOutputFile(file, Utf8ToUtf16(testsupport::TempDir()), u"a-file", false, u"", path), STATUS_CREATED);
    CloseHandle(file);
    std::u16string folder;
    EXPECT_FALSE(PrepareDestination(blocker + u"/below", folder));  // under a file
    EXPECT_FALSE(PrepareDestination(u"", folder));
    EXPECT_EQ(CreateUniqueOutputFile(file, blocker + u"/below", u"x.txt", false, u"", path), STATUS_NOT_CREATED);
    EXPECT_TRUE(path.empty());
}

}  // namespace
