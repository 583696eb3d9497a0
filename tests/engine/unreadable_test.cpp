// Sources that cannot be read in full: sectors that fail with an I/O error (through the platform's
// test seam) and images cut short of their volume. Each case is run on a fixture next to a clean
// run of the same fixture: the search lists every file outside the damage and names the damage
// once; the recovery writes the rest as the clean run does, and never a wrong byte: where data
// could not be read it reads "*".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "collect.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueRtns.h"
#include "fixtures.h"
#include "platform/fs/ntfs_format.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/fileio.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

using testsupport::AttachedFixture;
using testsupport::FixtureImage;

struct Outcome {
    std::map<std::u16string, FileFoundReport> found;       // by full name
    std::map<std::u16string, FileResultReport> results;    // by old name (the full name)
    std::map<std::u16string, std::string> written;         // old name -> content written
    std::vector<std::u16string> searchBoxes, recoverBoxes;
};

Outcome SearchAndRecover(bool ntfs, const std::string& tag) {
    const std::string out = testsupport::FreshFolder(tag);
    const auto run = testsupport::SearchAndRecoverAll(ntfs, out);
    Outcome o;
    for (const auto& f : run.search.files) o.found[f.fullName] = f;
    for (const auto& r : run.recovery.results) {
        o.results[r.oldName] = r;
        if (!r.newName.empty()) o.written[r.oldName] = testsupport::ReadWholeFile(r.newName);
    }
    o.searchBoxes = run.search.boxes;
    o.recoverBoxes = run.recovery.boxes;
    return o;
}

void Release() {
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

// Where in the image the first `probe` bytes of `content` lie.
std::uint64_t OffsetInImage(const std::string& image, const std::string& content, std::size_t probe = 4096) {
    const std::string needle = content.substr(0, probe);
    static std::map<std::string, std::vector<BYTE>> read;  // each image read once (none changes)
    auto& bytes = read[image];
    if (bytes.empty()) bytes = testsupport::ReadBytes(image, 0, static_cast<std::size_t>(std::filesystem::file_size(image)));
    const auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    return at == bytes.end() ? ~0ULL : static_cast<std::uint64_t>(at - bytes.begin());
}

// Each byte of `damaged` is the clean run's byte or "*".
bool OnlyStarsDiffer(const std::string& clean, const std::string& damaged) {
    if (clean.size() != damaged.size()) return false;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        if (damaged[i] != clean[i] && damaged[i] != '*') return false;
    }
    return true;
}

// m.at(key), and a failure naming the key when it is not there.
template <typename Map>
const typename Map::mapped_type& At(const Map& m, const std::u16string& key) {
    static const typename Map::mapped_type none{};
    const auto it = m.find(key);
    if (it != m.end()) return it->second;
    ADD_FAILURE() << "nothing for " << Utf16ToUtf8(key);
    return none;
}

// The listed name of a fixture's root file: FAT lists a deleted short name with "~" for its first
// letter ("X:\\~IG.BIN"), so names are matched from their second letter on, without case.
std::u16string Listed(const Outcome& o, const std::u16string& name) {
    const std::u16string tail = name.substr(1);
    for (const auto& [full, f] : o.found) {
        const std::u16string last = full.substr(full.rfind(u'\\') + 1);
        if (last.size() == name.size() && full.find(u'\\') == full.rfind(u'\\') &&
            CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, last.c_str() + 1, -1, tail.c_str(), -1) == CSTR_EQUAL) {
            return full;
        }
    }
    ADD_FAILURE() << "not listed: " << Utf16ToUtf8(name);
    return {};
}

bool Contains(const std::u16string& text, const std::u16string& part) { return text.find(part) != std::u16string::npos; }

class UnreadableSectors : public ::testing::Test {
protected:
    void TearDown() override {
        platform::volume_source_testing::ClearFailures();
        Release();
    }
};

// One kind of damage on one fixture: where the failing bytes lie (found from the clean run),
// which files the search can no longer see, and what the box names.
struct DamageCase {
    const char* what;
    const char* fixture;
    bool ntfs;
    // The failing byte range of the image, and the files lost with it.
    std::function<std::pair<std::uint64_t, std::uint64_t>(const Outcome& clean, const std::string& image,
                                                          std::vector<std::u16string>& lost)>
        where;
    const char16_t* boxNames;  // what the one search box says could not be read; nullptr: no box
};

