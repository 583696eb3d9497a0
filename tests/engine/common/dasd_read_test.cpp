// Raw reads below the file system and the file-system check, on the fixture volumes.
#include "engine/common/DasdRead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/FsSubs.h"
#include "fixtures.h"
#include "platform/sources/fileio.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;
namespace modules = platform::modules_testing;

// Wraps one OpenVolumeDevice call. The outputs start at non-zero values so that Cleared can tell
// that a failing open zeroed them and set the handle back to INVALID_HANDLE_VALUE. The last error
// is set to 0 first, so `error` holds only what this call set. The destructor releases the handle
// only after a successful open: it forgets the volume's registration, then closes the handle.
struct Opened {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD spc = 1, bps = 1;
    ULONGLONG free = 1, total = 1;
    BOOL ok = FALSE;
    DWORD error = 0;
    explicit Opened(LPCWSTR path) {
        SetLastError(0);
        ok = DasdRead::OpenVolumeDevice(path, &handle, &spc, &bps, &free, &total);
        error = GetLastError();
    }
    ~Opened() {
        if (!ok) return;
        DasdRead::ForgetVolume(handle);
        CloseHandle(handle);
    }
    bool Cleared() const { return handle == INVALID_HANDLE_VALUE && spc == 0 && bps == 0 && free == 0 && total == 0; }
};

class DasdReadTest : public ::testing::Test {
protected:
    // The module fakes and the bound query are reset before and after each test, so every test
    // starts unbound. Without this, the load count checked in the first test would depend on which
    // tests ran earlier.
    void SetUp() override {
        modules::Reset();
        DasdRead::testing::ForgetBinding();
    }
    void TearDown() override {
        DasdRead::testing::ForgetBinding();
        modules::Reset();
    }
};

// The geometry is checked against GetDiskFreeSpaceW for the same volume. The first Opened is
// closed at the end of its block before the second is opened, so the second open has to reuse the
// binding rather than the first handle.
TEST_F(DasdReadTest, OpensTheDeviceWithItsGeometryAndBindsTheQueryOnce) {
    AttachedFixture x(u'X', FixtureImage("fat16"));
    {
        Opened first(u"\\\\.\\X:");
        ASSERT_TRUE(first.ok) << first.error;
        DWORD spc, bps, free, total;
        ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
        EXPECT_EQ(first.spc, spc);
        EXPECT_EQ(first.bps, bps);
        EXPECT_EQ(first.free, free);
        EXPECT_EQ(first.total, total);
    }
    Opened second(u"\\\\.\\X:");
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(modules::LoadCount(u"ntdll"), 1u);  // the second open reuses the bound function
}

