// The volume table and the volume functions, on the real fixture images.
#include "platform/sources/volumes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/fs/fat_format.h"
#include "platform/sources/volume_source.h"
#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

// Fills a 50-slot buffer, enough for the 49-character GUID path plus its terminator. A failed
// EXPECT here does not stop the caller, which then gets an empty string.
std::u16string GuidOf(LPCWSTR root) {
    WCHAR name[50] = {};
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root, name, 50));
    return name;
}


TEST(VolumeTable, AttachesNamesAndTypesAVolume) {
    // x keeps the image attached at X for this scope; the tests that reattach X case after case
    // rely on it being detached again.
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    const std::u16string guid = GuidOf(u"X:\\");
    ASSERT_EQ(guid.size(), 49u);  // \\?\Volume{8-4-4-4-12}\ and nothing more
    // The length of 49 comes from 11 characters of prefix, 36 of GUID and 2 of closing.
    EXPECT_EQ(guid.substr(0, 11), u"\\\\?\\Volume{");
    EXPECT_EQ(guid.substr(47), u"}\\");
    // Recomputing from the source path and offset 0 gives the same GUID, so the name follows from
    // those two values and not from the attach itself.
    EXPECT_EQ(guid, platform::VolumeGuidPath(platform::ListVolumes().at(0).sourcePath, 0));  // stable: path and offset
    EXPECT_EQ(GuidOf(guid.c_str()), guid);                                                   // a GUID root names itself

    // The drive type is the same whether the root is given by letter or by GUID path. An
    // unattached letter gives DRIVE_NO_ROOT_DIR, and OverrideDriveType changes what X reports.
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(guid.c_str()), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
    platform::volumes_testing::OverrideDriveType(u'X', DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeW(u"X:\\"), DRIVE_REMOTE);

    // Only one volume is attached, so the first find returns it and the next reports
    // ERROR_NO_MORE_FILES.
    WCHAR name[64];
    HANDLE find = FindFirstVolumeW(name, 64);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(name), guid);
    SetLastError(0);
    EXPECT_FALSE(FindNextVolumeW(find, name, 64));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindVolumeClose(find));

    SetLastError(0);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"Q:\\", name, 64));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // 20 slots cannot hold the 49 characters plus terminator, so the call fails with
    // ERROR_FILENAME_EXCED_RANGE, not a truncated name.
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"X:\\", name, 20));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(VolumeTable, BadAttachmentsSayWhyAndAttachNothing) {
    struct Case {
        WCHAR letter;
        std::string path;
        int partition;
        const char* expectInError;
    };
    // D is attached first, which is what makes the "already taken" and "attached already" cases
    // fail. Partition 1 of a plain FAT16 image fails because it has no table, and a TempDir folder
    // is not an image.
    AttachedFixture d(u'D', FixtureImage("fat16"));
    const Case cases[] = {
        {u'E', "/nonexistent/image.img", 0, "No such file"},
        {u'E', FixtureImage("fat16"), 1, "no partition table"},
        {u'E', FixtureImage("disk-mbr"), 3, "no partition 3"},
        {u'D', FixtureImage("ntfs"), 0, "already taken"},
        {u'E', FixtureImage("fat16"), 0, "attached already"},
        {u'1', FixtureImage("ntfs"), 0, "A to Z"},
        {u'E', testsupport::TempDir(), 0, "not an image file"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(platform::AttachVolume(c.letter, c.path, c.partition, &error)) << c.path;
        EXPECT_NE(error.find(c.expectInError), std::string::npos) << error;
    }
    // Only D is listed afterwards, so no failed case left a volume attached.
    EXPECT_EQ(platform::ListVolumes().size(), 1u);

    // Each malformed letter-equals-path argument must be refused with a non-empty error.
    for (const char* argument : {"E", "E=", "EE=/x", "E=/x@0", "E=/x@two"}) {
        std::string error;
        EXPECT_FALSE(platform::AttachVolumeArgument(argument, &error)) << argument;
        EXPECT_FALSE(error.empty());
    }
    // The variable attaches all its volumes or none.
    const std::string good = "F=" + FixtureImage("ntfs");
    // The second entry names a missing file, so the whole variable fails. F is not attached
    // either, even though it is valid, and the count stays at 1.
    setenv("KESTREX_VOLUMES", (good + ";G=/nonexistent.img").c_str(), 1);
    std::string error;
    EXPECT_FALSE(platform::AttachFromEnvironment(&error));
    EXPECT_NE(error.find("KESTREX_VOLUMES"), std::string::npos);
    EXPECT_EQ(platform::ListVolumes().size(), 1u);
    // With G taken as partition 2 of the GPT image, both entries attach: D plus F plus G makes 3.
    // setenv's final 1 overwrites the earlier value.
    setenv("KESTREX_VOLUMES", (good + ";G=" + FixtureImage("disk-gpt") + "@2").c_str(), 1);
    EXPECT_TRUE(platform::AttachFromEnvironment(&error)) << error;
    EXPECT_EQ(platform::ListVolumes().size(), 3u);
    // F and G are detached here; D goes with its fixture, which leaves the table empty for later
    // tests.
    unsetenv("KESTREX_VOLUMES");
    platform::DetachVolume(u'F');
    platform::DetachVolume(u'G');
}

// A FIFO, a socket, a character device or a folder named as a volume is refused at once, without
// being opened: opening a FIFO would wait for a writer that never comes. The alarm turns such a
// wait into a failed test instead of a test run that never ends.
TEST(VolumeTable, OnlyImageFilesAndBlockDevicesAreSourcesAndNoneIsWaitedFor) {
    const std::string folder = testsupport::FreshFolder("not-sources");
    std::filesystem::create_directories(folder);
    const std::string fifo = folder + "/fifo", socketPath = folder + "/socket";
    // mkfifo and a bound UNIX socket create the special files on disk; /dev/null stands in for a
    // character device.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so the path plus its terminator must fit, hence the strict
    // less-than and the copy of size()+1 bytes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    struct Case {
        std::string path;
        int partition;
        const char* says;
    };
    const Case cases[] = {
        {fifo, 0, "named pipe"},
        {fifo, 1, "named pipe"},  // a partition of it: the source is looked at first
        {socketPath, 0, "socket"},
        {"/dev/null", 0, "character device"},
        {folder, 0, "folder"},
    };
    // SIGALRM's default action ends the process after 30 s; alarm(0) cancels it once every case
    // has returned.
    alarm(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_FALSE(platform::AttachVolume(u'E', c.path, c.partition, &error));
        // Each error carries the shared phrase plus the kind of file found.
        EXPECT_NE(error.find("not an image file or a block device"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Each refusal must come back within 5 s, well before the alarm.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // AttachImage returns how many volumes it attached, 0 here, and names the same kind of
        // file in its error.
        EXPECT_EQ(platform::AttachImage(c.path, &error), 0);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    alarm(0);
    close(listener);
    EXPECT_TRUE(platform::ListVolumes().empty());
}

// Offsets are start sectors times 512; for example 2048 × 512 is 1048576 bytes. On MBR the logical
// partition is numbered 5, after the four primary slots, and on GPT the partitions are numbered 1
// and 2.
TEST(VolumeTable, EveryPartitionOfADiskImageGetsTheNextLetters) {
    struct Case {
        const char* image;
        int numbers[2];
        std::uint64_t offsets[2];
    };
    const Case cases[] = {
        {"disk-mbr", {1, 5}, {2048 * 512ULL, 22528 * 512ULL}},  // the FAT32 volume is a logical partition
        {"disk-gpt", {1, 2}, {2048 * 512ULL, 20480 * 512ULL}},
    };
    for (const auto& c : cases) {
        std::string error;
        // A partitioned image attaches every partition on the next free letters, D then E, and
        // returns the count.
        ASSERT_EQ(platform::AttachImage(FixtureImage(c.image), &error), 2) << error;
        const auto volumes = platform::ListVolumes();
        ASSERT_EQ(volumes.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(volumes[i].letter, u'D' + i);
            EXPECT_EQ(volumes[i].partition, c.numbers[i]) << c.image;
            EXPECT_EQ(volumes[i].offset, c.offsets[i]) << c.image;
        }
        // The two partitions share a source path but start at different offsets, so their GUID
        // paths differ.
        EXPECT_NE(volumes[0].guidPath, volumes[1].guidPath);
        WCHAR fs[16];
        ASSERT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
        EXPECT_EQ(std::u16string(fs), u"NTFS");
        ASSERT_TRUE(GetVolumeInformationW(u"E:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
        EXPECT_EQ(std::u16string(fs), u"FAT32");
        // Opened again, it attaches nothing and says why: not that it holds no volume.
        EXPECT_EQ(platform::AttachImage(FixtureImage(c.image), &error), 0);
        EXPECT_NE(error.find("attached already"), std::string::npos) << error;
        EXPECT_EQ(platform::ListVolumes().size(), 2u);
        // Everything is detached before the next image, because it needs D and E again.
        platform::DetachAllVolumes();
    }
}

// A FAT volume's label is its root folder's label entry, read only as far as that entry: one
// found before the root's chain goes wrong still counts, and without one the boot sector's copy
// is shown.
TEST(VolumeInformation, AFatLabelComesFromTheRootFolderAsFarAsItIsRead) {
    const std::string image = FixtureImage("fat32");
    const auto boot = testsupport::ReadBytes(image, 0, 512);
    // These are FAT32 boot sector fields: bytes per sector at 11, reserved sectors at 14 and the
    // root cluster at 44. The table starts at reserved × bytesPerSector, with 4 bytes per entry.
    const std::uint64_t bytesPerSector = LoadLE<WORD>(boot.data() + 11);
    const std::uint64_t reserved = LoadLE<WORD>(boot.data() + 14);
    const std::uint32_t rootCluster = LoadLE<DWORD>(boot.data() + 44);
    // The root's label entry: the label's name with the volume-label attribute, on an entry's start.
    std::ifstream in(image, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The label is padded to 11 characters. The boot sector's own copy is excluded by offset >
    // 512, only matches on 32-byte entry starts with attribute 0x08 are kept, and the last such
    // match wins.
    const std::string name = "KESTREXF32 ";
    std::uint64_t entry = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), name.begin(), name.end())) {
        const auto offset = static_cast<std::uint64_t>(at - bytes.begin());
        if (offset % 32 == 0 && offset > 512 && bytes[offset + 11] == 0x08) entry = offset;
    }
    ASSERT_NE(entry, 0u);
    const testsupport::Patch renamed{entry, {'R', 'O', 'O', 'T', 'L', 'A', 'B', 'E', 'L', ' ', ' '}};
    // 0xE5 as an entry's first byte marks it deleted, so the root has no label entry left.
    const testsupport::Patch deleted{entry, {0xE5}};
    std::vector<BYTE> self(4);
    StoreLE<DWORD>(self.data(), rootCluster);
    const testsupport::Patch loop{reserved * bytesPerSector + rootCluster * 4ULL, self};  // the root's cluster follows itself
    const struct {
        const char* what;
        std::vector<testsupport::Patch> patches;
        const char16_t* label;
    } cases[] = {
        {"the root's entry over the boot sector's copy", {renamed}, u"ROOTLABEL"},
        {"found before the root's chain loops", {renamed, loop}, u"ROOTLABEL"},
        {"no root entry: the boot sector's copy", {deleted}, u"KESTREXF32"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The copies are named with n so that no two cases share a file.
        AttachedFixture x(u'X', testsupport::PatchedCopy("fat32", c.patches, "label-" + std::to_string(n++)));
        WCHAR label[100], fs[16];
        ASSERT_TRUE(GetVolumeInformationW(u"X:\\", label, 100, nullptr, nullptr, nullptr, fs, 16));
        EXPECT_EQ(std::u16string(label), c.label);
    }
}

// Each file system's facts come from its own formatting tool's output, with different keys and
// units. Every volume must also report itself read-only.
TEST(VolumeInformation, NamesLabelsAndGeometryAgreeWithTheFormattingTools) {
    struct Case {
        const char* image;
        const char16_t* fsName;
        const char16_t* label;
    };
    const Case cases[] = {
        {"ntfs", u"NTFS", u"KestrexNTFS"},
        {"fat16", u"FAT", u"KESTREXF16"},
        {"fat32", u"FAT32", u"KESTREXF32"},
        {"fat12", u"FAT", u"KESTREXF12"},
        {"exfat", u"exFAT", u"KESTREXEX"},
    };
    for (const auto& c : cases) {
        AttachedFixture x(u'X', FixtureImage(c.image));
        WCHAR label[100], fs[16];
        DWORD serial = 0, flags = 0;
        ASSERT_TRUE(GetVolumeInformationW(u"X:\\", label, 100, &serial, nullptr, &flags, fs, 16)) << c.image;
        EXPECT_EQ(std::u16string(fs), c.fsName);
        EXPECT_EQ(std::u16string(label), c.label);
        EXPECT_NE(flags & FILE_READ_ONLY_VOLUME, 0u);

        DWORD spc = 0, bps = 0, free = 0, total = 0;
        ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
        const auto facts = testsupport::ReadFacts(c.image);
        // NTFS facts are in bytes, exFAT gives log2 values (Sector_Size_Bits of 9 means 512), and
        // the FAT tools give sector size and sectors per cluster. The exFAT serial is read as hex.
        if (std::string(c.image) == "ntfs") {
            EXPECT_EQ(bps, std::stoul(facts.at("bytes_per_sector")));
            EXPECT_EQ(spc * bps, std::stoul(facts.at("bytes_per_cluster")));
            EXPECT_EQ(total, std::stoul(facts.at("Volume_Size_in_Clusters")));
            // Widened to 64 bits, because free × spc × bps can exceed a DWORD.
            EXPECT_EQ(std::uint64_t{free} * spc * bps, std::stoull(facts.at("bytes_of_free_space")));
        } else if (std::string(c.image) == "exfat") {
            EXPECT_EQ(bps, 1u << std::stoul(facts.at("Sector_Size_Bits")));
            EXPECT_EQ(spc, 1u << std::stoul(facts.at("Sector_per_Cluster_bits")));
            EXPECT_EQ(total, std::stoul(facts.at("Cluster_Count")));
            EXPECT_EQ(free, std::stoul(facts.at("Free_Clusters")));
            EXPECT_EQ(serial, std::stoul(facts.at("Volume_Serial"), nullptr, 16));
        } else {
            EXPECT_EQ(bps, std::stoul(facts.at("sector_size")));  // "512_bytes" reads as 512
            EXPECT_EQ(spc, std::stoul(facts.at("cluster_size")));
            EXPECT_EQ(std::uint64_t{free} * spc * bps, std::stoull(facts.at("bytes_free")));
        }
    }
}

// Free clusters are counted from the table whatever its entries look like around them: a free
// FAT32 entry whose reserved top bits are set, and a cluster in use alone among free ones.
TEST(VolumeInformation, FreeClustersCountEveryFreeEntry) {
    const std::string image = FixtureImage("fat32");
    const auto boot = testsupport::ReadBytes(image, 0, 512);
    // fatOffset and clusterCount from the parsed boot sector locate the entries patched below.
    const auto layout = fat::ParseBootSector(boot.data(), nullptr);
    ASSERT_TRUE(layout.has_value());
    const auto freeOf = [](const std::string& path) {
        AttachedFixture x(u'X', path);
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        EXPECT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
        return free;
    };
    const DWORD before = freeOf(image);
    // A free cluster near the end, inside a run of free ones, and one at an odd place in a block.
    const std::uint64_t cluster = layout->clusterCount - 7;
    const auto entryAt = [&](std::uint64_t c) { return layout->fatOffset + c * 4; };
    ASSERT_EQ(testsupport::ReadBytes(image, entryAt(cluster), 8), std::vector<BYTE>(8, 0));
    // A FAT32 entry uses 28 bits, and the top four are reserved. Free with 0xF0 on top still
    // counts as free. 0x0FFFFFFF, an end of chain, takes one away. The neighbour holding 5 under
    // set top bits is in use. Each case patches the original on its own.
    const struct {
        const char* what;
        std::vector<testsupport::Patch> patches;
        DWORD free;
    } cases[] = {
        {"reserved bits of a free entry set", {{entryAt(cluster), {0, 0, 0, 0xF0}}}, before},
        {"one cluster in use among free ones", {{entryAt(cluster), {0xFF, 0xFF, 0xFF, 0x0F}}}, before - 1},
        {"the next one in use with its reserved bits set", {{entryAt(cluster + 1), {0x05, 0, 0, 0xF0}}}, before - 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // freeOf attaches each copy at X in its own scope and returns the free-cluster count.
        EXPECT_EQ(freeOf(testsupport::PatchedCopy("fat32", c.patches, "free-count" + std::to_string(n++))), c.free) << c.what;
    }
}

TEST(VolumeInformation, RootPathRulesAndUnknownFileSystems) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    WCHAR fs[16];
    SetLastError(0);
    EXPECT_FALSE(GetVolumeInformationW(u"X:", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_TRUE(GetVolumeInformationW(u"\\\\.\\X:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // 4 slots cannot hold "NTFS" plus its terminator, so the result is ERROR_BAD_LENGTH.
    EXPECT_FALSE(GetVolumeInformationW(u"X:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 4));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);

    // A boot sector that announces exFAT is named so; one with no file system is not recognised.
    const std::vector<BYTE> exfat = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    AttachedFixture e(u'E', testsupport::PatchedCopy("fat16", {{3, exfat}}, "exfat"));
    ASSERT_TRUE(GetVolumeInformationW(u"E:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    EXPECT_EQ(std::u16string(fs), u"exFAT");
    // With the whole first sector zeroed, the volume is not recognised.
    AttachedFixture z(u'Z', testsupport::PatchedCopy("fat16", {{0, std::vector<BYTE>(512, 0)}}, "blank"));
    EXPECT_FALSE(GetVolumeInformationW(u"Z:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
}

TEST(VolumeInformation, InconsistentOrTruncatedVolumesAreRefused) {
    // Both helpers write their values little-endian.
    auto u16 = [](WORD v) { return std::vector<BYTE>{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)}; };
    auto u64 = [](std::uint64_t v) {
        std::vector<BYTE> b(8);
        for (int i = 0; i < 8; ++i) b[i] = static_cast<BYTE>(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* image;
        const char* what;
        std::vector<testsupport::Patch> patches;
    };
    // Record 0 of the MFT sits at cluster 4 of 4096-byte clusters.
    constexpr std::uint64_t mft0 = 4 * 4096;
    // The NTFS cases are these. Bytes per sector at 0x0B become 768, which is not a power of two.
    // Sectors per cluster at 0x0D become 0. The MFT cluster at 0x30 is moved far past the end. The
    // record size byte at 0x40 becomes 0xE2, that is -30, meaning 2^30 bytes.
    const Case cases[] = {
        {"ntfs", "sector size not a power of two", {{0x0B, u16(0x0300)}}},
        {"ntfs", "no sectors per cluster", {{0x0D, {0}}}},
        {"ntfs", "MFT past the end", {{0x30, u64(1ULL << 30)}}},
        {"ntfs", "record size of 2^30", {{0x40, {0xE2}}}},
        {"ntfs", "MFT record 0 overwritten", {{4 * 4096, std::vector<BYTE>(1024, 0x41)}}},
        // Record 0 (at cluster 4) maps its data, and its bitmap, on with 2^23 clusters that hold
        // nothing: 32 GiB of records on a 24 MiB volume.
        {"ntfs",
         "MFT larger than the volume",
         {{mft0 + 0x128, u64((0x23 + 0x7FFFFFULL) * 4096)},
          {mft0 + 0x130, u64((0x23 + 0x7FFFFFULL) * 4096)},
          {mft0 + 0x138, u64((0x23 + 0x7FFFFFULL) * 4096)},
          {mft0 + 0x143, {0x03, 0xFF, 0xFF, 0x7F, 0x00}},
          {mft0 + 0x170, u64(0x800000ULL * 4096)},
          {mft0 + 0x178, u64(0x800000ULL * 4096)},
          {mft0 + 0x180, u64(0x800000ULL * 4096)},
          {mft0 + 0x18B, {0x03, 0xFF, 0xFF, 0x7F, 0x00}}}},
        {"fat16", "no table size", {{0x16, u16(0)}}},
        {"fat16", "no reserved sectors", {{0x0E, u16(0)}}},
        {"fat32", "root cluster past the table", {{0x2C, {0xFF, 0xFF, 0xFF, 0x0F}}}},
        {"fat32", "table too small for the clusters", {{0x24, {1, 0, 0, 0}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        AttachedFixture x(u'X', testsupport::PatchedCopy(c.image, c.patches, "bad" + std::to_string(n++)));
        WCHAR fs[16];
        SetLastError(0);
        // Every case must fail with ERROR_UNRECOGNIZED_VOLUME, and the free-space query must fail
        // as well.
        EXPECT_FALSE(GetVolumeInformationW(u"X:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME) << c.what;
        DWORD spc, bps, free, total;
        EXPECT_FALSE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total)) << c.what;
    }
}

TEST(VolumeInformation, ExFatIsReadFromTheBackupBootRegionWhenTheMainOneFails) {
    const auto facts = testsupport::ReadFacts("exfat");
    // The main boot region takes 12 sectors, so the backup one starts at 12 × 512.
    const std::uint64_t backup = 12 * 512;  // the fixture's sectors are 512 bytes
    // The root's entries start at the heap offset in bytes plus (root cluster − 2) clusters,
    // because the heap begins at cluster 2.
    const std::uint64_t rootEntries = (std::stoull(facts.at("Cluster_Heap_Offset")) << std::stoul(facts.at("Sector_Size_Bits"))) +
                                      (std::stoull(facts.at("Root_Cluster")) - 2) * (512u << std::stoul(facts.at("Sector_per_Cluster_bits")));
    const std::vector<BYTE> badRoot = {0xFF, 0xFF, 0xFF, 0x7F};
    struct Case {
        const char* what;
        std::vector<testsupport::Patch> patches;
        bool served;
    };
    // 0x200 + 7 lies in the second sector, which the checksum covers, and 0x60 holds the root's
    // first cluster. In these cases the backup region is used, and the expected totals must still
    // match the facts.
    const Case cases[] = {
        // A changed byte the checksum covers, and a root cluster out of range, in the main region.
        {"main region's checksum fails", {{0x200 + 7, {0x99}}}, true},
        {"main region's root cluster out of range", {{0x60, badRoot}}, true},
        {"main boot sector wiped", {{0, std::vector<BYTE>(512, 0)}}, false},
        {"both regions' root clusters out of range", {{0x60, badRoot}, {backup + 0x60, badRoot}}, false},
        // The root folder's second entry is the allocation bitmap's: without it, or with its
        // cluster out of range, no cluster can be said to be free.
        {"no allocation bitmap entry", {{rootEntries + 32, {0x01}}}, false},
        {"allocation bitmap out of range", {{rootEntries + 32 + 20, badRoot}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AttachedFixture x(u'X', testsupport::PatchedCopy("exfat", c.patches, "exbad" + std::to_string(n++)));
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        // Compares whether the call succeeded with whether the case should be served.
        ASSERT_EQ(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total) != FALSE, c.served);
        if (c.served) {
            EXPECT_EQ(total, std::stoul(facts.at("Cluster_Count")));
            EXPECT_EQ(free, std::stoul(facts.at("Free_Clusters")));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
        }
    }
}

// An exFAT image cut short is attached at the length its boot sector gives; the service serves it
// while what it reads (boot regions, table, root folder, bitmap) is there, and refuses it when not.
TEST(VolumeInformation, ExFatCutShortKeepsItsDeclaredLength) {
    const auto facts = testsupport::ReadFacts("exfat");
    // Both lengths are counts of sectors shifted by Sector_Size_Bits into bytes.
    const std::uint64_t length = std::stoull(facts.at("Volume_Length")) << std::stoul(facts.at("Sector_Size_Bits"));
    const std::uint64_t heap = std::stoull(facts.at("Cluster_Heap_Offset")) << std::stoul(facts.at("Sector_Size_Bits"));
    const struct {
        const char* what;
        std::uint64_t cut;
        bool served;
    } cases[] = {
        {"in the cluster heap", heap + length / 2 - heap / 2, true},
        {"after the boot region", 512 * 12, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = testsupport::TempDir() + "/excut" + std::to_string(n++) + ".img";
        {
            const auto head = testsupport::ReadBytes(FixtureImage("exfat"), 0, static_cast<std::size_t>(c.cut));
            std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        }
        AttachedFixture x(u'X', copy);
        const auto volumes = platform::ListVolumes();
        ASSERT_EQ(volumes.size(), 1u);
        // length is what the boot sector declares, and present is the number of bytes actually in
        // the file.
        EXPECT_EQ(volumes[0].length, length);
        EXPECT_EQ(volumes[0].present, c.cut);
        WCHAR fs[16];
        // Naming the file system needs only the boot sector, so it succeeds in both cases. Free
        // space also needs the table, the root and the bitmap.
        ASSERT_TRUE(GetVolumeInformationW(u"X:\\", nullptr, 0, nullptr, nullptr, nullptr, fs, 16));
        EXPECT_EQ(std::u16string(fs), u"exFAT");
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        EXPECT_EQ(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total) != FALSE, c.served);
        if (c.served) {
            EXPECT_EQ(free, std::stoul(facts.at("Free_Clusters")));
        }
    }
}

TEST(PartitionTables, DamagedTablesAreRefusedWithTheirReason) {
    struct Case {
        const char* image;
        const char* what;
        std::vector<testsupport::Patch> patches;
        const char* expect;
    };
    // An MBR entry starts at 446 and is 16 bytes long, with its sector count at offset 12. The
    // looping case makes the second entry of the EBR at sector 20480 an extended link, type 0x05
    // at +4, starting at relative sector 0, at +8, and one sector long, at +12.
    const Case cases[] = {
        // The first partition's sector count made larger than the disk.
        {"disk-mbr", "partition past the end", {{446 + 12, {0xFF, 0xFF, 0xFF, 0x00}}}, "outside the disk"},
        // The logical partition's link to the next EBR pointing back at itself.
        {"disk-mbr", "looping chain", {{20480 * 512 + 446 + 16 + 4, {0x05}}, {20480 * 512 + 446 + 16 + 8, {0, 0, 0, 0}}, {20480 * 512 + 446 + 16 + 12, {1, 0, 0, 0}}}, "loops"},
        {"disk-gpt", "header checksum", {{512 + 16, {0, 0, 0, 0}}}, "checksum"},
        {"disk-gpt", "entry checksum", {{1024 + 32, {0x99}}}, "checksum"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string copy = testsupport::PatchedCopy(c.image, c.patches, "pt" + std::to_string(n++));
        std::string error;
        EXPECT_EQ(platform::AttachImage(copy, &error), 0) << c.what;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
        // Asking for partition 1 directly fails too, so the damaged table blocks every way in.
        EXPECT_FALSE(platform::AttachVolume(u'X', copy, 1, &error)) << c.what;
        EXPECT_TRUE(platform::ListVolumes().empty());
    }
}

// The fuzz targets' volumes: bytes in memory served under a name are attached and read as their
// image file is, a shorter size reads as an image cut short, and every read is told to the watcher.
TEST(VolumeTable, AVolumeServedFromMemoryReadsAsItsImageFile) {
    std::vector<BYTE> image;
    {
        std::ifstream in(FixtureImage("fat16"), std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(image.size(), 65536u);
    // The file does not exist on disk; the name is only a key for the served bytes. The callback
    // gets each read's offset and size.
    const std::string name = testsupport::TempDir() + "/held-in-memory.img";  // no such file
    std::uint64_t readBytes = 0, outside = 0;
    platform::volume_source_testing::ServeFromMemory(name, image.data(), image.size(), [&](std::uint64_t at, std::size_t size) {
        readBytes += size;
        // Counts reads that reach past the served bytes; none is expected.
        if (at + size > image.size()) ++outside;
    });
    DWORD held[4] = {}, file[4] = {};
    {
        AttachedFixture y(u'Y', name);
        ASSERT_TRUE(GetDiskFreeSpaceW(u"Y:\\", &held[0], &held[1], &held[2], &held[3]));
    }
    {
        AttachedFixture x(u'X', FixtureImage("fat16"));
        ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &file[0], &file[1], &file[2], &file[3]));
    }
    // All four geometry values must match those of the same image read from its file.
    EXPECT_EQ(std::vector<DWORD>(held, held + 4), std::vector<DWORD>(file, file + 4));
    EXPECT_GT(readBytes, 0u);
    EXPECT_EQ(outside, 0u);

    // Serving only the first 65536 bytes makes a volume cut short. present is 65536, while length
    // still comes from the boot sector. No read callback is given this time.
    platform::volume_source_testing::ServeFromMemory(name, image.data(), 65536);
    {
        AttachedFixture y(u'Y', name);
        const auto volumes = platform::ListVolumes();
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0].present, 65536u);
        EXPECT_EQ(volumes[0].length, image.size());
    }

    // With nothing served under the name, the attach fails and the error names the path.
    platform::volume_source_testing::ServeFromMemory(name, nullptr, 0);
    std::string error;
    EXPECT_FALSE(platform::AttachVolume(u'Y', name, 0, &error));
    EXPECT_NE(error.find(name), std::string::npos);
}

}  // namespace
