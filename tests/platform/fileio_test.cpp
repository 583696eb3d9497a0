// Raw reads and driver requests on the fixture volumes.
#include "platform/sources/fileio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "fixtures.h"
#include "platform/fs/exfat_volume.h"
#include "platform/fs/fat_volume.h"
#include "platform/win/handles.h"
#include "platform/host/hostfiles.h"
#include "platform/win/lasterror.h"
#include "platform/fs/ntfs_format.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

// Allocates 4096 bytes beyond the asked size, on a 4096-byte boundary, so unbuffered reads get an
// aligned buffer. The pointers shifted 8 and 3 bytes in, used below, still have room for their
// reads. The memory is released with std::free, which pairs with std::aligned_alloc.
struct AlignedBuffer {
    explicit AlignedBuffer(std::size_t size) : bytes(static_cast<BYTE*>(std::aligned_alloc(4096, size + 4096))) {}
    ~AlignedBuffer() { std::free(bytes); }
    BYTE* bytes;
};

// Opens with FILE_FLAG_NO_BUFFERING, so every read on the handle must meet the sector rules tested
// below; read and write are shared with other opens of the same volume.
HANDLE OpenDevice(LPCWSTR path, DWORD access = GENERIC_READ) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
}

// Reads through the attached fat16 image and checks the data against the image file itself, then
// walks the ways an unbuffered read can break the sector rule, each with the error it must give.
TEST(RawRead, UnbufferedReadsKeepTheSectorRule) {
    AttachedFixture x(u'X', FixtureImage("fat16"));
    HANDLE h = OpenDevice(u"\\\\.\\X:");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    AlignedBuffer buffer(8192);
    // The test takes the volume's byte 0 to be the image's byte 0, so bytes 1024 to 2047 of the
    // file are what the device read at offset 1024 must return.
    const auto expected = testsupport::ReadBytes(FixtureImage("fat16"), 1024, 1024);
    // Offset 1024 is sector 2 of the volume with a whole-sector length and an aligned buffer, so
    // this read meets every rule that the cases below break one at a time.
    OVERLAPPED at{};
    at.Offset = 1024;
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buffer.bytes, 1024, &read, &at));
    EXPECT_EQ(read, 1024u);
    EXPECT_EQ(std::memcmp(buffer.bytes, expected.data(), 1024), 0);

    struct Case {
        const char* what;
        std::uint64_t offset;
        DWORD length;
        std::size_t bufferShift;
        DWORD error;
    };
    // 16 MiB, the size the two end-of-volume cases take the fat16 fixture to be: an offset of
    // exactly this gives end of file, while a read starting 512 bytes before it and asking for
    // 1024 runs one sector past the end.
    const std::uint64_t size = 16ULL << 20;
    // Each case breaks one rule: 100 is not a multiple of 512, 700 is not a whole number of
    // sectors, and a buffer 8 bytes past a 4096 boundary is misaligned.
    const Case bad[] = {
        {"offset inside a sector", 100, 512, 0, ERROR_INVALID_PARAMETER},
        {"length not whole sectors", 0, 700, 0, ERROR_INVALID_PARAMETER},
        {"buffer not aligned", 0, 512, 8, ERROR_INVALID_PARAMETER},
        {"starts at the end", size, 512, 0, ERROR_HANDLE_EOF},
        {"runs over the end", size - 512, 1024, 0, ERROR_SECTOR_NOT_FOUND},
    };
    for (const auto& c : bad) {
        OVERLAPPED o{};
        // The 64-bit offset is split over the two 32-bit fields; 16 MiB is 0x1000000, so its high
        // part is 0.
        o.Offset = static_cast<DWORD>(c.offset);
        o.OffsetHigh = static_cast<DWORD>(c.offset >> 32);
        // Cleared first so that a code left by an earlier call cannot make the next check pass.
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, buffer.bytes + c.bufferShift, c.length, &read, &o)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_TRUE(CloseHandle(h));

    // Without the no-buffering flag any offset and length will do.
    HANDLE buffered = CreateFileW(u"\\\\.\\X:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED o{};
    // Offset 1030 lies 6 bytes into the range read earlier from 1024, so the 10 bytes read here
    // must equal expected from index 6; the destination is 3 bytes off alignment on purpose.
    o.Offset = 1030;
    ASSERT_TRUE(ReadFile(buffered, buffer.bytes + 3, 10, &read, &o));
    EXPECT_EQ(std::memcmp(buffer.bytes + 3, expected.data() + 6, 10), 0);
    CloseHandle(buffered);
}

