// The search dialog's folder text, the result rows and the recover request built from rows.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/common/MessageTexts.h"
#include "engine/common/Requests.h"
#include "frontend/RecoverSelection.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

const std::u16string kGuid = u"{01234567-89ab-cdef-0123-456789abcdef}";

TEST(SearchSetup, FolderTextsAreCheckedAndSplit) {
    struct Case {
        std::u16string text;
        bool accepted;
        std::u16string root, folderPath;  // empty root: the split gives nothing
    };
    const Case cases[] = {
        {u"X:", true, u"X:\\", u"\\"},
        {u"d:\\Data", true, u"D:\\", u"\\Data\\"},
        {u"d:\\Data\\", true, u"D:\\", u"\\Data\\"},
        {u"\\\\?\\Volume" + kGuid + u"\\Docs", true, u"\\\\?\\VOLUME{01234567-89AB-CDEF-0123-456789ABCDEF}\\", u"\\Docs\\"},
        {u"\\\\?\\Volume" + kGuid, true, u"\\\\?\\VOLUME{01234567-89AB-CDEF-0123-456789ABCDEF}\\", u"\\"},
        {u"\\\\?\\Volume{0123456789abcdef0123456789abcdef012}\\", false, u"", u""},    // 35 characters
        {u"\\\\?\\Volume{0123456789abcdef0123456789abcdef01234}\\", false, u"", u""},  // 37
        {u"Data", false, u"", u""},
        {u"1:\\", false, u"1:\\", u"\\"},  // not a letter: refused by the check, though it splits
        {u"é:\\x", true, u"É:\\", u"\\x\\"},
        {u"", false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        EXPECT_EQ(SearchSetup::IsAcceptedFolderText(c.text), c.accepted);
        const auto parts = SearchSetup::SplitFolderText(c.text);
        ASSERT_EQ(parts.has_value(), !c.root.empty());
        if (parts) {
            EXPECT_EQ(parts->root, c.root);
            EXPECT_EQ(parts->folderPath, c.folderPath);
        }
    }
}

TEST(SearchSetup, TheOldSystemTakesDriveLettersOnly) {
    platform::system_testing::SetReportedVersion(4, 0, 1381);
    EXPECT_FALSE(SearchSetup::IsAcceptedFolderText(u"\\\\?\\Volume" + kGuid + u"\\"));
    EXPECT_FALSE(SearchSetup::SplitFolderText(u"\\\\?\\Volume" + kGuid + u"\\").has_value());
    const auto parts = SearchSetup::SplitFolderText(u"c:\\Docs");
    platform::system_testing::ResetReportedVersion();
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->root, u"C:\\");
}

TEST(SearchSetup, DriveTypesAndEngines) {
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_FIXED), 0u);
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_REMOVABLE), 0u);
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_REMOTE), SearchSetup::MSG_DRIVE_REMOTE);
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_CDROM), SearchSetup::MSG_DRIVE_CDROM);
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_RAMDISK), SearchSetup::MSG_DRIVE_RAMDISK);
    EXPECT_EQ(SearchSetup::DriveRefusal(DRIVE_NO_ROOT_DIR), SearchSetup::MSG_DRIVE_UNUSABLE);
    for (DWORD message : {SearchSetup::MSG_DRIVE_REMOTE, SearchSetup::MSG_DRIVE_CDROM, SearchSetup::MSG_DRIVE_RAMDISK,
                          SearchSetup::MSG_DRIVE_UNUSABLE, SearchSetup::MSG_FOLDER_TEXT_INVALID}) {
        EXPECT_NE(std::u16string(MessageTexts::Text(message)), u"") << message;
    }
    EXPECT_EQ(SearchSetup::EngineForFileSystem(u"NTFS"), Controller::Engine::Ntfs);
    EXPECT_EQ(SearchSetup::EngineForFileSystem(u"FAT32"), Controller::Engine::Fat);
    EXPECT_EQ(SearchSetup::EngineForFileSystem(u""), Controller::Engine::Fat);

    const SearchSetup::FolderParts folder{u"X:\\", u"\\Docs\\"};
    const SearchRequest known = SearchSetup::MakeSearchRequest(u"*.txt", folder, false, true);
    EXPECT_EQ(known.bIncludeSubDirectories, 0u);
    EXPECT_EQ(known.SearchOptions, 0);
    const SearchRequest all = SearchSetup::MakeSearchRequest(u"", folder, true, false);
    EXPECT_EQ(all.bIncludeSubDirectories, 1u);
    EXPECT_EQ(all.SearchOptions, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    EXPECT_EQ(SearchSetup::MakeSearchRequest(u"", folder, true, false, true).SearchOptions,
              SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
    EXPECT_EQ(BuildSearchPayload(all).size(), 14u + 2 * (0 + 6 + 3));  // the spare two bytes included
}

FileFoundReport Report(DWORD flags, DWORD id1, DWORD id2, ULONGLONG size, std::u16string name) {
    FileFoundReport report{};
    report.header.RecordFlags = flags;
    report.header.RecordId1 = id1;
    report.header.RecordId2 = id2;
    report.header.DataSize = size;
    report.header.FileTime = 0x01D68DB12C5B0000ull;
    report.fullName = std::move(name);
    return report;
}

TEST(ResultRows, TextsOfARow) {
    const auto ntfs = ResultRows::FromReport(Report(RECORD_FLAG_NTFS, 84, RECORD_ID_NONE, 6000, u"X:\\Trash\\a.txt"));
    EXPECT_EQ(ntfs.name, u"a.txt");
    EXPECT_EQ(ntfs.folder, u"X:\\Trash\\");
    EXPECT_EQ(ntfs.sizeText, u"6KB");
    EXPECT_EQ(ntfs.firstValue, u"84");
    EXPECT_EQ(ntfs.secondValue, u" ");
    EXPECT_TRUE(ntfs.folderKnown);

    const auto bare = ResultRows::FromReport(Report(RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN, 90, RECORD_ID_NONE, 1, u"lost.txt"));
    EXPECT_EQ(bare.name, u"lost.txt");
    EXPECT_EQ(bare.folder, MessageTexts::Text(ResultRows::MSG_FOLDER_UNKNOWN));
    EXPECT_FALSE(bare.folderKnown);

    // A FAT file inside a deleted folder: bit 31 of the first value shows as a negative "%ld".
    const auto fat = ResultRows::FromReport(Report(0, 0x80000832, 2, 9000, u"Y:\\Trash\\Sub\\~.TXT"));
    EXPECT_EQ(fat.firstValue, u"-2147481550");
    EXPECT_EQ(fat.secondValue, u"2");
    EXPECT_EQ(RecoverSelection::ParseEngineValue(fat.firstValue), 0x80000832u);
    EXPECT_TRUE(fat.folderKnown);

    // A FAT file of a lost folder: the folder the search named it under, but not a known one.
    const auto lost = ResultRows::FromReport(Report(RECORD_FLAG_FOLDER_UNKNOWN, 0x8000009E, 2, 10, u"Y:\\Lost folder 000160\\~A.TXT"));
    EXPECT_EQ(lost.name, u"~A.TXT");
    EXPECT_EQ(lost.folder, u"Y:\\Lost folder 000160\\");
    EXPECT_FALSE(lost.folderKnown);

    for (const auto& [bytes, text] : std::vector<std::pair<ULONGLONG, std::u16string>>{
             {0, u"0KB"}, {1, u"1KB"}, {1024, u"1KB"}, {1025, u"2KB"}, {1048576, u"1,024KB"}, {1073741824ull * 1024, u"1,073,741,824KB"}}) {
        EXPECT_EQ(ResultRows::SizeText(bytes), text) << bytes;
    }
    FILETIME time{};
    SYSTEMTIME calendar{2020, 9, 0, 23, 12, 27, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&calendar, &time));
    EXPECT_EQ(ResultRows::CalendarText(time), "2020-09-23T12:27:00");
}

