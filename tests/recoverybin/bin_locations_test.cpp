// The Recovery Bin locations: typed locations in their three forms, canonical paths, bin paths
// through the volume's name or a configured root, the warning, and the table message.
#include "recoverybin/BinLocations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/MessageTexts.h"
#include "engine/common/Reports.h"
#include "platform/win/messages.h"
#include "platform/win/wstring.h"

namespace {

using namespace BinLocations;

// The memcpy writes no terminator. Each string ends terminated only because e{} zeroed every field
// and the caller keeps each string shorter than its array.
BinVolumeEntry Entry(const std::u16string& name, WCHAR letter, const std::u16string& folder, const std::u16string& key) {
    BinVolumeEntry e{};
    std::memcpy(e.volumeName, name.data(), name.size() * 2);
    e.driveLetter = letter;
    std::memcpy(e.binFolder, folder.data(), folder.size() * 2);
    std::memcpy(e.volumeKey, key.data(), key.size() * 2);
    return e;
}

// Turns a returned heap handle into text and frees it. Handle 0 means the call failed and becomes
// "<failed>". The lock is released at the closing brace, before Free, so the block is never freed
// while locked.
std::u16string Take(OrvAlloc::HeapHandle h) {
    if (h == 0) return u"<failed>";
    std::u16string text;
    {
        OrvAlloc::LockedBlock block(h);
        text = reinterpret_cast<const char16_t*>(block.bytes());
    }
    OrvAlloc::Heap().Free(h);
    return text;
}

// The table has two volumes: X: with key "Data" and E: with key "E:". Canonical forms below start
// with the key, for example "X:\\Docs" becomes "Data\\Docs".
const std::vector<BinVolumeEntry> kTable = {Entry(u"Volume{a1}\\", u'X', u"F0", u"Data"),
                                            Entry(u"Volume{g}\\", u'E', u"F1", u"E:")};

TEST(BinLocations, TypedLocationsInTheirThreeForms) {
    struct Case {
        const char16_t* typed;
        const char16_t* canonical;
    };
    std::vector<std::u16string> boxes;
    // The replacement presenter checks each box's type and caption and returns 1 without showing
    // anything. It is restored at the end with the value returned here. The checks above that use
    // EXPECT never return early, so that restore is always reached.
    auto previous = platform::SetMessageBoxPresenter([&](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        EXPECT_EQ(type, 48u);
        EXPECT_EQ(std::u16string(caption), MessageTexts::Text(MSG_BIN_LOCATION_CAPTION));
        boxes.emplace_back(text);
        return 1;
    });
    // A location may be typed as a drive letter, a volume name or a key, and each matches
    // regardless of case ("x:", "volume{G}", "data"). Empty text means "*". "X:Docs" has no
    // backslash after the drive and "Q:" is in no entry, so both fail.
    for (const Case& c : {Case{u"", u"*"}, Case{u"*", u"*"}, Case{u"x:", u"Data\\"}, Case{u"X:\\Docs", u"Data\\Docs"},
                          Case{u"volume{G}\\a\\b.txt", u"E:\\a\\b.txt"}, Case{u"data\\notes", u"Data\\notes"},
                          Case{u"X:Docs", u"<failed>"}, Case{u"Q:\\", u"<failed>"}}) {
        EXPECT_EQ(Take(CanonicalLocation(kTable.data(), kTable.size(), c.typed)), c.canonical) << Utf16ToUtf8(c.typed);
    }
    // Only the two failing cases raised a box; the six accepted locations raised none.
    EXPECT_EQ(boxes.size(), 2u);  // one warning for each location that matched nothing
    // An empty table accepts "*" only.
    EXPECT_EQ(Take(CanonicalLocation(kTable.data(), 0, u"*")), u"*");
    EXPECT_EQ(Take(CanonicalLocation(kTable.data(), 0, u"E:\\")), u"<failed>");
    platform::SetMessageBoxPresenter(previous);
}

TEST(BinLocations, BinPathsThroughTheVolumeOrAConfiguredRoot) {
    EXPECT_EQ(Take(BinPathForLocation(kTable.data(), kTable.size(), u"E:\\a\\b.txt", false, nullptr)),
              u"\\\\?\\Volume{g}\\RecoveryBin\\F1\\a\\b.txt");
    // With a configured root, the root takes the place of the volume prefix, giving
    // G:\Bin\F1\a\b.txt.
    EXPECT_EQ(Take(BinPathForLocation(kTable.data(), kTable.size(), u"E:\\a\\b.txt", true, u"G:\\Bin\\")), u"G:\\Bin\\F1\\a\\b.txt");
    std::u16string path = u"e:\\a.txt";  // the key compares with case here
    EXPECT_EQ(BinPathForLocation(kTable.data(), kTable.size(), path.c_str(), false, nullptr), 0u);
    // Checks that the failing call left the caller's text unchanged.
    EXPECT_EQ(path, u"e:\\a.txt");
    WCHAR letter = 0;
    // Only the leading folder is matched, and without case, so "f1\\x" finds the entry whose
    // folder is F1 and yields its letter.
    EXPECT_TRUE(DriveLetterForBinFolder(kTable.data(), kTable.size(), u"f1\\x", letter));
    EXPECT_EQ(letter, u'E');
    EXPECT_FALSE(DriveLetterForBinFolder(kTable.data(), kTable.size(), u"F9", letter));
}

TEST(BinLocations, TheTableMessageReplacesTheTableWhole) {
    // The record holds its table byte count as a DWORD at offset 8, with the entries starting at
    // kTableBytesOffset.
    std::vector<BYTE> record(kTableBytesOffset + sizeof(BinVolumeEntry) * kTable.size());
    const auto bytes = static_cast<DWORD>(sizeof(BinVolumeEntry) * kTable.size());
    std::memcpy(record.data() + 8, &bytes, 4);
    std::memcpy(record.data() + kTableBytesOffset, kTable.data(), bytes);
    BinVolumeTable table;
    ASSERT_TRUE(ReplaceTable(table, record.data(), record.size()));
    EXPECT_EQ(table.count, 2u);
    {
        OrvAlloc::LockedBlock block(table.block);
        const auto* entries = reinterpret_cast<const BinVolumeEntry*>(block.bytes());
        EXPECT_EQ(entries[1].driveLetter, u'E');
    }
    // Two bytes short of two entries is not a multiple of the entry size, so the table is refused.
    const DWORD ragged = bytes - 2;  // not whole entries
    std::memcpy(record.data() + 8, &ragged, 4);
    EXPECT_FALSE(ReplaceTable(table, record.data(), record.size()));
    const DWORD tooLong = bytes + 840;  // past the record
    std::memcpy(record.data() + 8, &tooLong, 4);
    EXPECT_FALSE(ReplaceTable(table, record.data(), record.size()));
    // A refused message leaves the previous count and block in place, so the block built by the
    // first call is still the one freed here.
    EXPECT_EQ(table.count, 2u);  // kept
    OrvAlloc::Heap().Free(table.block);
}

}  // namespace