// Opens the ntfs fixture asking for write access and checks four things: the request is counted
// but the handle still refuses writes, a create with write access is refused outright, an
// unattached letter is not found, and the volume's GUID path opens as well.
TEST(RawRead, SourcesAreOpenedReadOnlyWhateverIsAsked) {
    AttachedFixture x(u'X', FixtureImage("ntfs"));
    // Taken before the open so the check below counts only this test's request, whatever earlier
    // tests asked for.
    const DWORD before = platform::fileio_testing::WriteAccessRequests();
    HANDLE h = OpenDevice(u"\\\\.\\X:", GENERIC_READ | GENERIC_WRITE);  // what the NTFS set-up asks for
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::fileio_testing::WriteAccessRequests(), before + 1);
    const char sector[512] = {};
    // Set to a nonzero value so the check below proves that the failed write reset it to 0.
    DWORD written = 7;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(h, sector, 512, &written, nullptr));  // a source is never written
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(written, 0u);
    CloseHandle(h);
    SetLastError(0);
    // A CREATE_ALWAYS open with write access fails at the open itself, so no handle is returned at
    // all.
    EXPECT_EQ(CreateFileW(u"\\\\.\\X:", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // No fixture is attached at Q: in this test, so opening it as a device fails with
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenDevice(u"\\\\.\\Q:"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The GUID path without its backslash opens the same device.
    WCHAR guid[50];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"X:\\", guid, 50));
    guid[48] = 0;
    HANDLE byGuid = OpenDevice(guid);
    EXPECT_NE(byGuid, INVALID_HANDLE_VALUE);
    CloseHandle(byGuid);
}

// Asks for FileFsSizeInformation and compares its four fields with what GetDiskFreeSpaceW reports
// for the same fat32 volume, then checks the length, class and handle errors.
TEST(SizeQuery, AnswersGeometryAndMapsItsErrors) {
    AttachedFixture x(u'X', FixtureImage("fat32"));
    HANDLE h = OpenDevice(u"\\\\.\\X:");
    // The answer is read at the FILE_FS_SIZE_INFORMATION offsets: total units at 0, available
    // units at 8, sectors per unit at 16 and bytes per sector at 20, which makes 24 bytes in all.
    BYTE answer[32] = {};
    IO_STATUS_BLOCK io{};
    ASSERT_EQ(NtQueryVolumeInformationFile(h, &io, answer, 24, FileFsSizeInformation), STATUS_SUCCESS);
    DWORD spc, bps, free, total;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
    // Total and free are compared with the cluster counts from GetDiskFreeSpaceW, so an allocation
    // unit here is one cluster.
    EXPECT_EQ(LoadLE<std::uint64_t>(answer), total);
    EXPECT_EQ(LoadLE<std::uint64_t>(answer + 8), free);
    EXPECT_EQ(LoadLE<DWORD>(answer + 16), spc);
    EXPECT_EQ(LoadLE<DWORD>(answer + 20), bps);
    // 23 bytes is one short of the structure, and the call is refused instead of answered.
    EXPECT_EQ(NtQueryVolumeInformationFile(h, &io, answer, 23, FileFsSizeInformation), STATUS_INFO_LENGTH_MISMATCH);
    // A class other than FileFsSizeInformation is refused, and the status is stored in io.Status
    // as well as returned.
    EXPECT_EQ(NtQueryVolumeInformationFile(h, &io, answer, 24, 5), STATUS_INVALID_INFO_CLASS);
    EXPECT_EQ(io.Status, STATUS_INVALID_INFO_CLASS);
    CloseHandle(h);
    // The handle was closed just above, so the same value now fails as an invalid handle.
    EXPECT_EQ(NtQueryVolumeInformationFile(h, &io, answer, 24, FileFsSizeInformation), STATUS_INVALID_HANDLE);
}

