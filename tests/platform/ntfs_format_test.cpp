// The NTFS layouts on small byte samples, good and damaged.
#include "platform/fs/ntfs_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 1024-byte record with a fix-up array for two strides and the given attributes.
std::vector<BYTE> Record(const std::vector<std::vector<BYTE>>& attributes) {
    std::vector<BYTE> r(1024, 0);
    StoreLE<DWORD>(r.data(), ntfs::kRecordSignature);
    StoreLE<WORD>(r.data() + 4, 48);  // update sequence array
    StoreLE<WORD>(r.data() + 6, 3);
    StoreLE<WORD>(r.data() + 48, 0x0007);  // sequence number
    StoreLE<WORD>(r.data() + 50, 0xAAAA);  // saved words
    StoreLE<WORD>(r.data() + 52, 0xBBBB);
    StoreLE<WORD>(r.data() + 510, 0x0007);
    StoreLE<WORD>(r.data() + 1022, 0x0007);
    StoreLE<WORD>(r.data() + 20, 56);
    std::size_t at = 56;
    for (const auto& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + static_cast<long>(at));
        at += a.size();
    }
    StoreLE<DWORD>(r.data() + at, ntfs::kAttrEnd);
    return r;
}

std::vector<BYTE> Resident(DWORD type, const std::vector<BYTE>& value, const std::u16string& name = u"") {
    std::vector<BYTE> a(24 + 2 * name.size(), 0);
    StoreLE<DWORD>(a.data(), type);
    a[9] = static_cast<BYTE>(name.size());
    StoreLE<WORD>(a.data() + 10, 24);
    for (std::size_t i = 0; i < name.size(); ++i) StoreLE<WCHAR>(a.data() + 24 + 2 * i, name[i]);
    StoreLE<DWORD>(a.data() + 16, static_cast<DWORD>(value.size()));
    StoreLE<WORD>(a.data() + 20, static_cast<WORD>(a.size()));
    a.insert(a.end(), value.begin(), value.end());
    while (a.size() % 8 != 0) a.push_back(0);
    StoreLE<DWORD>(a.data() + 4, static_cast<DWORD>(a.size()));
    return a;
}

std::vector<BYTE> NonResident(DWORD type, const std::vector<BYTE>& runs) {
    std::vector<BYTE> a(64, 0);
    StoreLE<DWORD>(a.data(), type);
    a[8] = 1;
    StoreLE<WORD>(a.data() + 32, 64);
    a.insert(a.end(), runs.begin(), runs.end());
    while (a.size() % 8 != 0) a.push_back(0);
    StoreLE<DWORD>(a.data() + 4, static_cast<DWORD>(a.size()));
    return a;
}

TEST(Fixup, RestoresStrideWordsAndRefusesMismatches) {
    auto r = Record({});
    ASSERT_TRUE(ntfs::ApplyFixup(r.data(), r.size(), false));
    EXPECT_EQ(LoadLE<WORD>(r.data() + 510), 0xAAAA);
    EXPECT_EQ(LoadLE<WORD>(r.data() + 1022), 0xBBBB);
    // Fixed up already: only the lenient form accepts it again.
    EXPECT_FALSE(ntfs::ApplyFixup(r.data(), r.size(), false));
    EXPECT_TRUE(ntfs::ApplyFixup(r.data(), r.size(), true));

    struct Damage {
        const char* what;
        std::size_t offset;
        WORD value;
    };
    const Damage damages[] = {
        {"torn second stride", 1022, 0x0008},
        {"array past the record", 4, 1020},
        {"odd array offset", 4, 49},
        {"more strides than the record has", 6, 4},
        {"no signature", 0, 0x4241},
    };
    for (const auto& d : damages) {
        auto bad = Record({});
        StoreLE<WORD>(bad.data() + d.offset, d.value);
        EXPECT_FALSE(ntfs::ApplyFixup(bad.data(), bad.size(), false)) << d.what;
    }
    EXPECT_FALSE(ntfs::ApplyFixup(r.data(), 40, true));
}

TEST(Attributes, WalkStopsAtTheEndAndAtAnythingThatDoesNotFit) {
    const auto r = Record({Resident(ntfs::kAttrStandardInformation, std::vector<BYTE>(72, 1)),
                           Resident(ntfs::kAttrData, {'h', 'i'}, u"ads"), Resident(ntfs::kAttrData, {'o', 'k'}),
                           NonResident(ntfs::kAttrBitmap, {0x11, 0x05, 0x20, 0x00})});
    const auto list = ntfs::ListAttributes(r.data(), r.size());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].name, u"ads");
    const auto unnamed = ntfs::FindAttribute(r.data(), r.size(), ntfs::kAttrData);
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_EQ(*ntfs::ResidentValue(r.data(), r.size(), *unnamed), (std::vector<BYTE>{'o', 'k'}));
    std::vector<ntfs::Run> runs;
    ASSERT_TRUE(ntfs::AttributeRuns(r.data(), r.size(), list[3], runs));
    EXPECT_EQ(runs, (std::vector<ntfs::Run>{{0x20, 5}}));

    auto zeroLength = r;
    StoreLE<DWORD>(zeroLength.data() + list[1].offset + 4, 0);
    EXPECT_EQ(ntfs::ListAttributes(zeroLength.data(), zeroLength.size()).size(), 1u);
    auto tooLong = r;
    StoreLE<DWORD>(tooLong.data() + list[0].offset + 4, 5000);
    EXPECT_TRUE(ntfs::ListAttributes(tooLong.data(), tooLong.size()).empty());
    auto valuePastEnd = r;
    StoreLE<DWORD>(valuePastEnd.data() + list[2].offset + 16, 4000);
    EXPECT_FALSE(ntfs::ResidentValue(valuePastEnd.data(), valuePastEnd.size(), list[2]).has_value());
    auto firstPastEnd = r;
    StoreLE<WORD>(firstPastEnd.data() + 20, 1020);
    EXPECT_TRUE(ntfs::ListAttributes(firstPastEnd.data(), firstPastEnd.size()).empty());
}

TEST(MappingPairs, DecodesRunsAndRefusesDamage) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
        std::vector<ntfs::Run> runs;
    };
    const Case cases[] = {
        {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, true, {{0x5634, 0x18}}},
        {"a negative offset", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, true, {{0x40, 4}, {0x30, 2}}},
        {"a sparse run keeps the position", {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00}, true,
         {{0x40, 4}, {-1, 8}, {0x50, 2}}},
        {"ends at the buffer's end", {0x11, 0x01, 0x05}, true, {{5, 1}}},
        {"no length bytes", {0x10, 0x05, 0x00}, false, {}},
        {"nine length bytes", {0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x00}, false, {}},
        {"field past the end", {0x31, 0x01, 0x05}, false, {}},
        {"negative length", {0x11, 0xFF, 0x05, 0x00}, false, {}},
        {"position below zero", {0x11, 0x01, 0xF0, 0x00}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<ntfs::Run> runs;
        EXPECT_EQ(ntfs::DecodeMappingPairs(c.bytes.data(), c.bytes.size(), runs), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(runs, c.runs) << c.what;
        }
    }
}

}  // namespace