TEST_F(UnreadableSectors, TheSearchSkipsWhatItCannotReadAndTheRecoveryFillsIt) {
    const auto mftRecord = [](const Outcome& clean, const std::string&, std::vector<std::u16string>& lost) {
        const NtfsVolumeData& v = NueRtns::VolumeData();
        const DWORD record = At(clean.found, Listed(clean, u"tiny.txt")).header.RecordId1;
        lost = {Listed(clean, u"tiny.txt")};
        // The record's second sector: the records around it, in the same 64 KiB window, stay.
        return std::pair{v.MftByteOffset + record * v.BytesPerFileRecord + 512, std::uint64_t{512}};
    };
    const auto fileData = [](const Outcome& clean, const std::string& image, std::vector<std::u16string>&) {
        const std::uint64_t at = OffsetInImage(image, At(clean.written, Listed(clean, u"big.bin")));
        return std::pair{at + 4608, std::uint64_t{1024}};  // two sectors inside the file's first clusters
    };
    const auto deletedFolder = [](const Outcome& clean, const std::string&, std::vector<std::u16string>& lost) {
        const FatVolumeData& v = FueRtns::VolumeData();
        // The folder of a file inside a deleted folder; everything in and below it is lost.
        DWORD holder = 0;
        std::u16string folder;
        for (const auto& [name, f] : clean.found) {
            if ((f.header.RecordId1 & 0x80000000u) != 0 && (holder == 0 || name.size() < folder.size())) {
                holder = f.header.RecordId1 & 0x7FFFFFFFu;
                folder = name.substr(0, name.rfind(u'\\') + 1);
            }
        }
        for (const auto& [name, f] : clean.found) {
            if (name.rfind(folder, 0) == 0) lost.push_back(name);
        }
        return std::pair{v.DataAreaOffset + std::uint64_t{holder} * v.BytesPerCluster, std::uint64_t{512}};
    };
    const DamageCase cases[] = {
        {"a sector of an MFT record", "ntfs", true, mftRecord, u"1 MFT record"},
        {"two sectors of an NTFS file's data", "ntfs", true, fileData, nullptr},
        {"the first sector of a deleted folder", "fat32", false, deletedFolder, u"1 folder"},
        {"two sectors of a FAT32 file's data", "fat32", false, fileData, nullptr},
        {"two sectors of a FAT16 file's data", "fat16", false, fileData, nullptr},
    };
    int n = 0;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = FixtureImage(c.fixture);
        AttachedFixture x(u'X', image);
        const Outcome clean = SearchAndRecover(c.ntfs, "clean" + std::to_string(n));
        ASSERT_TRUE(clean.searchBoxes.empty());
        std::vector<std::u16string> lost;
        const auto [offset, length] = c.where(clean, image, lost);
        platform::volume_source_testing::FailBytes(image, offset, length);
        const Outcome damaged = SearchAndRecover(c.ntfs, "damaged" + std::to_string(n++));
        platform::volume_source_testing::ClearFailures();
        Release();

        // Every file outside the damage is listed, the damage is named once.
        std::vector<std::u16string> expected;
        for (const auto& [name, f] : clean.found) {
            if (std::find(lost.begin(), lost.end(), name) == lost.end()) expected.push_back(name);
        }
        std::vector<std::u16string> listed;
        for (const auto& [name, f] : damaged.found) listed.push_back(name);
        EXPECT_EQ(listed, expected);
        if (c.boxNames == nullptr) {
            EXPECT_TRUE(damaged.searchBoxes.empty());
        } else {
            ASSERT_EQ(damaged.searchBoxes.size(), 1u);
            EXPECT_TRUE(Contains(damaged.searchBoxes[0], c.boxNames)) << Utf16ToUtf8(damaged.searchBoxes[0]);
        }
        // The rest is written as the clean run wrote it; the damaged file has "*" exactly where
        // the failing sectors lie, and says so.
        for (const auto& [name, r] : damaged.results) {
            SCOPED_TRACE(Utf16ToUtf8(name));
            if (At(clean.results, name).resultCode == RESULT_FAILED) {
                EXPECT_EQ(r.resultCode, RESULT_FAILED);
                continue;
            }
            const std::string& before = At(clean.written, name);
            const std::string& after = At(damaged.written, name);
            const std::uint64_t at = OffsetInImage(image, before);
            if (!lost.empty() || at == ~0ULL || offset < at || offset >= at + before.size()) {
                EXPECT_EQ(r.resultCode, At(clean.results, name).resultCode);
                EXPECT_TRUE(after == before);
                continue;
            }
            EXPECT_EQ(r.resultCode, RESULT_WRITTEN_FILLED);
            std::string expectedBytes = before;
            expectedBytes.replace(static_cast<std::size_t>(offset - at), static_cast<std::size_t>(length), length, '*');
            EXPECT_TRUE(after == expectedBytes);
        }
    }
}