// Members are initialized in declaration order, so the ntfs image is attached at X: before device
// opens it; TearDown closes the handle before the members are destroyed.
class NtfsRequests : public ::testing::Test {
protected:
    AttachedFixture x{u'X', FixtureImage("ntfs")};
    HANDLE device = OpenDevice(u"\\\\.\\X:");
    void TearDown() override { CloseHandle(device); }
};

// Fetches FSCTL_GET_NTFS_VOLUME_DATA into 96 bytes, the size of the standard NTFS volume-data
// structure, decodes it with ntfs::LoadVolumeData and checks it against the generator's facts; one
// byte less gives ERROR_INSUFFICIENT_BUFFER.
TEST_F(NtfsRequests, VolumeDataHasThePublishedLayout) {
    BYTE data[96] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 96, &returned, nullptr));
    EXPECT_EQ(returned, 96u);
    const auto facts = testsupport::ReadFacts("ntfs");
    const auto answer = ntfs::LoadVolumeData(data);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->totalClusters, std::stoull(facts.at("Volume_Size_in_Clusters")));
    EXPECT_EQ(answer->bytesPerSector, 512u);
    EXPECT_EQ(answer->bytesPerCluster, 4096u);
    EXPECT_EQ(answer->bytesPerFileRecord, std::stoul(facts.at("MFT_Record_Size")));
    EXPECT_EQ(answer->clustersPerFileRecord, 0u);  // a record is smaller than a cluster
    EXPECT_EQ(answer->mftStartLcn, std::stoull(facts.at("LCN_of_Data_Attribute_for_FILE_MFT")));
    EXPECT_EQ(answer->mftMirrorStartLcn, std::stoull(facts.at("LCN_of_Data_Attribute_for_File_MFTMirr")));
    // Free clusters times the 4096-byte cluster size checked above must give the free bytes the
    // generator recorded.
    EXPECT_EQ(answer->freeClusters * 4096, std::stoull(facts.at("bytes_of_free_space")));
    EXPECT_LE(answer->mftZoneStart, answer->mftZoneEnd);
    EXPECT_LT(answer->mftZoneEnd, answer->totalClusters);
    // The MFT's valid data must be a whole number of this fixture's 1024-byte records.
    EXPECT_EQ(answer->mftValidDataLength % 1024, 0u);
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 95, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Finds a record that is free while the one before it is in use. It then asks
// FSCTL_GET_NTFS_FILE_RECORD for the free one and expects the record below instead, fixed up and
// byte for byte what NtfsVolume::ReadRecord returns.
TEST_F(NtfsRequests, FileRecordRequestAnswersTheNearestRecordInUse) {
    const auto volume = platform::FindVolume(u"X:")->Ntfs();
    ASSERT_NE(volume, nullptr);
    // The deleted files' records are not in use: asking for one gives the nearest below in use.
    std::uint64_t freeRecord = 0;
    // The search starts at 24 and stops at the first match, so n - 1 is never below 23; freeRecord
    // stays 0 only when no such pair exists, which fails the assertion below.
    for (std::uint64_t n = 24; n < volume->RecordCount() && freeRecord == 0; ++n) {
        if (!volume->RecordInUse(n) && volume->RecordInUse(n - 1)) freeRecord = n;
    }
    ASSERT_NE(freeRecord, 0u);
    // The answer holds an 8-byte record number, a 4-byte length and then the record itself: 12 +
    // 1024 bytes for this fixture's records.
    std::vector<BYTE> answer(12 + 1024);
    DWORD returned = 0;
    // 7 << 48 sets only bits 48 to 63, so the record number in the low 48 bits is unchanged.
    std::uint64_t asked = freeRecord | (7ULL << 48);  // the sequence number in the top bits is ignored
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_GET_NTFS_FILE_RECORD, &asked, 8, answer.data(),
                                static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(returned, answer.size());
    // The nearest record in use below the free one is freeRecord - 1, because the search picked a
    // free record whose predecessor is in use.
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data()), freeRecord - 1);
    EXPECT_EQ(LoadLE<DWORD>(answer.data() + 8), 1024u);
    std::vector<BYTE> direct;
    DWORD error = 0;
    ASSERT_TRUE(volume->ReadRecord(freeRecord - 1, direct, &error));
    EXPECT_EQ(std::memcmp(answer.data() + 12, direct.data(), 1024), 0);
    EXPECT_EQ(LoadLE<DWORD>(answer.data() + 12), ntfs::kRecordSignature);
    // The answer is fixed up: each 512-byte stride ends in its saved word, not the sequence number.
    const WORD usa = LoadLE<WORD>(direct.data() + 4);
    EXPECT_EQ(LoadLE<WORD>(direct.data() + 510), LoadLE<WORD>(direct.data() + usa + 2));

    // 1 << 40 is far beyond RecordCount, so the answer is whichever record in use the driver
    // settles on; only that it is in use is checked.
    asked = 1ULL << 40;  // past the MFT: the last record in use
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_GET_NTFS_FILE_RECORD, &asked, 8, answer.data(),
                                static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_TRUE(volume->RecordInUse(LoadLE<std::uint64_t>(answer.data())));
    // 500 bytes cannot hold the 12-byte head and a 1024-byte record, so the request fails.
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_GET_NTFS_FILE_RECORD, &asked, 8, answer.data(), 500, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Reads the whole volume bitmap and counts its set bits against GetDiskFreeSpaceW, then asks again
// from cluster 13 with room for only 10 bitmap bytes.
TEST_F(NtfsRequests, VolumeBitmapWithItsHeaderAndShortBuffers) {
    DWORD spc, bps, free, total;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
    // A 16-byte head (the starting LCN, then the bitmap's size in clusters) is followed by one bit
    // per cluster, rounded up to whole bytes; 100 clusters would need 13 bytes.
    std::vector<BYTE> answer(16 + (total + 7) / 8);
    LONGLONG start = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, FSCTL_GET_VOLUME_BITMAP, &start, 8, answer.data(),
                                static_cast<DWORD>(answer.size()), &returned, nullptr));
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data()), 0u);
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data() + 8), total);
    std::uint64_t used = 0;
    // Cluster c is bit c % 8 of byte c / 8 after the head; for example, cluster 13 is bit 5 of
    // byte 1.
    for (std::uint64_t c = 0; c < total; ++c) used += (answer[16 + c / 8] >> (c % 8)) & 1;
    EXPECT_EQ(used, total - free);
    EXPECT_EQ(answer[16] & 1, 1);  // the boot sector's cluster is in use

    start = 13;  // rounded down to a whole byte of the bitmap
    SetLastError(0);
    // 10 bitmap bytes cover 80 clusters, fewer than the volume has after cluster 8, so the answer
    // is cut short with ERROR_MORE_DATA yet still filled. It returns 16 + 10 = 26 bytes, starts at
    // LCN 8 and reports the total - 8 clusters that remain.
    EXPECT_FALSE(DeviceIoControl(device, FSCTL_GET_VOLUME_BITMAP, &start, 8, answer.data(), 16 + 10, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(returned, 26u);
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data()), 8u);
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data() + 8), total - 8);
}

