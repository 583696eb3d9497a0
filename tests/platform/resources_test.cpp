// Resources: a module loaded from a file by name, its strings, menus, accelerators and pictures,
// and the parsers of their text forms on good and damaged input.
#include "platform/win/resources.h"

#include <gtest/gtest.h>

#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/win/wstring.h"

namespace {

class ResourceModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The search folder has to be set before the load, because the bare file name below is
        // looked up in it.
        platform::modules_testing::SetSearchFolder(KESTREX_RESOURCE_FOLDER);
        module = LoadLibraryW(u"FendrelRes.dll");
        // An ASSERT in SetUp stops the test before its body runs, so no test body sees a null
        // module.
        ASSERT_NE(module, nullptr);
    }
    // TearDown drops the reference SetUp took and then calls Reset, so each test starts from its
    // own fresh load.
    void TearDown() override {
        FreeLibrary(module);
        platform::modules_testing::Reset();
    }
    HMODULE module = nullptr;
};

// The second load, spelled differently, returns the same handle and raises the count to 2. The
// FreeLibrary drops it back to one, and the GetProcAddress that follows shows the module is still
// usable on SetUp's reference.
TEST_F(ResourceModule, IsLoadedFromItsFileAndCountsItsReferences) {
    EXPECT_EQ(LoadLibraryW(u"fendrelres"), module);  // any case, with or without ".dll"
    EXPECT_EQ(platform::modules_testing::ReferenceCount(u"FendrelRes"), 2u);
    FreeLibrary(module);
    EXPECT_NE(GetProcAddress(module, kResourceTableExport), nullptr);
    // Cleared first so that the check below sees the error GetProcAddress set, not one left over
    // from an earlier call.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Names that carry a relative or absolute folder are refused with the same ERROR_MOD_NOT_FOUND
    // as an unknown name.
    for (const char16_t* name : {u"NoSuchModule.dll", u"../FendrelRes", u"/tmp/FendrelRes"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr) << Utf16ToUtf8(name);
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
}

TEST_F(ResourceModule, StringsAreCutToTheBufferAndMissingOnesSayNotFound) {
    // A call with no buffer and size 0 returns the string's full length, which is used here to
    // size the buffer.
    const int length = LoadStringW(module, 145, nullptr, 0);
    ASSERT_GT(length, 40);
    // One extra slot for the terminator. The 'x' fill means the zero checked at index length must
    // have been written by LoadStringW, not left there.
    std::u16string whole(static_cast<std::size_t>(length) + 1, u'x');
    EXPECT_EQ(LoadStringW(module, 145, whole.data(), length + 1), length);
    EXPECT_EQ(whole[static_cast<std::size_t>(length)], 0);
    EXPECT_NE(whole.find(u"D:\\Docs"), std::u16string::npos);  // "\\" in the file is one backslash
    WCHAR cut[8];
    // Worked case: with 8 slots, 7 characters and a terminator are copied and 7 is returned. A
    // result equal to size minus one is the sign that the string may be longer.
    EXPECT_EQ(LoadStringW(module, 145, cut, 8), 7);  // filled completely: the caller grows its buffer
    EXPECT_EQ(std::u16string(cut), whole.substr(0, 7));
    SetLastError(0);
    // ID 65000 is not in the module: the result is 0, the buffer is set to an empty string, and a
    // non-zero last error is left.
    EXPECT_EQ(LoadStringW(module, 65000, cut, 8), 0);
    EXPECT_EQ(cut[0], 0);
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(ResourceModule, MenusAcceleratorsAndPictures) {
    // The menu and the accelerator table below share ID 304 but are looked up as different
    // resource kinds.
    const HMENU bar = LoadMenuW(module, MAKEINTRESOURCEW(304));
    ASSERT_NE(bar, nullptr);
    // Every top-level item must be a popup, and command 40005 has to turn up in at least one of
    // their submenus.
    const auto popups = platform::MenuItems(bar);
    ASSERT_GE(popups.size(), 3u);
    bool exitFound = false;
    for (const auto& popup : popups) {
        ASSERT_NE(popup.flags & MF_POPUP, 0u);
        for (const auto& item : platform::MenuItems(popup.submenu)) exitFound |= item.command == 40005;
    }
    EXPECT_TRUE(exitFound);
    EXPECT_EQ(GetSubMenu(bar, 99), nullptr);
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(DestroyMenu(bar));  // a stale handle is refused

    const HACCEL keys = LoadAcceleratorsW(module, MAKEINTRESOURCEW(304));
    ASSERT_NE(keys, nullptr);
    // The first call, with no buffer, returns the entry count. The second must copy exactly that
    // many entries.
    const int count = CopyAcceleratorTableW(keys, nullptr, 0);
    ASSERT_GT(count, 0);
    std::vector<ACCEL> entries(static_cast<std::size_t>(count));
    EXPECT_EQ(CopyAcceleratorTableW(keys, entries.data(), count), count);
    EXPECT_TRUE(DestroyAcceleratorTable(keys));

    // One Picture is reused for both cursors, so the second PictureOf must clear the SVG left by
    // the first, as the empty() check shows.
    platform::Picture picture;
    const HCURSOR splitter = LoadCursorW(module, MAKEINTRESOURCEW(103));
    ASSERT_TRUE(platform::PictureOf(splitter, picture));
    EXPECT_NE(picture.svg.find("<svg"), std::string_view::npos);
    EXPECT_GT(picture.hotspotX, 0);
    // A system cursor loaded with a null module is reported through systemCursor and carries no
    // SVG.
    const HCURSOR wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_WAIT));
    ASSERT_TRUE(platform::PictureOf(wait, picture));
    EXPECT_EQ(picture.systemCursor, IDC_WAIT);
    EXPECT_TRUE(picture.svg.empty());
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(9999)), nullptr);
    // Dialog 331 is only located here, not loaded.
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(331), MAKEINTRESOURCEW(RT_DIALOG)) != nullptr, true);
}