TEST_F(DasdReadTest, FailuresClearTheOutputsAndSayWhy) {
    AttachedFixture x(u'X', FixtureImage("fat16"));
    // A failed module load passes the loader's own error through unchanged, and all outputs are
    // cleared.
    modules::FailLoad(u"ntdll.dll", ERROR_ACCESS_DENIED);
    Opened noModule(u"\\\\.\\X:");
    EXPECT_FALSE(noModule.ok);
    EXPECT_EQ(noModule.error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(noModule.Cleared());
    modules::Reset();

    // Here the module loads but the entry point is missing. The open reports ERROR_PROC_NOT_FOUND,
    // and the module reference it took is dropped again.
    modules::FailEntry(u"ntdll", "NtQueryVolumeInformationFile");
    Opened noEntry(u"\\\\.\\X:");
    EXPECT_FALSE(noEntry.ok);
    EXPECT_EQ(noEntry.error, ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(modules::ReferenceCount(u"ntdll"), 0u);  // released again
    modules::Reset();

    // No fixture is attached as Q:, so the device open itself fails with ERROR_FILE_NOT_FOUND.
    Opened noDevice(u"\\\\.\\Q:");
    EXPECT_FALSE(noDevice.ok);
    EXPECT_EQ(noDevice.error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(noDevice.Cleared());
}

// FakeQuery returns whatever g_fakeStatus holds. The loop below sets it before each open, so one
// bound fake serves every case.
NTSTATUS g_fakeStatus = 0;
NTSTATUS FakeQuery(HANDLE, IO_STATUS_BLOCK*, LPVOID, ULONG, ULONG) { return g_fakeStatus; }

TEST_F(DasdReadTest, AFailingQueryMapsItsStatusAndClosesTheHandle) {
    AttachedFixture x(u'X', FixtureImage("fat16"));
    modules::SetEntry(u"ntdll", "NtQueryVolumeInformationFile", reinterpret_cast<FARPROC>(&FakeQuery));
    const struct {
        NTSTATUS status;
        DWORD error;
    } cases[] = {
        {STATUS_INVALID_INFO_CLASS, ERROR_INVALID_PARAMETER}, {STATUS_INFO_LENGTH_MISMATCH, ERROR_BAD_LENGTH},
        {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},       {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {STATUS_UNRECOGNIZED_VOLUME, 0},
    };
    // Each status must map to its Win32 error, close the handle and clear the outputs.
    // STATUS_UNRECOGNIZED_VOLUME is expected to leave the last error at 0.
    for (const auto& c : cases) {
        g_fakeStatus = c.status;
        Opened o(u"\\\\.\\X:");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error) << std::hex << c.status;
        EXPECT_TRUE(o.Cleared());
    }
}

TEST_F(DasdReadTest, ClusterReadsOnFatCountFromTheDataArea) {
    AttachedFixture x(u'X', FixtureImage("fat16"));
    Opened v(u"\\\\.\\X:");
    ASSERT_TRUE(v.ok);
    const auto fat = platform::FindVolume(u"X:")->Fat();
    const ULONGLONG cluster = fat->BytesPerCluster();
    // Registers the FAT data-area offset for this handle. Cluster 0 then means the first cluster
    // after the FAT metadata, not byte 0 of the volume.
    DasdRead::SetVolumeInUse(v.handle, FS_FAT, fat->DataAreaOffset());

    const auto image = FixtureImage("fat16");
    const auto firstCluster = testsupport::ReadBytes(image, fat->DataAreaOffset(), cluster);
    const auto bootSector = testsupport::ReadBytes(image, 0, 512);

    // Aligned: read in place, nothing after the data changes.
    BYTE* aligned = static_cast<BYTE*>(std::aligned_alloc(512, 2 * cluster + 512));
    // 0xCC fills the buffer so that any byte the read writes beyond the cluster shows up. The
    // buffer has room for two clusters plus 512 bytes.
    std::memset(aligned, 0xCC, 2 * cluster + 512);
    ASSERT_TRUE(DasdRead::DasdReadCluster(v.handle, 0, 1, aligned, 512, cluster));
    EXPECT_EQ(std::memcmp(aligned, firstCluster.data(), cluster), 0);
    EXPECT_EQ(aligned[cluster], 0xCC);
    EXPECT_EQ(aligned[cluster + 511], 0xCC);

    // Not aligned: the data lands at the start and the alignment bytes after it read as zero.
    BYTE* shifted = aligned + 8;
    std::memset(aligned, 0xCC, 2 * cluster + 512);
    // The buffer now starts 8 bytes past a 512-byte boundary. The read still leaves the cluster at
    // its start, and exactly 512 bytes after it are zeroed, up to `shifted[cluster + 511]`.
    // `shifted[cluster + 512]` keeps the fill.
    ASSERT_TRUE(DasdRead::DasdReadCluster(v.handle, 0, 1, shifted, 512, cluster));
    EXPECT_EQ(std::memcmp(shifted, firstCluster.data(), cluster), 0);
    for (ULONGLONG i = 0; i < 512; ++i) ASSERT_EQ(shifted[cluster + i], 0) << i;
    EXPECT_EQ(shifted[cluster + 512], 0xCC);

    // Sector-addressed reads through the heap are absolute: unit 0 is the boot sector.
    OrvAlloc::OwnedBlock block(DasdRead::DasdAllocReadCluster(v.handle, 0, 1, 512));
    ASSERT_NE(block.get(), 0u);
    EXPECT_EQ(OrvAlloc::Heap().Size(block.get()), 1024u);
    {
        OrvAlloc::LockedBlock data(block.get());
        EXPECT_EQ(std::memcmp(data.bytes(), bootSector.data(), 512), 0);
        for (int i = 512; i < 1024; ++i) ASSERT_EQ(data.bytes()[i], 0);
    }

    EXPECT_FALSE(DasdRead::DasdReadCluster(v.handle, 0, 0, aligned, 512, cluster));  // nothing to read
    EXPECT_FALSE(DasdRead::DasdReadCluster(v.handle, 0, 1ULL << 32, aligned, 512, 1));  // 4 GiB or more
    EXPECT_FALSE(DasdRead::DasdReadCluster(v.handle, ~0ULL / 2, 1, aligned, 512, cluster));  // overflows
    EXPECT_FALSE(DasdRead::DasdReadCluster(v.handle, 1ULL << 30, 1, aligned, 512, cluster));  // past the end
    EXPECT_EQ(DasdRead::DasdAllocReadCluster(v.handle, 0, 0, 512), 0u);
    EXPECT_EQ(DasdRead::DasdAllocReadCluster(v.handle, 1ULL << 30, 1, 512), 0u);
    std::free(aligned);
}

// A FAT volume and an NTFS volume in use at once: naming the second does not move the first's
// cluster reads, and a handle forgotten reads from its volume's start again.
TEST_F(DasdReadTest, EachVolumeKeepsItsOwnDataArea) {
    // Both fixtures stay attached and both handles stay open at once. This shows that the offset
    // is stored per handle, not once for the whole process.
    AttachedFixture x(u'X', FixtureImage("fat16"));
    AttachedFixture y(u'Y', FixtureImage("ntfs"));
    Opened fatVolume(u"\\\\.\\X:");
    Opened ntfsVolume(u"\\\\.\\Y:");
    ASSERT_TRUE(fatVolume.ok && ntfsVolume.ok);
    const auto fat = platform::FindVolume(u"X:")->Fat();
    const std::size_t cluster = fat->BytesPerCluster();
    DasdRead::SetVolumeInUse(fatVolume.handle, FS_FAT, fat->DataAreaOffset());
    DasdRead::SetVolumeInUse(ntfsVolume.handle, FS_NTFS, 0);
    std::vector<BYTE> buffer(2 * cluster + 4096);
    ASSERT_TRUE(DasdRead::DasdReadCluster(fatVolume.handle, 0, 1, buffer.data(), 512, cluster));
    EXPECT_EQ(std::memcmp(buffer.data(), testsupport::ReadBytes(FixtureImage("fat16"), fat->DataAreaOffset(), cluster).data(), cluster), 0);
    // With offset 0, cluster 4 of 4096 bytes starts at byte 16384 of the NTFS image, where the MFT
    // record begins.
    ASSERT_TRUE(DasdRead::DasdReadCluster(ntfsVolume.handle, 4, 1, buffer.data(), 512, 4096));
    EXPECT_EQ(std::memcmp(buffer.data(), "FILE", 4), 0);  // the MFT, counted from the volume's start
    // After ForgetVolume the handle has no data-area offset, so cluster 0 is read from byte 0 of
    // the FAT image.
    DasdRead::ForgetVolume(fatVolume.handle);
    ASSERT_TRUE(DasdRead::DasdReadCluster(fatVolume.handle, 0, 1, buffer.data(), 512, cluster));
    EXPECT_EQ(std::memcmp(buffer.data(), testsupport::ReadBytes(FixtureImage("fat16"), 0, cluster).data(), cluster), 0);
}

TEST_F(DasdReadTest, ClusterReadsOnNtfsAddNoOffset) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    Opened v(u"\\\\.\\X:");
    ASSERT_TRUE(v.ok);
    // Even with a non-zero offset registered, NTFS cluster 4 is read from byte 4 × 4096 = 16384.
    DasdRead::SetVolumeInUse(v.handle, FS_NTFS, 123456);  // an offset that must not be used on NTFS
    BYTE* buffer = static_cast<BYTE*>(std::aligned_alloc(512, 4096 * 2 + 512));
    ASSERT_TRUE(DasdRead::DasdReadCluster(v.handle, 4, 1, buffer, 512, 4096));  // the MFT's first cluster
    EXPECT_EQ(std::memcmp(buffer, testsupport::ReadBytes(FixtureImage("ntfs"), 4 * 4096, 4096).data(), 4096), 0);
    EXPECT_EQ(std::memcmp(buffer, "FILE", 4), 0);
    std::free(buffer);
}

// A read over failing sectors is split until each one is known: every other byte is read, the
// failing ones are filled and listed, whatever the buffer's alignment; a read past the end of an
// image cut short is listed the same way. A read that succeeds lists nothing.
TEST_F(DasdReadTest, ASalvagingReadLosesOnlyTheSectorsThatFail) {
    const std::string image = FixtureImage("ntfs");
    AttachedFixture x(u'X', image);
    Opened v(u"\\\\.\\X:");
    ASSERT_TRUE(v.ok);
    DasdRead::SetVolumeInUse(v.handle, FS_NTFS, 0);
    const std::uint64_t start = 64 * 4096;  // clusters 64-79: 64 KiB of sectors
    const auto truth = testsupport::ReadBytes(image, start, 65536);
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> failing;  // bytes from `start`
        std::size_t misalign;
    } cases[] = {
        {"no failure", {}, 0},
        {"one sector", {{512 * 37, 512}}, 0},
        {"one sector, buffer not aligned", {{512 * 37, 512}}, 8},
        {"the first and the last sector", {{0, 512}, {65536 - 512, 512}}, 0},
        {"a stretch across a cluster boundary", {{4096 - 1024, 2048}}, 3},
        {"the whole read", {{0, 65536}}, 0},
    };
    // Room for 64 KiB of data, up to 512 bytes of alignment tail, the step to the next 512-byte
    // boundary, and the misalignment of at most 8.
    std::vector<BYTE> memory(65536 + 2 * 512 + 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Failures are set on byte ranges of the image, so a case's offsets relative to `start`
        // are moved to absolute image positions here.
        for (const auto& [at, length] : c.failing) platform::volume_source_testing::FailBytes(image, start + at, length);
        BYTE* buffer = OrvAlloc::AlignUp(memory.data(), 512) + c.misalign;
        // The list starts with a dummy entry. The checks below then pass only if the call replaces
        // the list rather than appending to it.
        std::vector<DasdRead::Gap> gaps{{1, 1}};
        // Reads 16 clusters from cluster 64, using 512-byte sectors, and fills unreadable sectors
        // with '*'.
        ASSERT_TRUE(DasdRead::DasdReadSalvaging(v.handle, start / 4096, 16, buffer, 512, 4096, 512, '*', gaps));
        // Failures are cleared before the checks, so they never carry over into the next case.
        platform::volume_source_testing::ClearFailures();
        std::vector<BYTE> expected = truth;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> listed;
        for (const auto& g : gaps) listed.emplace_back(g.offset, g.length);
        EXPECT_EQ(listed, c.failing);
        // The expected image is the true data with each failing range replaced by '*'. The listed
        // gaps must match the failing ranges exactly, as offsets from the start of the read.
        for (const auto& [at, length] : c.failing) std::fill_n(expected.begin() + static_cast<long>(at), length, BYTE{'*'});
        EXPECT_EQ(std::memcmp(buffer, expected.data(), expected.size()), 0);
    }
}

TEST(FileSystemCheck, KindsAndLabels) {
    struct Case {
        const char* image;
        DWORD fsType;
        const char16_t* label;
        bool supported;
    };
    const Case cases[] = {
        {"ntfs", FS_NTFS, u"KestrexNTFS", true},
        {"fat16", FS_FAT, u"KESTREXF16", true},
        {"fat32", FS_FAT32, u"KESTREXF32", true},
        {"fat12", FS_FAT, u"KESTREXF12", false},
    };
    for (const auto& c : cases) {
        AttachedFixture x(u'X', FixtureImage(c.image));
        // 99 is a sentinel, so the check proves the call wrote a type.
        DWORD fsType = 99;
        WCHAR label[FsSubs::kLabelChars] = {};
        ASSERT_TRUE(FsSubs::GetVolumeFileSystem(u"X:", &fsType, label)) << c.image;
        EXPECT_EQ(fsType, c.fsType);
        EXPECT_EQ(std::u16string(label), c.label);
        // The device-path form is accepted as well, and it takes a null label.
        ASSERT_TRUE(FsSubs::GetVolumeFileSystem(u"\\\\.\\X:", &fsType, nullptr));
        EXPECT_EQ(fsType, c.fsType);
        SetLastError(0);
        // IsSupportedFileSystem returns false for the FAT12 image and then must leave
        // ERROR_INVALID_DRIVE.
        EXPECT_EQ(FsSubs::IsSupportedFileSystem(u"X:\\"), c.supported) << c.image;
        if (!c.supported) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
        }
    }
    // Unlike DasdRead's open, a failed lookup leaves the output as it was.
    DWORD untouched = 42;
    EXPECT_FALSE(FsSubs::GetVolumeFileSystem(u"Q:", &untouched, nullptr));
    EXPECT_EQ(untouched, 42u);
    EXPECT_FALSE(FsSubs::IsSupportedFileSystem(u"Q:\\"));
}

