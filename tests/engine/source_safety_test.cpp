// A recovery tool never writes to the volume it reads. Every fixture volume is searched and every
// file it lists is recovered; the images stay byte for byte the same, and every descriptor the
// process holds on them is read-only. Names on a volume that try to leave the destination
// folder never do.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect.h"
#include "engine/exfat/ExfRtns.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueRtns.h"
#include "fixtures.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

namespace fs = std::filesystem;
constexpr auto kNtfs = Controller::Engine::Ntfs;
constexpr auto kFat = Controller::Engine::Fat;
constexpr auto kExFat = Controller::Engine::ExFat;

// The access modes of this process's descriptors open on `path`.
std::vector<int> AccessModesOn(const std::string& path) {
    std::vector<int> modes;
    const fs::path target = fs::canonical(path);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path points = fs::read_symlink(entry.path(), ec);
        if (ec || points != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0) modes.push_back(static_cast<int>(std::stoul(line.substr(6), nullptr, 8)) & O_ACCMODE);
        }
    }
    return modes;
}

struct Outcome {
    std::size_t listed = 0;
    std::vector<FileResultReport> results;
    std::vector<int> accessModes;  // while the volume was in use
};

// Searches X: for everything and recovers every listed file into `destination`.
Outcome SearchAndRecoverAll(Controller::Engine engine, const std::string& destination, const std::string& image) {
    const auto run = testsupport::SearchAndRecoverAll(engine, destination);
    Outcome outcome{run.search.files.size(), run.recovery.results, AccessModesOn(image)};
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    return outcome;
}

TEST(SourceSafety, SearchesAndRecoveriesLeaveEveryImageUnchangedAndOpenOnlyForReading) {
    struct Case {
        const char* fixture;
        int partition;
        Controller::Engine engine;
        bool deletedFiles;  // the partitioned disks hold one live file only
    };
    const Case cases[] = {
        {"ntfs", 0, kNtfs, true},      {"ntfs-tails", 0, kNtfs, true}, {"ntfs-bigdir", 0, kNtfs, true},
        {"fat32-folders", 0, kFat, true}, {"fat16", 0, kFat, true},  {"fat32", 0, kFat, true},
        {"exfat", 0, kExFat, true},    {"exfat-kept", 0, kExFat, true},
        {"disk-mbr", 1, kNtfs, false}, {"disk-mbr", 5, kFat, false}, {"disk-gpt", 1, kNtfs, false},
        {"disk-gpt", 2, kFat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + "@" + std::to_string(c.partition));
        const std::string image = testsupport::FixtureImage(c.fixture);
        const std::string before = testsupport::Sha256File(image);
        const auto modified = fs::last_write_time(image);
        Outcome outcome;
        {
            testsupport::AttachedFixture x(u'X', image, c.partition);
            outcome = SearchAndRecoverAll(c.engine, testsupport::FreshFolder("safety"), image);
        }
        EXPECT_EQ(outcome.listed > 0, c.deletedFiles);
        EXPECT_EQ(outcome.results.size(), outcome.listed);
        ASSERT_FALSE(outcome.accessModes.empty());  // the volume was still open while checked
        for (int mode : outcome.accessModes) EXPECT_EQ(mode, O_RDONLY);
        EXPECT_EQ(testsupport::Sha256File(image), before);
        EXPECT_EQ(fs::last_write_time(image), modified);
    }
}

// Every place in `image` where the UTF-16 (or 8-bit) text `from` stands, replaced by `to` of
// the same length.
std::vector<testsupport::Patch> Rename(const std::string& image, const std::string& from, const std::string& to, bool utf16) {
    std::ifstream in(image, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto encode = [&](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (utf16) out += '\0';
        }
        return out;
    };
    const std::string needle = encode(from), replacement = encode(to);
    std::vector<testsupport::Patch> patches;
    for (std::size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
        patches.push_back({at, std::vector<BYTE>(replacement.begin(), replacement.end())});
    }
    return patches;
}

TEST(SourceSafety, NamesThatTryToEscapeStayInsideTheDestination) {
    struct Case {
        const char* fixture;
        bool ntfs;
        std::vector<std::pair<std::string, std::string>> renames;  // same lengths
    };
    const Case cases[] = {
        {"ntfs", true, {{"tiny.txt", "..\\..\\xx"}, {"big.bin", "../../b"}, {"frag.bin", "/etc/pwn"}, {"a.txt", "..   "}}},
        // FAT short names, as stored: the deleted entry's first byte is 0xE5.
        {"fat16", false, {{"\xE5INY    TXT", "\xE5/..\\    TX"}, {"\xE5IG     BIN", "\xE5..      ."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string original = testsupport::FixtureImage(c.fixture);
        std::vector<testsupport::Patch> patches;
        for (const auto& [from, to] : c.renames) {
            auto found = Rename(original, from, to, c.ntfs);
            ASSERT_FALSE(found.empty()) << from;
            patches.insert(patches.end(), found.begin(), found.end());
        }
        const std::string image = testsupport::PatchedCopy(c.fixture, patches, "escape");
        const std::string outer = testsupport::FreshFolder("escape");
        const std::string destination = outer + "/inside/dest";
        fs::create_directories(destination);
        Outcome outcome;
        {
            testsupport::AttachedFixture x(u'X', image);
            outcome = SearchAndRecoverAll(c.ntfs ? kNtfs : kFat, destination, image);
        }
        // The hostile names reached the recovery.
        ASSERT_TRUE(std::any_of(outcome.results.begin(), outcome.results.end(),
                                [](const FileResultReport& r) { return r.oldName.find(u"..") != std::u16string::npos; }));
        for (const auto& result : outcome.results) {
            if (result.newName.empty()) continue;
            const std::string written = fs::weakly_canonical(Utf16ToUtf8(result.newName)).string();
            EXPECT_EQ(written.rfind(destination + "/", 0), 0u) << written;
        }
        // Nothing appeared beside or above the destination.
        std::size_t outside = 0;
        for (const auto& entry : fs::recursive_directory_iterator(outer)) {
            const std::string path = entry.path().string();
            if (path != outer + "/inside" && path != destination && path.rfind(destination + "/", 0) != 0) ++outside;
        }
        EXPECT_EQ(outside, 0u);
        EXPECT_FALSE(fs::exists("/etc/pwn"));
    }
}

}  // namespace