TEST(RecoverSelection, EngineValuesReadAsWcstoulReadsThem) {
    const std::pair<std::u16string, DWORD> cases[] = {
        {u"84", 84}, {u"0x1F", 31}, {u"010", 8}, {u"-1", 0xFFFFFFFF}, {u"  7", 7},
        {u"", 0}, {u" ", 0}, {u"99999999999", 0xFFFFFFFF}, {u"12abc", 12},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(RecoverSelection::ParseEngineValue(text), value) << Utf16ToUtf8(text);
}

ResultRows::Row Row(std::u16string first, std::u16string second, std::u16string folder, std::u16string name) {
    ResultRows::Row row;
    row.firstValue = std::move(first);
    row.secondValue = std::move(second);
    row.folder = std::move(folder);
    row.name = std::move(name);
    return row;
}

DWORD Dword(const std::vector<BYTE>& bytes, std::size_t at) {
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

TEST(RecoverSelection, TheRequestFromRows) {
    const std::u16string destination = u"/tmp/out";
    const std::size_t d = 2 * (destination.size() + 1);

    // NTFS: a row whose first value is not above 0 is left out; the option still goes out with
    // the first entry written.
    const auto zero = Row(u"0", u" ", u"X:\\", u"a");
    const auto negative = Row(u"-5", u" ", u"X:\\", u"b");
    const auto good = Row(u"84", u" ", u"X:\\", u"c");
    const auto ntfs = RecoverSelection::BuildPayload({&zero, &negative, &good}, destination, true, Controller::Engine::Ntfs);
    ASSERT_EQ(ntfs.size(), d + 12 * 2);
    EXPECT_EQ(Dword(ntfs, d), RECOVER_OPTION_RECREATE_FOLDERS);
    EXPECT_EQ(Dword(ntfs, d + 4), 84u);
    EXPECT_EQ(Dword(ntfs, d + 16), kRecoverListEnd);
    EXPECT_TRUE(RecoverSelection::BuildPayload({&zero}, destination, true, Controller::Engine::Ntfs).empty());

    // FAT: paths of 10 and 20 characters give entries at D + 4 and D + 34, the terminator at
    // D + 84, in a payload of D + 92 bytes.
    const auto first = Row(u"2147483647", u"3", u"Y:\\Docs\\", u"ab");        // 10 characters
    const auto second = Row(u"-2147481550", u"2", u"Y:\\Trash\\", u"0123456789a");  // 20
    const auto fat = RecoverSelection::BuildPayload({&first, &second}, destination, false, Controller::Engine::Fat);
    ASSERT_EQ(fat.size(), d + 92);
    EXPECT_EQ(Dword(fat, d), 0u);
    EXPECT_EQ(Dword(fat, d + 4), 0x7FFFFFFFu);
    EXPECT_EQ(Dword(fat, d + 34), 0x80000832u);
    EXPECT_EQ(Dword(fat, d + 38), 2u);
    EXPECT_EQ(Dword(fat, d + 84), kRecoverListEnd);
    const auto parsed = ParseFatRecoverPayload(fat.data(), fat.size());
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->Entries.size(), 2u);
    EXPECT_EQ(parsed->Entries[1].Path, u"Y:\\Trash\\0123456789a");
}

}  // namespace