// A page of the allocation table that cannot be read: the folders whose chains pass through it
// are skipped and the page is named; a file whose clusters it describes cannot be checked free,
// so it is written as "*" (never as data taken on trust).
TEST_F(UnreadableSectors, AnUnreadableTablePageCountsItsClustersAsInUse) {
    const std::string image = FixtureImage("fat16");
    AttachedFixture x(u'X', image);
    const Outcome clean = SearchAndRecover(false, "table-clean");
    const FatVolumeData& v = FueRtns::VolumeData();
    platform::volume_source_testing::FailBytes(image, v.FatOffset, 512);
    const Outcome damaged = SearchAndRecover(false, "table-damaged");
    ASSERT_EQ(damaged.searchBoxes.size(), 1u);
    EXPECT_TRUE(Contains(damaged.searchBoxes[0], u"1 page of the allocation table")) << Utf16ToUtf8(damaged.searchBoxes[0]);
    for (const auto& [name, f] : damaged.found) EXPECT_EQ(clean.found.count(name), 1u) << Utf16ToUtf8(name);
    // The deleted files of the root folder (which has no chain on FAT16) are all still listed.
    for (const auto& [name, f] : clean.found) {
        if (name.find(u'\\', 3) == std::u16string::npos) {
            EXPECT_EQ(damaged.found.count(name), 1u) << Utf16ToUtf8(name);
        }
    }
    const std::u16string tiny = Listed(clean, u"tiny.txt");
    EXPECT_EQ(At(damaged.results, tiny).resultCode, RESULT_WRITTEN_FILLED);
    EXPECT_EQ(At(damaged.written, tiny), std::string(100, '*'));
}