// Each line is modifiers joined by '+', the key, a tab and the command. Every success includes
// FVIRTKEY, and F5 maps to 0x74, VK_F5. The failures are an unknown key, an unknown modifier, a
// space instead of the tab, a command above WORD's 65535, and an empty key after '+'.
TEST(ResourceText, AcceleratorLines) {
    struct Case {
        const char* line;
        bool ok;
        BYTE virt;
        WORD key, command;
    };
    const Case cases[] = {
        {"Ctrl+F\t40003", true, FVIRTKEY | FCONTROL, 'F', 40003},
        {"Ctrl+Shift+F\t40039", true, FVIRTKEY | FCONTROL | FSHIFT, 'F', 40039},
        {"F5\t40006", true, FVIRTKEY, 0x74, 40006},
        {"Alt+Return\t40010", true, FVIRTKEY | FALT, VK_RETURN, 40010},
        {"F13\t1", false, 0, 0, 0},
        {"Hyper+A\t1", false, 0, 0, 0},
        {"Ctrl+F 40003", false, 0, 0, 0},  // the tab is required
        {"Ctrl+F\t70000", false, 0, 0, 0},
        {"Ctrl+\t1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Zeroed so that every case starts alike; the fields are compared only when parsing
        // succeeds.
        ACCEL accel{};
        ASSERT_EQ(platform::ParseAcceleratorLine(c.line, accel), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(accel.fVirt, c.virt);
        EXPECT_EQ(accel.key, c.key);
        EXPECT_EQ(accel.cmd, c.command);
    }
}

// Lines starting with '#' are skipped, entries are number-tab-text, and a CRLF ending's '\r' is
// not part of the text. An entry with nothing after the tab is found and gives an empty string.
TEST(ResourceText, StringTableLines) {
    const std::string_view table = "# comment\n1\tName\n2\tTwo\\tparts\\nand \\\\ one\r\n20\t\n";
    std::u16string text;
    EXPECT_TRUE(platform::FindStringInTable(table, 1, text));
    EXPECT_EQ(text, u"Name");
    EXPECT_TRUE(platform::FindStringInTable(table, 2, text));
    // Escapes are decoded: backslash-t gives a tab, backslash-n a newline, and a doubled backslash
    // one backslash.
    EXPECT_EQ(text, u"Two\tparts\nand \\ one");
    EXPECT_TRUE(platform::FindStringInTable(table, 20, text));
    EXPECT_EQ(text, u"");
    EXPECT_FALSE(platform::FindStringInTable(table, 3, text));
    // A line with no tab is not an entry, even when its number matches.
    EXPECT_FALSE(platform::FindStringInTable("3 no tab\n", 3, text));
}

// Here the first argument is a virtual-key code. The result is the name's length, and 0 for a key
// that has no name.
TEST(KeyNames, AsTheKeyboardNamesThem) {
    struct Case {
        WORD key;
        const char16_t* name;
    };
    for (const Case& c : {Case{VK_ESCAPE, u"Esc"}, Case{VK_END, u"End"}, Case{VK_TAB, u"Tab"}, Case{'A', u"A"}, Case{0x74, u"F5"}}) {
        WCHAR name[16];
        EXPECT_GT(GetKeyNameTextW(c.key, name, 16), 0);
        EXPECT_EQ(std::u16string(name), c.name);
    }
    WCHAR name[16];
    EXPECT_EQ(GetKeyNameTextW(0xE7, name, 16), 0);
}

}  // namespace