// Each FAT file's clusters as written, from the generator's chains file.
std::map<std::u16string, std::vector<std::uint32_t>> Chains(const std::string& name) {
    // The file holds one line per path: the path, a tab, then runs of cluster numbers. When the
    // file is missing, f is null and the loop never starts, so the map comes back empty.
    std::map<std::u16string, std::vector<std::uint32_t>> chains;
    FILE* f = std::fopen((std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".chains.tsv").c_str(), "r");
    char line[1024];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        const auto tab = text.find('\t');
        // operator[] creates the path's entry even when the line has no runs, so such a path maps
        // to an empty list.
        auto& clusters = chains[Utf8ToUtf16(text.substr(0, tab))];
        // Runs look like <3-5> <7>.
        for (auto at = text.find('<', tab); at != std::string::npos; at = text.find('<', at + 1)) {
            char* end = nullptr;
            // strtoul reads the digits after '<' and leaves end on the first character past them.
            // A '-' there means a range; otherwise the run is that one cluster. '<3-5>' gives 3,
            // 4, 5 and '<7>' gives 7.
            const auto a = std::strtoul(text.c_str() + at + 1, &end, 10);
            const auto b = *end == '-' ? std::strtoul(end + 1, nullptr, 10) : a;
            for (auto c = a; c <= b; ++c) clusters.push_back(static_cast<std::uint32_t>(c));
        }
    }
    if (f != nullptr) std::fclose(f);
    return chains;
}

