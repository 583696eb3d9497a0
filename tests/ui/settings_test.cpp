// The persisted settings: recent lists through a plain list box, column widths and the pane
// placement with their caches, each against a store of its own.
#include "ui/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fixtures.h"
#include "platform/win/wstring.h"

namespace {

// Keeps a recent-list box in memory: the vector holds the drop-down's entries in order, index 0 at
// the top, and the string holds its edit field, so the Settings recent-list calls can be checked
// without a window.
class PlainBox : public RecentListBox {
public:
    std::vector<std::u16string> items;
    std::u16string edit;
    int Count() const override { return static_cast<int>(items.size()); }
    // Uses at(), so reading an index at or past Count() throws std::out_of_range.
    std::u16string ItemText(int i) const override { return items.at(static_cast<std::size_t>(i)); }
    void InsertItem(int i, const std::u16string& text) override { items.insert(items.begin() + i, text); }
    void RemoveItem(int i) override { items.erase(items.begin() + i); }
    std::u16string EditText() const override { return edit; }
    void SetEditText(const std::u16string& text) override { edit = text; }
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a store file named after the test, removed first so nothing written by an
        // earlier run is read back.
        const std::string file = testsupport::TempDir() + "/settings-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::remove(file.c_str());
        // Points the store at that file through KESTREX_REGISTRY, overwriting any value already
        // set; TearDown unsets it.
        setenv("KESTREX_REGISTRY", file.c_str(), 1);
        // Without this, widths or placements cached by an earlier test could answer in place of
        // the new store.
        Settings::ClearCaches();
    }
    void TearDown() override { unsetenv("KESTREX_REGISTRY"); }
};

// Writes text as the key's default value, each UTF-16 unit as two bytes low byte first plus a
// terminating zero unit, so "ab" becomes 6 bytes; a failed ASSERT returns only from this helper.
void WriteDefault(const char16_t* key, const std::u16string& text) {
    HKEY slot = nullptr;
    std::vector<BYTE> data;
    for (char16_t c : text + u'\0') data.insert(data.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
    // A null value name selects the key's default value, and 0 means the write succeeded.
    ASSERT_EQ(Settings::WriteSetting(slot, key, nullptr, data.data(), static_cast<DWORD>(data.size()), REG_SZ), 0);
    RegCloseKey(slot);
}

TEST_F(SettingsTest, RecentEntriesMoveToTheTopAndTheOldestFallOff) {
    PlainBox box;
    box.items = {u"a.txt", u"report.DOC", u"b.txt"};
    // "Report.doc" matches "report.DOC" without regard to case, so the old entry is replaced and
    // the new spelling goes to the top.
    Settings::AddRecentEntry(box, u"Report.doc", Settings::kMaxRecent);
    EXPECT_EQ(box.items, (std::vector<std::u16string>{u"Report.doc", u"a.txt", u"b.txt"}));
    EXPECT_EQ(box.edit, u"Report.doc");
    // With 3 entries already there, 15 more make 18, and the count stays at 15, so the cap drops
    // the three at the bottom.
    for (int i = 0; i < 15; ++i) Settings::AddRecentEntry(box, Utf8ToUtf16("f" + std::to_string(i)), Settings::kMaxRecent);
    ASSERT_EQ(box.Count(), 15);
    EXPECT_EQ(box.items.front(), u"f14");
    EXPECT_EQ(box.items.back(), u"f0");  // the three older entries went out

    std::optional<std::u16string> taken;
    box.edit.clear();
    // An empty edit field still returns true but yields no entry; a filled one yields its text and
    // moves it to the top.
    EXPECT_TRUE(Settings::TakeRecentEntry(box, taken, Settings::kMaxRecent));
    EXPECT_FALSE(taken.has_value());
    box.edit = u"f3";
    EXPECT_TRUE(Settings::TakeRecentEntry(box, taken, Settings::kMaxRecent));
    EXPECT_EQ(taken, u"f3");
    EXPECT_EQ(box.items.front(), u"f3");
}

TEST_F(SettingsTest, ListsSaveAndLoadAndAShorterSaveLeavesOldEntriesIgnored) {
    const auto key = Settings::kSearchLists;
    PlainBox ten;
    for (int i = 0; i < 10; ++i) ten.items.push_back(Utf8ToUtf16("pattern" + std::to_string(i)));
    ASSERT_TRUE(Settings::SaveRecentList(ten, key, u"NumSearchString", u"SearchString", Settings::kMaxRecent));
    PlainBox three;
    three.items = {u"x", u"y", u"z"};
    // The shorter save writes three entries under the same names as the first three of the ten.
    ASSERT_TRUE(Settings::SaveRecentList(three, key, u"NumSearchString", u"SearchString", Settings::kMaxRecent));
    PlainBox loaded;
    ASSERT_TRUE(Settings::LoadRecentList(loaded, key, u"NumSearchString", u"SearchString", Settings::kMaxRecent));
    EXPECT_EQ(loaded.items, three.items);
    HKEY slot = nullptr;
    DWORD size = 0;
    // A size query with a null buffer succeeds, so SearchString9 is still stored; loading stopped
    // at the saved count of three.
    EXPECT_EQ(Settings::ReadSetting(slot, key, u"SearchString9", nullptr, size), 0);  // still there, unread
    RegCloseKey(slot);
    PlainBox none;
    // No Owner list was ever saved, so loading fails and leaves the box empty.
    EXPECT_FALSE(Settings::LoadRecentList(none, key, u"NumOwner", u"Owner", Settings::kMaxRecent));
    EXPECT_EQ(none.Count(), 0);
}

// A cached value is reused only when the stored text cannot be read, and the all-zero widths read
// earlier are not kept as a cache, so the later 1..8 come from the store.
TEST_F(SettingsTest, ColumnWidthsAndTheirCache) {
    int widths[8] = {};
    EXPECT_FALSE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane));  // absent
    WriteDefault(Settings::kTwoPaneColumns, u"120*60");
    EXPECT_FALSE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane));  // six missing
    WriteDefault(Settings::kTwoPaneColumns, u"0*0*0*0*0*0*0*0");
    EXPECT_TRUE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane));  // accepted from the store
    WriteDefault(Settings::kTwoPaneColumns, u"1*2*3*4*5*6*7*8");
    EXPECT_TRUE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane));  // all zeros: not from the cache
    EXPECT_EQ(widths[7], 8);
    WriteDefault(Settings::kTwoPaneColumns, u"garbage");
    EXPECT_TRUE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::TwoPane));  // now from the cache
    EXPECT_EQ(widths[0], 1);
    // SearchDlg has neither a stored value nor a cached one.
    EXPECT_FALSE(Settings::ReadColumnWidths(widths, 8, Settings::ColumnList::SearchDlg));
}