// Copies of the fixtures cut short, as an interrupted copy leaves them: attached as their file
// system with their real length known, searched and recovered as far as they reach, never a
// wrong byte; one that keeps only its boot sector is attached and refused with the reason.
TEST(PartialImages, AreSearchedAndRecoveredAsFarAsTheyReach) {
    enum Cut { inMft, inBigFile, bootOnly };
    constexpr std::uint64_t kKeptRecords = 90;
    struct Case {
        const char* fixture;
        bool ntfs;
        const char* where;
        Cut cut;
        const char16_t* fileSystem;
    };
    const Case cases[] = {
        {"ntfs", true, "inside the MFT", inMft, u"NTFS"},
        {"ntfs", true, "in the data area", inBigFile, u"NTFS"},
        {"ntfs", true, "after the boot sector", bootOnly, u"NTFS"},
        {"fat16", false, "in the data area", inBigFile, u"FAT"},
        {"fat16", false, "after the boot sector", bootOnly, u"FAT"},
        {"fat32", false, "in the data area", inBigFile, u"FAT32"},
        {"fat32", false, "after the boot sector", bootOnly, u"FAT32"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " cut " + c.where);
        Outcome clean;
        {
            AttachedFixture x(u'X', FixtureImage(c.fixture));
            clean = SearchAndRecover(c.ntfs, "whole" + std::to_string(n));
            Release();
        }
        const std::string& whole = FixtureImage(c.fixture);
        const std::uint64_t size = std::filesystem::file_size(whole);
        // The NTFS fixture's MFT starts at cluster 4 of 4096 bytes: a cut there keeps records
        // 0-89; a cut in the data area goes through the middle of big.bin's first megabyte.
        const std::uint64_t cut = c.cut == inMft       ? 4 * 4096 + kKeptRecords * 1024
                                  : c.cut == inBigFile ? OffsetInImage(whole, At(clean.written, Listed(clean, u"big.bin"))) + 524288
                                                       : 512;
        const std::string copy = testsupport::TempDir() + "/cut" + std::to_string(n) + ".img";
        {
            const auto head = testsupport::ReadBytes(whole, 0, static_cast<std::size_t>(cut));
            FILE* f = std::fopen(copy.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(head.data(), 1, head.size(), f);
            std::fclose(f);
        }
        AttachedFixture x(u'X', copy);
        WCHAR fileSystem[16] = {};
        ASSERT_TRUE(GetVolumeInformationW(u"X:\\", nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16));
        EXPECT_EQ(std::u16string(fileSystem), c.fileSystem);
        const auto volumes = platform::ListVolumes();
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes[0].present, cut);
        EXPECT_GE(volumes[0].length, size - 512);  // what the boot sector says (FAT images may be longer)
        const std::string note = "partial image: " + std::to_string(cut) + " of " + std::to_string(volumes[0].length) + " bytes present";
        EXPECT_EQ(platform::PartialImageNote(volumes[0]), note);

        const Outcome partial = SearchAndRecover(c.ntfs, "partial" + std::to_string(n++));
        Release();
        ASSERT_EQ(partial.searchBoxes.size(), 1u);
        EXPECT_TRUE(Contains(partial.searchBoxes[0], Utf8ToUtf16(note))) << Utf16ToUtf8(partial.searchBoxes[0]);
        if (c.cut == bootOnly) {
            EXPECT_TRUE(Contains(partial.searchBoxes[0], MessageTexts::Text(MSG_VOLUME_NOT_SET_UP)));
            EXPECT_TRUE(partial.found.empty());
            continue;
        }
        EXPECT_FALSE(partial.found.empty());
        if (c.ntfs && c.cut == inMft) {
            // Every file whose record lies in the part that exists is listed.
            for (const auto& [name, f] : clean.found) {
                EXPECT_EQ(partial.found.count(name), f.header.RecordId1 < kKeptRecords ? 1u : 0u) << Utf16ToUtf8(name);
            }
        }
        std::size_t filled = 0, failed = 0;
        for (const auto& [name, r] : partial.results) {
            SCOPED_TRACE(Utf16ToUtf8(name));
            ASSERT_EQ(clean.found.count(name), 1u);
            if (At(clean.results, name).resultCode == RESULT_FAILED) continue;
            if (r.resultCode == RESULT_FAILED) {
                ++failed;
                EXPECT_TRUE(r.newName.empty());
                // Only a file none of whose data the cut image holds fails: its first bytes (when
                // they tell it apart) are nowhere in what is there.
                const std::string& before = At(clean.written, name);
                if (before.size() >= 512 && before.find_first_not_of(before[0], 0) < 512) {
                    EXPECT_EQ(OffsetInImage(copy, before, 512), ~0ULL);
                }
                continue;
            }
            const std::string& before = At(clean.written, name);
            const std::string& after = At(partial.written, name);
            EXPECT_TRUE(OnlyStarsDiffer(before, after));
            if (after != before) {
                ++filled;
                EXPECT_EQ(r.resultCode, RESULT_WRITTEN_FILLED);
            }
        }
        // A cut in the data area leaves some files whole, some in part, some with nothing.
        if (c.cut == inBigFile) {
            EXPECT_EQ(At(partial.results, Listed(clean, u"big.bin")).resultCode, RESULT_WRITTEN_FILLED);
            // Past the cut: files with nothing left (778), or not even their folder (not listed).
            EXPECT_GT(failed + clean.found.size() - partial.found.size(), 0u);
        }
    }
}

// A loop device over an image, made with losetup; empty when this machine does not allow it.
std::string LoopDevice(const std::string& image) {
    if (geteuid() != 0) return {};
    FILE* p = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    if (p == nullptr) return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    std::string device = read ? line : "";
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    return device.rfind("/dev/loop", 0) == 0 ? device : std::string();
}