// For each FAT-family fixture, reads the volume bitmap and checks every cluster in the chains
// file: a live file's clusters must be marked in use and a deleted file's clusters free.
TEST(FatRequests, VolumeBitmapMatchesTheManifest) {
    for (const char* image : {"fat16", "fat32", "exfat"}) {
        AttachedFixture x(u'X', FixtureImage(image));
        HANDLE device = OpenDevice(u"\\\\.\\X:");
        DWORD spc, bps, free, total;
        ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
        std::vector<BYTE> answer(16 + (total + 7) / 8);
        LONGLONG start = 0;
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(device, FSCTL_GET_VOLUME_BITMAP, &start, 8, answer.data(),
                                    static_cast<DWORD>(answer.size()), &returned, nullptr));
        // The bitmap starts at LCN 0, which is FAT cluster 2, so cluster c is bit (c - 2) % 8 of
        // byte (c - 2) / 8; cluster 12 is bit 2 of byte 1.
        auto inUse = [&](std::uint32_t cluster) { return (answer[16 + (cluster - 2) / 8] >> ((cluster - 2) % 8)) & 1; };
        const auto chains = Chains(image);
        int checked = 0;
        for (const auto& row : testsupport::ReadManifest(image)) {
            const auto it = chains.find(row.path);
            // Manifest rows with no entry in the chains file are skipped; rows in any other state
            // are counted below but not checked.
            if (it == chains.end()) continue;
            for (const auto c : it->second) {
                if (row.state == "live") {
                    EXPECT_EQ(inUse(c), 1) << image << " cluster " << c;
                } else if (row.state == "deleted") {
                    EXPECT_EQ(inUse(c), 0) << image << " cluster " << c;
                }
                ++checked;
            }
        }
        // More than 100 clusters must have been looked at, so an empty or unread chains file
        // cannot pass the test.
        EXPECT_GT(checked, 100) << image;
        CloseHandle(device);
    }
}

// exfat-fuse clears the table entries of a deleted file that had a chain; exfat-kept is the same
// volume with them left, as other drivers leave them. The service follows what each holds: the
// chain as written, or a free entry where it stopped. A live file's chain reads alike in both.
TEST(ExFatService, ChainsAsEachKindOfDriverLeavesThem) {
    const struct {
        const char* image;
        const char16_t* path;
        bool chainKept;
    } cases[] = {
        {"exfat", u"\\frag-a.bin", false},
        {"exfat-kept", u"\\frag-a.bin", true},
        {"exfat", u"\\frag-b.bin", true},
        {"exfat-kept", u"\\frag-b.bin", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + Utf16ToUtf8(c.path));
        std::string error;
        const auto volume = platform::ExFatVolume::Open(platform::VolumeSource::Open(FixtureImage(c.image), &error), &error);
        ASSERT_NE(volume, nullptr) << error;
        const auto written = Chains(c.image).at(c.path);
        ASSERT_GT(written.size(), 1u);
        std::vector<exfat::Extent> extents;
        // ChainExtents follows the table from the first written cluster for as many clusters as
        // were written, and it must report true exactly where the case says the chain was kept.
        const bool followed = volume->ChainExtents(written.front(), written.size(), extents);
        EXPECT_EQ(followed, c.chainKept);
        if (!c.chainKept) {
            // Where the chain was cleared, the table entry of the first cluster must read as free.
            std::uint32_t entry = 1;
            ASSERT_TRUE(volume->Entry(written.front(), entry));
            EXPECT_EQ(entry, exfat::kFreeCluster);
            continue;
        }
        // Each extent is expanded into its clusters (first 10 with 3 clusters gives 10, 11, 12) so
        // the result can be compared with the written list cluster for cluster.
        std::vector<std::uint32_t> clusters;
        for (const auto& e : extents) {
            for (std::uint64_t i = 0; i < e.clusters; ++i) clusters.push_back(static_cast<std::uint32_t>(e.first + i));
        }
        EXPECT_EQ(clusters, written);
    }
}

