// The destination side: host files and folders.
#include "platform/host/hostfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include "fixtures.h"
#include "platform/sources/fileio.h"
#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace {

// Builds a path under the test's temp folder and converts it to UTF-16, the form the wide calls
// take.
std::u16string Here(const std::string& name) { return Utf8ToUtf16(testsupport::TempDir() + "/" + name); }

// CREATE_NEW by default, so the create fails rather than replacing an existing file.
HANDLE Create(const std::u16string& path, DWORD disposition = CREATE_NEW) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
}

TEST(HostFiles, CreateNewWriteAndCloseDurably) {
    // The file is read back and checked by its UTF-8 name, so the accented name checks that the
    // UTF-16 path reaches the host file system intact.
    const auto path = Here("out-été.bin");
    HANDLE f = Create(path);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::string data(100000, 'x');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    // The fields run year, month, day of week, day, hour, minute, second and milliseconds; the day
    // of week is left 0.
    SYSTEMTIME st{2019, 5, 0, 17, 8, 30, 12, 0};
    FILETIME when{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
    // Only the last-write time is set; the creation and access times are passed as null.
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &when));
    EXPECT_TRUE(CloseHandle(f));
    std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), data);
    struct stat info {};
    ASSERT_EQ(stat(Utf16ToUtf8(path).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1558081812);  // 2019-05-17 08:30:12 UTC
    // umask both sets and returns the mask, so reading it means setting 0 and then putting the old
    // value back; with a mask of 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);  // made with the user's umask

    // CREATE_NEW never replaces a file.
    SetLastError(0);
    EXPECT_EQ(Create(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // Missing parent folders are not made, so the create fails with ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(Create(Here("no/such/folder/file")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(HostFiles, AFullDiskIsReported) {
    HANDLE f = Create(Here("full.bin"));
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // Writes are made to stop after 1000 bytes, so a 5000-byte write fails as a full disk yet
    // reports the 1000 bytes it wrote. Passing -1 afterwards turns the limit off again so later
    // tests write normally.
    platform::hostfiles_testing::FailWritesAfter(1000);
    const std::string data(5000, 'y');
    DWORD written = 0;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(f, data.data(), 5000, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 1000u);
    platform::hostfiles_testing::FailWritesAfter(-1);
    CloseHandle(f);
}

TEST(HostFiles, FoldersAttributesAndFinding) {
    const auto folder = Here("Recovered");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesW((folder + u"/missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // "report.txt;0" is a separate file whose name only starts like report.txt, so the exact
    // search below must not return it while report* must.
    for (const char16_t* name : {u"/report.txt", u"/report.txt;0", u"/notes.txt"}) CloseHandle(Create(folder + name));
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + u"/report.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"report.txt");
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    find = FindFirstFileW((folder + u"/report*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Starts at 1 for the entry that FindFirstFileW already returned.
    int found = 1;
    while (FindNextFileW(find, &data)) ++found;
    EXPECT_EQ(found, 2);
    FindClose(find);
    EXPECT_EQ(FindFirstFileW((folder + u"/absent.txt").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HostFiles, FreeSpaceOfTheFileSystemThatHoldsThePath) {
    ULARGE_INTEGER free{}, total{}, totalFree{};
    // An empty name gives the temp folder itself with a trailing slash, a path that exists.
    ASSERT_TRUE(GetDiskFreeSpaceExW(Here("").c_str(), &free, &total, &totalFree));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free.QuadPart, totalFree.QuadPart);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"/no/such/place", &free, &total, &totalFree));
}

// The kernel's device tree as /sys lays it out: /sys/dev/block/MAJ:MIN links to the device's
// folder, a partition's folder sits in its disk's and holds a "partition" file.
TEST(HostFiles, APartitionBelongsToItsWholeDisk) {
    namespace fs = std::filesystem;
    // Builds a fake /sys tree in the temp folder: sda2 sits inside sda's folder and has a
    // partition file, loop0 has none, and 9:9 has no link at all.
    const fs::path sys = testsupport::TempDir() + "/sys";
    fs::create_directories(sys / "dev/block");
    fs::create_directories(sys / "devices/sda/sda2");
    fs::create_directories(sys / "devices/loop0");
    std::ofstream(sys / "devices/sda/dev") << "8:0\n";
    std::ofstream(sys / "devices/sda/sda2/partition") << "2\n";
    fs::create_directory_symlink(sys / "devices/sda", sys / "dev/block/8:0");
    fs::create_directory_symlink(sys / "devices/sda/sda2", sys / "dev/block/8:2");
    fs::create_directory_symlink(sys / "devices/loop0", sys / "dev/block/7:0");
    // 8:2 resolves to the sda2 folder, whose parent's dev file reads 8:0; a whole disk, or a
    // device with no link, maps to itself.
    EXPECT_EQ(platform::WholeDiskOf(makedev(8, 2), sys), makedev(8, 0));
    EXPECT_EQ(platform::WholeDiskOf(makedev(8, 0), sys), makedev(8, 0));
    EXPECT_EQ(platform::WholeDiskOf(makedev(7, 0), sys), makedev(7, 0));
    EXPECT_EQ(platform::WholeDiskOf(makedev(9, 9), sys), makedev(9, 9));  // unknown: itself
}

TEST(HostFiles, ImageSourcesNeverBlockADestination) {
    testsupport::AttachedFixture x(u'X', testsupport::FixtureImage("fat16"));  // an image in the same temp folder
    // The attached fat16 image lies in the temp folder, yet a destination under that folder is not
    // reported as being on a source disk.
    EXPECT_FALSE(platform::OnAttachedSourceDisk(Utf8ToUtf16(testsupport::TempDir() + "/not/made/yet")));
}

TEST(HostFiles, SecurityDescriptorsAreKeptWhereTheHostCan) {
    // Self-relative: header, owner S-1-5-32-544 at 20, no group, no lists.
    std::vector<BYTE> sd = {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    // The owner SID has two sub-authorities and takes 16 bytes from offset 20, so the whole
    // descriptor is 36 bytes; a limit of 30 cuts the SID, and the length comes back 0.
    EXPECT_EQ(SecurityDescriptorLength(sd.data(), static_cast<DWORD>(sd.size())), sd.size());
    EXPECT_EQ(SecurityDescriptorLength(sd.data(), 30), 0u);  // the owner runs past the limit
    const auto path = Here("secured.txt");
    CloseHandle(Create(path));
    SetLastError(0);
    // Where the host keeps user extended attributes, the descriptor is stored whole under
    // user.kestrex.security and read back byte for byte.
    if (SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, sd.data())) {
        BYTE stored[64] = {};
        EXPECT_EQ(getxattr(Utf16ToUtf8(path).c_str(), "user.kestrex.security", stored, sizeof stored), static_cast<ssize_t>(sd.size()));
        EXPECT_EQ(std::memcmp(stored, sd.data(), sd.size()), 0);
    } else {
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);  // a host file system without user attributes
    }
    // Byte 3 is the high byte of the control word, where 0x80 is the self-relative flag; clearing
    // it makes the call refuse the descriptor.
    sd[3] = 0;  // not self-relative
    EXPECT_FALSE(SetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, sd.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