TEST(FileSystemCheck, FourThousandEightySevenClustersIsTheSmallestFat16Served) {
    // Shrink the FAT16 volume (4 sectors a cluster) to an exact cluster count through its
    // 16-bit total-sectors field.
    const auto boot = testsupport::ReadBytes(FixtureImage("fat16"), 0, 512);
    // Metadata sectors = reserved sectors + number of FATs × sectors per FAT + root-directory
    // sectors (32-byte entries over 512-byte sectors). These are the standard FAT boot-sector
    // fields.
    const std::uint64_t meta = LoadLE<WORD>(boot.data() + 0x0E) + boot[0x10] * LoadLE<WORD>(boot.data() + 0x16) +
                               LoadLE<WORD>(boot.data() + 0x11) * 32 / 512;
    for (const std::uint64_t clusters : {4086ULL, 4087ULL}) {
        // For example, 4087 clusters give meta + 16348 total sectors.
        const auto sectors = static_cast<WORD>(meta + clusters * 4);
        const std::vector<BYTE> field = {static_cast<BYTE>(sectors), static_cast<BYTE>(sectors >> 8)};
        // Writes the low and high bytes of the sector count at offset 0x13, the 16-bit
        // total-sectors field, into a separately named copy for each count.
        AttachedFixture x(u'X', testsupport::PatchedCopy("fat16", {{0x13, field}}, "c" + std::to_string(clusters)));
        SetLastError(0);
        // Exactly 4087 clusters is accepted; 4086 is refused, with ERROR_INVALID_DRIVE.
        EXPECT_EQ(FsSubs::IsSupportedFileSystem(u"X:\\"), clusters == 4087) << clusters;
        if (clusters == 4086) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
        }
    }
    // exFAT is named, and served: its engine reads the boot region itself and refuses it there.
    const std::vector<BYTE> exfat = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    // Overwrites the 8-byte name at boot-sector offset 3 with "EXFAT   " and leaves the rest of
    // the FAT16 image as it was.
    AttachedFixture e(u'E', testsupport::PatchedCopy("fat16", {{3, exfat}}, "exfat"));
    DWORD fsType = 99;
    ASSERT_TRUE(FsSubs::GetVolumeFileSystem(u"E:", &fsType, nullptr));
    EXPECT_EQ(fsType, FS_EXFAT);
    EXPECT_TRUE(FsSubs::IsSupportedFileSystem(u"E:\\"));
}

}  // namespace