TEST_F(SettingsTest, PanePlacementIsCheckedAndKept) {
    int numbers[4] = {};
    int first = 0;
    WriteDefault(Settings::kLeftPane, u"1,10,28,5,400");  // w below x: not taken
    EXPECT_FALSE(Settings::ReadRectangle(Settings::kLeftPane, numbers, first));
    // The first field goes to first and the next four fill numbers in order.
    WriteDefault(Settings::kLeftPane, u"7,0,28,250,600");
    ASSERT_TRUE(Settings::ReadRectangle(Settings::kLeftPane, numbers, first));
    EXPECT_EQ(first, 7);
    EXPECT_EQ(std::vector<int>(numbers, numbers + 4), (std::vector<int>{0, 28, 250, 600}));
    WriteDefault(Settings::kLeftPane, u"1,2,3");  // incomplete: the cached placement stays
    ASSERT_TRUE(Settings::ReadRectangle(Settings::kLeftPane, numbers, first));
    EXPECT_EQ(numbers[2], 250);
}

}  // namespace

namespace {

// The main window's placement: what was written comes back; a stored text that does not hold
// together gives nothing, and the window keeps its own size.
TEST_F(SettingsTest, TheWindowPlacementComesBackOrNothingDoes) {
    // A fresh store holds no placement.
    EXPECT_FALSE(Settings::ReadWindowPlacement().has_value());
    ASSERT_TRUE(Settings::WriteWindowPlacement({900, 700, true}));
    const auto kept = Settings::ReadWindowPlacement();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->width, 900);
    EXPECT_EQ(kept->height, 700);
    EXPECT_TRUE(kept->maximised);
    // A zero width is refused on writing.
    EXPECT_FALSE(Settings::WriteWindowPlacement({0, 700, false}));
    // Each text has too few fields, a first field of 2, a negative or zero size, a width too
    // large, or a field that is not a number.
    for (const std::u16string text : {u"none", u"0,900", u"2,900,700", u"0,-5,700", u"0,900,0", u"1,900000,700", u"0,9x,700"}) {
        WriteDefault(Settings::kMainWindowPlacement, text);
        EXPECT_FALSE(Settings::ReadWindowPlacement().has_value()) << Utf16ToUtf8(text);
    }
}

TEST_F(SettingsTest, AChoiceComesBackOrItsDefaultDoes) {
    // With nothing stored, the default passed in comes back; once a choice is written, it wins
    // over either default.
    EXPECT_TRUE(Settings::ReadChoice(Settings::kRecoverChoices, u"RecreateFolders", true));
    EXPECT_FALSE(Settings::ReadChoice(Settings::kRecoverChoices, u"RecreateFolders", false));
    ASSERT_TRUE(Settings::WriteChoice(Settings::kRecoverChoices, u"RecreateFolders", true));
    EXPECT_TRUE(Settings::ReadChoice(Settings::kRecoverChoices, u"RecreateFolders", false));
    ASSERT_TRUE(Settings::WriteChoice(Settings::kRecoverChoices, u"RecreateFolders", false));
    EXPECT_FALSE(Settings::ReadChoice(Settings::kRecoverChoices, u"RecreateFolders", true));
}

}  // namespace
