// The results list's row store: texts kept in one heap block that grows by the list's rule,
// read back per subitem, and sorted by the list's comparison.
#include "ui/RowStore.h"

#include <gtest/gtest.h>

#include "platform/win/wstring.h"

namespace {

ResultRows::Row MakeRow(const std::u16string& path, ULONGLONG size, ULONGLONG ticks, DWORD id1, DWORD id2 = RECORD_ID_NONE) {
    FileFoundReport report{};
    report.header.RecordFlags = RECORD_FLAG_NTFS;
    report.header.RecordId1 = id1;
    report.header.RecordId2 = id2;
    report.header.DataSize = size;
    report.header.FileTime = ticks;
    report.fullName = path;
    return ResultRows::FromReport(report);
}

std::vector<std::u16string> Column(const RowStore& store, int subitem) {
    std::vector<std::u16string> texts;
    for (std::size_t i = 0; i < store.Count(); ++i) texts.push_back(store.Text(i, subitem));
    return texts;
}

TEST(RowStore, KeepsEachRowsTextsAndGrowsInLargeSteps) {
    RowStore store;
    ASSERT_TRUE(store.Append(MakeRow(u"X:\\Docs\\a.txt", 1025, 132450000000000000ULL, 70)));
    EXPECT_EQ(store.Text(0, RowStore::kName), u"a.txt");
    EXPECT_EQ(store.Text(0, RowStore::kSize), u"2KB");
    EXPECT_EQ(store.Text(0, RowStore::kFolder), u"X:\\Docs\\");
    EXPECT_EQ(store.Text(0, RowStore::kFirstValue), u"70");
    EXPECT_EQ(store.Text(0, RowStore::kSecondValue), u" ");  // no second value: a blank
    EXPECT_EQ(store.Time(0).dwHighDateTime, static_cast<DWORD>(132450000000000000ULL >> 32));
    EXPECT_EQ(store.SizeKb(0), 2u);
    // name 5 + size 3 + folder 8 + "70" 2 + " " 1, each with its NUL, and 4 units of time.
    EXPECT_EQ(store.UsedBytes(), 2u * (5 + 3 + 8 + 2 + 1) + 18);
    EXPECT_EQ(store.CapacityBytes(), 65535u - 1);  // whole units of the 65,535 bytes
    // Rows until the capacity is reached: the block grows to the used size + 65,535 bytes.
    while (store.UsedBytes() + 64 < store.CapacityBytes()) store.Append(MakeRow(u"X:\\b", 1, 0, 71));
    const std::size_t before = store.UsedBytes();
    ASSERT_TRUE(store.Append(MakeRow(u"X:\\Docs\\a-much-longer-name-that-does-not-fit-any-more.txt", 1, 0, 72)));
    EXPECT_EQ(store.CapacityBytes(), (before + 65535) / 2 * 2);  // 65,535 more while that is above half
    EXPECT_EQ(store.Text(store.Count() - 1, RowStore::kName), u"a-much-longer-name-that-does-not-fit-any-more.txt");
    // A large store grows by half its used size at a time.
    while (store.UsedBytes() < 300000) store.Append(MakeRow(u"X:\\c\\some-name.txt", 1, 0, 73));
    const std::size_t grownFrom = store.CapacityBytes();
    while (store.CapacityBytes() == grownFrom) store.Append(MakeRow(u"X:\\c\\some-name.txt", 1, 0, 73));
    EXPECT_GE(store.CapacityBytes(), grownFrom + grownFrom / 2 - 64);
    store.Clear();
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(store.CapacityBytes(), 0u);
}

TEST(RowStore, SortsLargerFirstThenReversesAndComparesEachColumnItsOwnWay) {
    RowStore store;
    store.Append(MakeRow(u"X:\\b\\beta", 2048, 300, 9));        // 2KB
    store.Append(MakeRow(u"X:\\a\\alpha", 1234567, 100, 100));  // 1,206KB: digits only, not text order
    store.Append(MakeRow(u"X:\\c\\gamma", 10, 0x1'0000'0000ULL, 20));
    store.SortBy(RowStore::kSize);
    EXPECT_TRUE(store.Descending());
    EXPECT_EQ(Column(store, RowStore::kName), (std::vector<std::u16string>{u"alpha", u"beta", u"gamma"}));
    store.SortBy(RowStore::kSize);
    EXPECT_FALSE(store.Descending());
    EXPECT_EQ(Column(store, RowStore::kName), (std::vector<std::u16string>{u"gamma", u"beta", u"alpha"}));
    store.SortBy(RowStore::kTime);  // the high half first
    EXPECT_EQ(Column(store, RowStore::kName).front(), u"gamma");
    store.SortBy(RowStore::kFirstValue);  // as numbers: 9 < 20 < 100
    EXPECT_EQ(Column(store, RowStore::kFirstValue), (std::vector<std::u16string>{u"9", u"20", u"100"}));
    store.SortBy(RowStore::kFolder);
    EXPECT_EQ(Column(store, RowStore::kFolder), (std::vector<std::u16string>{u"X:\\c\\", u"X:\\b\\", u"X:\\a\\"}));
}

TEST(RowStore, AQuarterOfAMillionRowsSortAndReadBack) {
    RowStore store;
    constexpr DWORD kRows = 250000;
    for (DWORD i = 0; i < kRows; ++i) {
        ASSERT_TRUE(store.Append(MakeRow(u"X:\\f\\" + Utf8ToUtf16(std::to_string((i * 7919u) % kRows)), i, i, i + 1)));
    }
    store.SortBy(RowStore::kFirstValue);
    EXPECT_EQ(store.Text(0, RowStore::kFirstValue), Utf8ToUtf16(std::to_string(kRows)));
    EXPECT_EQ(store.Text(kRows - 1, RowStore::kFirstValue), u"1");
    store.SortBy(RowStore::kName);  // the direction is the list's, not the column's: this click ascends
    EXPECT_EQ(store.Text(0, RowStore::kName), u"0");
    EXPECT_EQ(store.Text(kRows - 1, RowStore::kName), u"99999");
}

}  // namespace