// The same through the block-device path: a loop device over a whole fixture and over one cut
// short reads as the images do. (I/O errors of a real disk would need device-mapper's error
// target; where the machine has none, the seam above stands in for them.)
TEST(RealDevice, ALoopDeviceReadsAsItsImageDoes) {
    const std::string cut = testsupport::TempDir() + "/loop-cut.img";
    {
        const auto head = testsupport::ReadBytes(FixtureImage("ntfs"), 0, 4 * 4096 + 90 * 1024);
        FILE* f = std::fopen(cut.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(head.data(), 1, head.size(), f);
        std::fclose(f);
    }
    for (const std::string& image : {FixtureImage("fat32"), cut}) {
        SCOPED_TRACE(image);
        const bool ntfs = image == cut;
        const std::string device = LoopDevice(image);
        if (device.empty()) GTEST_SKIP() << "no loop device can be made here (needs root and /dev/loop-control)";
        Outcome fromImage, fromDevice;
        {
            AttachedFixture x(u'X', image);
            fromImage = SearchAndRecover(ntfs, "loop-image");
            Release();
        }
        {
            AttachedFixture x(u'X', device);
            const auto volumes = platform::ListVolumes();
            ASSERT_EQ(volumes.size(), 1u);
            EXPECT_EQ(volumes[0].sourcePath, device);
            EXPECT_EQ(volumes[0].present, std::filesystem::file_size(image));
            fromDevice = SearchAndRecover(ntfs, "loop-device");
            Release();
        }
        EXPECT_EQ(std::system(("losetup -d " + device).c_str()), 0);
        EXPECT_FALSE(fromDevice.found.empty());
        EXPECT_EQ(fromDevice.searchBoxes, fromImage.searchBoxes);
        ASSERT_EQ(fromDevice.results.size(), fromImage.results.size());
        for (const auto& [name, r] : fromImage.results) {
            SCOPED_TRACE(Utf16ToUtf8(name));
            EXPECT_EQ(At(fromDevice.results, name).resultCode, r.resultCode);
            if (!r.newName.empty()) {
                EXPECT_TRUE(At(fromDevice.written, name) == At(fromImage.written, name));
            }
        }
    }
}

// A block device may hold a mounted volume that changes after the search: the driver's answer
// to "the record in use nearest this one" follows the MFT bitmap as it is on the device now,
// not as it was when the volume was attached.
TEST(RealDevice, RecordsInUseAreJudgedByTheDeviceAsItIsNow) {
    const std::string copy = testsupport::TempDir() + "/loop-live.img";
    std::filesystem::copy_file(FixtureImage("ntfs"), copy, std::filesystem::copy_options::overwrite_existing);
    const std::string device = LoopDevice(copy);
    if (device.empty()) GTEST_SKIP() << "no loop device can be made here (needs root and /dev/loop-control)";
    {
        AttachedFixture x(u'X', device);
        const auto volume = platform::FindVolume(u"X:")->Ntfs();
        ASSERT_NE(volume, nullptr);
        std::uint64_t record = 0;  // a record in use whose neighbour below is in use too
        for (std::uint64_t n = 30; n < volume->RecordCount() && record == 0; ++n) {
            if (volume->RecordInUse(n) && volume->RecordInUse(n - 1)) record = n;
        }
        ASSERT_NE(record, 0u);
        const HANDLE handle = CreateFileW(u"\\\\.\\X:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const auto nearest = [&] {
            std::vector<BYTE> answer(12 + 1024);
            DWORD returned = 0;
            std::uint64_t asked = record;
            EXPECT_TRUE(DeviceIoControl(handle, FSCTL_GET_NTFS_FILE_RECORD, &asked, 8, answer.data(),
                                        static_cast<DWORD>(answer.size()), &returned, nullptr));
            return LoadLE<std::uint64_t>(answer.data());
        };
        EXPECT_EQ(nearest(), record);

        // The record is freed on the device: its bit in the MFT bitmap is cleared in place.
        std::vector<BYTE> mft;
        ASSERT_TRUE(volume->ReadRecord(ntfs::kMftRecord, mft, nullptr));
        const auto bitmap = ntfs::FindAttribute(mft.data(), mft.size(), ntfs::kAttrBitmap);
        ASSERT_TRUE(bitmap && bitmap->nonResident);
        std::vector<ntfs::Run> runs;
        ASSERT_TRUE(ntfs::AttributeRuns(mft.data(), mft.size(), *bitmap, runs));
        ASSERT_FALSE(runs.empty());
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        ASSERT_TRUE(GetDiskFreeSpaceW(u"X:\\", &spc, &bps, &free, &total));
        ASSERT_LT(record / 8, runs[0].length * spc * bps);
        const off_t at = static_cast<off_t>(runs[0].lcn * spc * bps + record / 8);
        const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        BYTE byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, at), 1);
        ASSERT_NE(byte & (1 << (record % 8)), 0);
        byte = static_cast<BYTE>(byte & ~(1 << (record % 8)));
        ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
        fsync(fd);
        close(fd);

        EXPECT_EQ(nearest(), record - 1);
        EXPECT_TRUE(volume->RecordInUse(record));  // what was read at attach stays as it was
        CloseHandle(handle);
        Release();
    }
    EXPECT_EQ(std::system(("losetup -d " + device).c_str()), 0);
}

}  // namespace
