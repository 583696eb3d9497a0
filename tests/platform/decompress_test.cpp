// LZNT1 on a compression unit of the fixture volume, on small hand-made streams, and on damage.
#include "platform/fs/decompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/win/modules.h"
#include "platform/fs/ntfs_format.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/volume_source.h"

namespace {

// The bytes the fixture generator writes for a file: 31-byte lines naming the file and the
// offset (stepping by 32), cut to the size.
std::vector<BYTE> GeneratedContent(const std::string& relativePath, std::size_t size) {
    std::string tag = relativePath.size() > 18 ? relativePath.substr(relativePath.size() - 18) : relativePath;
    tag.resize(18, '.');
    std::string out;
    for (std::size_t offset = 0; out.size() < size; offset += 32) {
        char digits[16];
        std::snprintf(digits, sizeof digits, " %011zu\n", offset);
        out += tag + digits;
    }
    out.resize(size);
    return std::vector<BYTE>(out.begin(), out.end());
}

TEST(Lznt1, DecompressesACompressionUnitOfTheFixture) {
    std::string error;
    auto source = platform::VolumeSource::Open(testsupport::FixtureImage("ntfs"), &error);
    auto volume = platform::NtfsVolume::Open(source, &error);
    ASSERT_NE(volume, nullptr) << error;
    // The live compressed file: its first 16 clusters are one compression unit.
    std::vector<BYTE> record;
    std::vector<ntfs::Run> runs;
    for (std::uint64_t n = 16; n < volume->RecordCount() && runs.empty(); ++n) {
        DWORD code = 0;
        if (!volume->ReadRecord(n, record, &code)) continue;
        const auto name = ntfs::FindAttribute(record.data(), record.size(), ntfs::kAttrFileName);
        const auto value = name ? ntfs::ResidentValue(record.data(), record.size(), *name) : std::nullopt;
        if (!value || (*value)[64] != 8 || std::memcmp(value->data() + 66, u"live.txt", 16) != 0) continue;
        const auto data = ntfs::FindAttribute(record.data(), record.size(), ntfs::kAttrData);
        ASSERT_TRUE(data && ntfs::AttributeRuns(record.data(), record.size(), *data, runs));
    }
    ASSERT_FALSE(runs.empty());
    const std::size_t cluster = volume->BytesPerCluster();
    std::vector<BYTE> unit;
    std::size_t clusters = 0;
    for (const auto& r : runs) {  // the stored clusters of the first 16
        for (std::uint64_t k = 0; k < r.length && clusters < 16; ++k, ++clusters) {
            if (r.lcn == ntfs::kSparseLcn) continue;
            unit.resize(unit.size() + cluster);
            ASSERT_TRUE(source->ReadAt((static_cast<std::uint64_t>(r.lcn) + k) * cluster, unit.data() + unit.size() - cluster, cluster));
        }
    }
    ASSERT_LT(unit.size(), 16 * cluster);  // compressed: fewer clusters than the unit holds
    std::vector<BYTE> out(16 * cluster, 0xEE);
    ULONG produced = 0;
    ASSERT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), static_cast<ULONG>(out.size()), unit.data(),
                                  static_cast<ULONG>(unit.size()), &produced), 0);
    EXPECT_EQ(produced, out.size());
    EXPECT_EQ(out, GeneratedContent("Compressed/live.txt", out.size()));

    // Bound by name, as the engine finds it.
    HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDecompressBuffer")), reinterpret_cast<void*>(&RtlDecompressBuffer));
    FreeLibrary(ntdll);
}

TEST(Lznt1, ChunkForms) {
    // "abc" as literals, then a back-reference 3 back for 6 bytes (it overlaps its own output).
    const std::vector<BYTE> compressed = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20};
    // A stored chunk of 5 bytes.
    const std::vector<BYTE> stored = {0x04, 0x30, 'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const char* what;
        std::vector<BYTE> input;
        ULONG room;
        std::string expected;
    };
    std::vector<BYTE> both = compressed;
    both.insert(both.end(), stored.begin(), stored.end());
    const Case cases[] = {
        {"a compressed chunk", compressed, 100, "abcabcabc"},
        {"a stored chunk", stored, 100, "hello"},
        {"output cut at the buffer's end", compressed, 4, "abca"},
        {"a chunk short of 4096 is followed by zeros", both, 8192, std::string("abcabcabc") + std::string(4096 - 9, '\0') + "hello"},
        {"an end header stops", {0x00, 0x00, 0x05, 0xB0}, 100, ""},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> out(c.room, 0x77);
        ULONG produced = 0;
        ASSERT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), c.room, c.input.data(),
                                      static_cast<ULONG>(c.input.size()), &produced), 0) << c.what;
        // Compared as a whole, reported briefly (a miss would print kilobytes of zeros).
        EXPECT_TRUE(std::string(out.begin(), out.begin() + produced) == c.expected)
            << c.what << ": " << produced << " bytes, expected " << c.expected.size();
    }
}

TEST(Lznt1, DamageIsRefusedAndNothingIsTouchedOutOfBounds) {
    struct Case {
        const char* what;
        std::vector<BYTE> input;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"a chunk longer than the input", {0x40, 0xB0, 0x00, 'a'}, STATUS_BAD_COMPRESSION_BUFFER},
        {"a reference before any output", {0x03, 0xB0, 0x01, 0x00, 0x00}, STATUS_BAD_COMPRESSION_BUFFER},
        {"a reference further back than the output", {0x04, 0xB0, 0x02, 'a', 0x00, 0x30}, STATUS_BAD_COMPRESSION_BUFFER},
        {"a reference cut short", {0x02, 0xB0, 0x02, 'a', 0x00}, STATUS_BAD_COMPRESSION_BUFFER},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> out(64);
        ULONG produced = 9;
        EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), 64, c.input.data(), static_cast<ULONG>(c.input.size()),
                                      &produced), c.status) << c.what;
    }
    BYTE out[16];
    ULONG produced = 0;
    const BYTE any[2] = {1, 2};
    EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_NONE, out, 16, any, 2, &produced), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_DEFAULT, out, 16, any, 2, &produced), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlDecompressBuffer(3, out, 16, any, 2, &produced), STATUS_UNSUPPORTED_COMPRESSION);

    // Random input of every size into every small output: whatever it says, it stays in bounds
    // (the sanitizers watch) and never claims more output than there is room for.
    std::mt19937 random(1);
    for (int round = 0; round < 3000; ++round) {
        std::vector<BYTE> input(random() % 300);
        for (auto& b : input) b = static_cast<BYTE>(random());
        if (input.size() >= 2 && round % 2 == 0) input[1] |= 0x80;  // mostly compressed chunks
        std::vector<BYTE> output(random() % 9000);
        ULONG size = 0;
        const NTSTATUS status = RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, output.data(), static_cast<ULONG>(output.size()),
                                                    input.data(), static_cast<ULONG>(input.size()), &size);
        if (status == 0) {
            EXPECT_LE(size, output.size());
        }
    }
}

}  // namespace