// Opens the fat32 root folder and checks FSCTL_GET_RETRIEVAL_POINTERS against FatVolume's own root
// extents. It also checks a cut-short answer, a start past the end, and a FAT16 root that has no
// clusters.
TEST(FatRequests, RootFolderRetrievalPointers) {
    AttachedFixture x(u'X', FixtureImage("fat32"));
    // A folder is opened with FILE_FLAG_BACKUP_SEMANTICS; access 0 asks for no data rights.
    HANDLE root = CreateFileW(u"X:\\", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    // Seeded with 7 so the check below proves the call wrote the high part.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(root, &high), 0u);  // a folder has no size of its own
    EXPECT_EQ(high, 0u);

    const auto fat = platform::FindVolume(u"X:")->Fat();
    std::vector<fat::Extent> expected;
    ASSERT_TRUE(fat->RootExtents(expected));
    ASSERT_FALSE(expected.empty());
    // The answer is a 16-byte head (the extent count padded to 8, then the starting VCN) followed
    // by 16 bytes per extent (next VCN, then LCN); 16 * 64 leaves room for 64 extents.
    std::vector<BYTE> answer(16 + 16 * 64);
    LONGLONG vcn = 0;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(root, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, answer.data(),
                                static_cast<DWORD>(answer.size()), &returned, nullptr));
    ASSERT_EQ(LoadLE<DWORD>(answer.data()), expected.size());
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data() + 8), 0u);
    EXPECT_EQ(LoadLE<std::uint64_t>(answer.data() + 16 + 8), expected[0].lcn);
    const auto bootSector = testsupport::ReadBytes(FixtureImage("fat32"), 0, 512);
    // Offset 0x2C of a FAT32 boot sector holds the root folder's first cluster.
    EXPECT_EQ(expected[0].lcn, LoadLE<DWORD>(bootSector.data() + 0x2C) - 2u);  // LCN 0 is FAT cluster 2
    // Each extent's next VCN is the running total of clusters: extents of 3 and 5 clusters give 3
    // and then 8, and next ends as the folder's length in clusters.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        next += expected[i].clusters;
        EXPECT_EQ(LoadLE<std::uint64_t>(answer.data() + 16 + 16 * i), next);
    }
    // A 32-byte buffer holds the head and one extent only, so with more than one extent the answer
    // stops after one with ERROR_MORE_DATA.
    if (expected.size() > 1) {
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(root, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, answer.data(), 32, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
        EXPECT_EQ(LoadLE<DWORD>(answer.data()), 1u);
    }
    // Starting at the first VCN past the folder's last cluster leaves nothing to report, which
    // gives ERROR_HANDLE_EOF.
    vcn = static_cast<LONGLONG>(next);
    EXPECT_FALSE(DeviceIoControl(root, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, answer.data(), 64, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseHandle(root);

    // A FAT16 root lies outside the data area: no clusters to report.
    AttachedFixture y(u'Y', FixtureImage("fat16"));
    HANDLE root16 = CreateFileW(u"Y:\\", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    vcn = 0;
    EXPECT_FALSE(DeviceIoControl(root16, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, answer.data(), 64, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseHandle(root16);
}

}  // namespace
