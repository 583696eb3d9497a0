// The search set-up (folder text, refusals, engine and request), how a found file's record shows,
// and the recover request built from records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "engine/common/MessageTexts.h"
#include "engine/common/Requests.h"
#include "frontend/FilePreview.h"
#include "frontend/FoundFiles.h"
#include "frontend/LimitTexts.h"
#include "frontend/RecoverSelection.h"
#include "frontend/ResultRows.h"
#include "frontend/SearchSetup.h"
#include "frontend/ShownText.h"
#include "platform/host/system.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "collect.h"
#include "fixtures.h"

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

TEST(LimitTexts, SizesAndDatesAsPeopleTypeThem) {
    const std::pair<const char*, std::optional<ULONGLONG>> sizes[] = {
        {"4096", 4096}, {" 10K ", 10240}, {"2MiB", 2ULL << 20}, {"1 G", 1ULL << 30}, {"3kb", 3072}, {"0", 0},
        {"18446744073709551615", ~0ULL}, {"18446744073709551616", std::nullopt}, {"16777216T", std::nullopt},
        {"", std::nullopt}, {"K", std::nullopt}, {"ten", std::nullopt}, {"5Q", std::nullopt}, {"5KiBs", std::nullopt},
        {"-1", std::nullopt}, {"1.5M", std::nullopt}};
    for (const auto& [text, bytes] : sizes) EXPECT_EQ(LimitTexts::ParseSize(text), bytes) << text;

    // The ticks of a date are those the listing shows as that date.
    const auto shown = [](ULONGLONG ticks) {
        return ResultRows::CalendarText(FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)});
    };
    const std::pair<const char*, const char*> dates[] = {
        {"2024-05-01", "2024-05-01T00:00:00"},     {"2024-05-01T13:45", "2024-05-01T13:45:00"},
        {"2024-05-01 13:45:10", "2024-05-01T13:45:10"}, {"2024-02-29", "2024-02-29T00:00:00"},
        {"1601-01-01", "1601-01-01T00:00:00"}};
    for (const auto& [text, calendar] : dates) {
        const auto ticks = LimitTexts::ParseDate(text);
        ASSERT_TRUE(ticks.has_value()) << text;
        EXPECT_EQ(shown(*ticks), calendar);
    }
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-04-31", "2024-5-1", "2024-05-01T24:00", "2024-05-01T12",
                            "2024-05-01T12:00:60", "2024-05-01T12:00:00Z", "1600-12-31", "yesterday", ""}) {
        EXPECT_FALSE(LimitTexts::ParseDate(bad).has_value()) << bad;
    }
    std::string_view bad;
    const auto limits = LimitTexts::Parse({"1K", "", " ", "2024-01-02"}, bad);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->minSize, 1024u);
    EXPECT_EQ(limits->maxSize, ~0ULL);
    EXPECT_EQ(limits->modifiedFrom, 0u);
    EXPECT_EQ(shown(limits->modifiedBefore), "2024-01-02T00:00:00");
    EXPECT_FALSE(LimitTexts::Parse({"1K", "lots", "", ""}, bad).has_value());
    EXPECT_EQ(bad, "lots");
}

// What a preview makes of the bytes it read: pictures by their signatures, texts in their
// encodings (a sequence cut by the end of what was read left out), anything else as hex.
TEST(FilePreview, KindsTextsAndHex) {
    using Bytes = std::vector<BYTE>;
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    Bytes bitmap(30, 0);
    bitmap[0] = 'B', bitmap[1] = 'M', bitmap[14] = 40;
    const struct {
        const char* what;
        Bytes in;
        FilePreview::Kind kind;
        std::u16string text;  // compared for texts only
    } cases[] = {
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}, FilePreview::Kind::Picture, {}},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, FilePreview::Kind::Picture, {}},
        {"gif", bytes("GIF89a\x01"), FilePreview::Kind::Picture, {}},
        {"bmp", bitmap, FilePreview::Kind::Picture, {}},
        {"BM text", bytes("BMW and other cars, a list of them"), FilePreview::Kind::Text, u"BMW and other cars, a list of them"},
        {"ascii", bytes("line one\r\n\tline two\n"), FilePreview::Kind::Text, u"line one\r\n\tline two\n"},
        {"utf-8 with mark", bytes("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"), FilePreview::Kind::Text, u"\u00E9t\u00E9 \U0001F600"},
        {"utf-8 cut", bytes("caf\xC3\xA9 \xE6\x97"), FilePreview::Kind::Text, u"caf\u00E9 "},
        {"utf-16le", {0xFF, 0xFE, 'h', 0, 0xE9, 0}, FilePreview::Kind::Text, u"h\u00E9"},
        {"utf-16be", {0xFE, 0xFF, 0x65, 0xE5, 0, 'x'}, FilePreview::Kind::Text, u"\u65E5x"},
        {"latin-1", bytes("na\xEFve caf\xE9"), FilePreview::Kind::Text, u"na\u00EFve caf\u00E9"},
        {"binary", {'M', 'Z', 0x90, 0, 3, 0}, FilePreview::Kind::Binary, {}},
        {"empty", {}, FilePreview::Kind::Binary, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FilePreview::KindOf(c.in), c.kind);
        if (c.kind == FilePreview::Kind::Text) {
            EXPECT_EQ(FilePreview::TextOf(c.in), c.text);
        }
    }
    const Bytes hex = bytes("0123456789abcdef\x01Z");
    EXPECT_EQ(FilePreview::HexLines(hex),
              "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
              "00000010  01 5a                                             |.Z|\n");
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

FendrelUiRecordHeader Header(DWORD flags, DWORD id1, DWORD id2, ULONGLONG size = 0) {
    FendrelUiRecordHeader header{};
    header.RecordFlags = flags;
    header.RecordId1 = id1;
    header.RecordId2 = id2;
    header.DataSize = size;
    header.FileTime = 0x01D68DB12C5B0000ull;
    return header;
}

TEST(ResultRows, NamesFoldersAndSizesOfARecord) {
    struct Case {
        DWORD flags;
        std::u16string fullName, name, folderText;
        bool known;
        std::size_t nameChars = 0;
    };
    const std::u16string unknown(MessageTexts::Text(ResultRows::MSG_FOLDER_UNKNOWN));
    const Case cases[] = {
        {RECORD_FLAG_NTFS, u"X:\\Trash\\a.txt", u"a.txt", u"X:\\Trash\\", true},
        // An NTFS record whose folder was not rebuilt posts its bare name.
        {RECORD_FLAG_NTFS | RECORD_FLAG_FOLDER_UNKNOWN, u"lost.txt", u"lost.txt", unknown, false},
        {0, u"Y:\\Trash\\Sub\\~.TXT", u"~.TXT", u"Y:\\Trash\\Sub\\", true},
        // A FAT file of a lost folder: the folder the search named it under, but not a known one.
        {RECORD_FLAG_FOLDER_UNKNOWN, u"Y:\\Lost folder 000160\\~A.TXT", u"~A.TXT", u"Y:\\Lost folder 000160\\", false},
        {RECORD_FLAG_FOLDER_UNKNOWN, u"NOSLASH.TXT", u"NOSLASH.TXT", unknown, false},
        // A FAT name that holds backslashes comes with its length: they make no folder.
        {0, u"Y:\\Docs\\..\\a.txt", u"..\\a.txt", u"Y:\\Docs\\", true, 8},
        {RECORD_FLAG_FOLDER_UNKNOWN, u"a\\b", u"a\\b", unknown, false, 3},
        // A name that holds a "\\" comes with its length: its own "\\" separates nothing.
        {RECORD_FLAG_NTFS, u"X:\\Docs\\C:\\Windows", u"C:\\Windows", u"X:\\Docs\\", true, 10},
        {RECORD_FLAG_NTFS, u"X:\\a\\b", u"b", u"X:\\a\\", true, 1},
        {RECORD_FLAG_NTFS, u"a\\b", u"a\\b", u"", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.fullName));
        const ResultRows::NameParts parts = ResultRows::SplitFullName(c.fullName, c.flags, c.nameChars);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(ResultRows::FolderText(parts), c.folderText);
        EXPECT_EQ(parts.folderKnown, c.known);
    }

    struct Size {
        ULONGLONG bytes, kilobytes;
        std::u16string text;
    };
    for (const Size& size : {Size{0, 0, u"0KB"}, Size{1, 1, u"1KB"}, Size{1024, 1, u"1KB"}, Size{1025, 2, u"2KB"},
                             Size{1048576, 1024, u"1,024KB"}, Size{1073741824ull * 1024, 1073741824, u"1,073,741,824KB"}}) {
        EXPECT_EQ(ResultRows::WholeKb(size.bytes), size.kilobytes) << size.bytes;
        EXPECT_EQ(ResultRows::SizeText(size.bytes), size.text) << size.bytes;
    }
    FILETIME time{};
    SYSTEMTIME calendar{2020, 9, 0, 23, 12, 27, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&calendar, &time));
    EXPECT_EQ(ResultRows::CalendarText(time), "2020-09-23T12:27:00");
}

TEST(RecoverSelection, TypedIdsAreDecimalAndWhole) {
    const std::pair<std::string, std::optional<DWORD>> cases[] = {
        {"84", 84}, {"0107", 107}, {"0", 0}, {"4294967295", 0xFFFFFFFF},
        {"4294967296", std::nullopt}, {"12x", std::nullopt}, {"0x1F", std::nullopt}, {"-1", std::nullopt},
        {"+5", std::nullopt}, {" 7", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(RecoverSelection::ParseTypedId(text), value) << text;
}

DWORD Dword(const std::vector<BYTE>& bytes, std::size_t at) {
    DWORD value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

TEST(RecoverSelection, TheRequestFromRecords) {
    const std::u16string destination = u"/tmp/out";
    const std::size_t d = 2 * (destination.size() + 1);

    // NTFS: a record whose number is not above 0 (as a signed value) is left out; the option
    // still goes out with the first entry written.
    FoundFiles ntfsFiles;
    ntfsFiles.Add(Header(RECORD_FLAG_NTFS, 0, RECORD_ID_NONE), u"X:\\a");
    ntfsFiles.Add(Header(RECORD_FLAG_NTFS, 0xFFFFFFFB, RECORD_ID_NONE), u"X:\\b");  // -5
    ntfsFiles.Add(Header(RECORD_FLAG_NTFS, 84, RECORD_ID_NONE), u"X:\\c");
    const std::size_t all[] = {0, 1, 2};
    const auto ntfs = RecoverSelection::BuildPayload(ntfsFiles, all, destination, true, Controller::Engine::Ntfs);
    ASSERT_EQ(ntfs.size(), d + 12 * 2);
    EXPECT_EQ(Dword(ntfs, d), RECOVER_OPTION_RECREATE_FOLDERS);
    EXPECT_EQ(Dword(ntfs, d + 4), 84u);
    EXPECT_EQ(Dword(ntfs, d + 16), kRecoverListEnd);
    const std::size_t firstOnly[] = {0};
    EXPECT_TRUE(RecoverSelection::BuildPayload(ntfsFiles, firstOnly, destination, true, Controller::Engine::Ntfs).empty());

    // FAT, in the order picked: paths of 10 and 20 characters give entries at D + 4 and D + 34,
    // the terminator at D + 84, in a payload of D + 92 bytes. A file with no second value asks
    // for 0; one with no folder has the unknown-folder text before its name.
    FoundFiles fatFiles;
    fatFiles.Add(Header(0, 0x80000832, 2), u"Y:\\Trash\\0123456789a");  // 20 characters
    fatFiles.Add(Header(0, 0x7FFFFFFF, 3), u"Y:\\Docs\\ab");             // 10
    fatFiles.Add(Header(RECORD_FLAG_FOLDER_UNKNOWN, 9, RECORD_ID_NONE), u"NOSLASH.TXT");
    const std::size_t picked[] = {1, 0};
    const auto fat = RecoverSelection::BuildPayload(fatFiles, picked, destination, false, Controller::Engine::Fat);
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

    const std::size_t noFolder[] = {2};
    const auto bare = RecoverSelection::BuildPayload(fatFiles, noFolder, destination, false, Controller::Engine::Fat);
    const auto bareParsed = ParseFatRecoverPayload(bare.data(), bare.size());
    ASSERT_TRUE(bareParsed.has_value());
    ASSERT_EQ(bareParsed->Entries.size(), 1u);
    EXPECT_EQ(bareParsed->Entries[0].RecordId1, 9u);
    EXPECT_EQ(bareParsed->Entries[0].RecordId2, 0u);
    EXPECT_EQ(bareParsed->Entries[0].Path, std::u16string(MessageTexts::Text(ResultRows::MSG_FOLDER_UNKNOWN)) + u"NOSLASH.TXT");
}

// The sizes a progress display measures a run by are those of the entries sent, in their order:
// a file left out of the request has none.
TEST(RecoverSelection, SizesOfTheEntriesSent) {
    FoundFiles files;
    files.Add(Header(RECORD_FLAG_NTFS, 0, RECORD_ID_NONE, 7), u"X:\\left-out");
    files.Add(Header(RECORD_FLAG_NTFS, 84, RECORD_ID_NONE, 5000), u"X:\\a");
    files.Add(Header(RECORD_FLAG_NTFS, 85, RECORD_ID_NONE, 12), u"X:\\b");
    const std::size_t picked[] = {2, 0, 1};
    std::vector<ULONGLONG> sizes{99};
    ASSERT_FALSE(RecoverSelection::BuildPayload(files, picked, u"/tmp/out", false, Controller::Engine::Ntfs, false, &sizes).empty());
    EXPECT_EQ(sizes, (std::vector<ULONGLONG>{12, 5000}));
}

// A destination is an absolute host path of a folder files can be made in; anything else is
// refused before a run, with the system's reason where it gives one.
TEST(RecoverSelection, DestinationsAreCheckedBeforeARun) {
    const std::string base = testsupport::FreshFolder("frontend-destination");
    std::filesystem::create_directories(base);
    std::ofstream(base + "/file") << "x";
    using Kind = RecoverSelection::DestinationRefusal::Kind;
    struct Case {
        std::u16string typed;
        std::optional<Kind> refused;
    };
    const Case cases[] = {
        {Utf8ToUtf16(base), std::nullopt},
        {Utf8ToUtf16(base + "/new/deeper/"), std::nullopt},  // made
        {u"F:\\Recovered", Kind::NotAbsolute},
        {u"f:/Recovered", Kind::NotAbsolute},
        {u"Recovered", Kind::NotAbsolute},
        {u"./Recovered", Kind::NotAbsolute},
        {u"~/Recovered", Kind::NotAbsolute},
        {u"", Kind::NotAbsolute},
        {Utf8ToUtf16(base + "/file"), Kind::Unusable},
        {Utf8ToUtf16(base + "/file/below"), Kind::Unusable},
    };
    for (const Case& c : cases) {
        const auto refusal = RecoverSelection::CheckDestination(c.typed);
        EXPECT_EQ(refusal.has_value(), c.refused.has_value()) << Utf16ToUtf8(c.typed);
        if (refusal && c.refused) {
            EXPECT_EQ(refusal->kind, *c.refused) << Utf16ToUtf8(c.typed);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(base + "/new/deeper"));
}

// What each result is called and counted as, and which written files took another name.
TEST(ResultRows, ResultsAreNamedAndCounted) {
    struct Case {
        DWORD code;
        std::u16string oldName, newName;
        const char* word;
        bool renamed;
    };
    const Case cases[] = {
        {RESULT_WRITTEN, u"X:\\Docs\\tiny.txt", u"/out/Docs/tiny.txt", "recovered", false},
        {RESULT_WRITTEN, u"X:\\Docs\\tiny.txt", u"/out/tiny.txt;0", "recovered", true},
        {RESULT_WRITTEN_FILLED, u"X:\\a\x1b.txt", u"/out/a_.txt", "recovered*", true},  // made safe
        {RESULT_WRITTEN_FILLED, u"X:\\b.txt", u"/out/b.txt", "recovered*", false},
        {RESULT_FAILED, u"X:\\c.txt", u"", "failed", false},
        {RESULT_DEST_FULL, u"X:\\d.txt", u"", "no-space", false},
        {RESULT_SKIPPED, u"X:\\e.txt", u"", "skipped", false},
        {12345, u"X:\\f.txt", u"", "unknown", false},
    };
    ResultRows::ResultCounts counts;
    for (const Case& c : cases) {
        EXPECT_STREQ(ResultRows::ResultWord(c.code), c.word);
        EXPECT_EQ(ResultRows::WrittenUnderAnotherName(c.oldName, c.newName), c.renamed) << Utf16ToUtf8(c.newName);
        counts.Add(c.code, c.oldName, c.newName);
    }
    EXPECT_EQ(counts.recovered, 2u);
    EXPECT_EQ(counts.filled, 2u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.noSpace, 1u);
    EXPECT_EQ(counts.skipped, 1u);
    EXPECT_EQ(counts.other, 1u);
    EXPECT_EQ(counts.renamed, 2u);
    EXPECT_EQ(counts.Handled(), std::size(cases));
    EXPECT_EQ(counts.NotWritten(), 3u);
}

TEST(FoundFiles, KeepsWholeRecordsOnly) {
    FoundFiles files;
    std::vector<BYTE> block(FileFoundBlockSize(3));
    const FendrelUiRecordHeader header = Header(RECORD_FLAG_NTFS, 7, RECORD_ID_NONE, 5000);
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + kFendrelNameOffset, u"a.b", 6);
    ASSERT_TRUE(files.Add(block));
    EXPECT_EQ(files.FullName(0), u"a.b");
    EXPECT_EQ(files.Header(0).DataSize, 5000u);
    // A name that runs to the end of its block without a NUL is not kept.
    std::vector<BYTE> cut(kFendrelNameOffset + 6);
    std::memcpy(cut.data(), &header, sizeof header);
    std::memcpy(cut.data() + kFendrelNameOffset, u"abc", 6);
    EXPECT_FALSE(files.Add(cut));
    EXPECT_FALSE(files.Add(std::span<const BYTE>(block.data(), kFendrelNameOffset + 1)));
    EXPECT_EQ(files.Count(), 1u);

    // A path whose name holds a NUL comes with its length, which must end on the block's NUL.
    const std::u16string withNul(u"X:\\n\0l", 6);
    FendrelUiRecordHeader sized = header;
    sized.PathChars = 6;
    sized.NameChars = 3;
    std::vector<BYTE> nul(FileFoundBlockSize(6));
    std::memcpy(nul.data(), &sized, sizeof sized);
    std::memcpy(nul.data() + kFendrelNameOffset, withNul.data(), 12);
    ASSERT_TRUE(files.Add(nul));
    EXPECT_EQ(files.FullName(1), withNul);
    EXPECT_EQ(ResultRows::SplitFullName(files.FullName(1), files.Header(1)).name, withNul.substr(3));
    sized.PathChars = 5;  // not followed by a NUL
    std::memcpy(nul.data(), &sized, sizeof sized);
    EXPECT_FALSE(files.Add(nul));
    sized.PathChars = 400;  // beyond the block
    std::memcpy(nul.data(), &sized, sizeof sized);
    EXPECT_FALSE(files.Add(nul));
    EXPECT_EQ(files.Count(), 2u);
}

// Names from a volume as both front ends show them: controls and direction characters escaped,
// everything else (a backslash included) as it is.
TEST(ShownText, EscapesControlAndDirectionCharacters) {
    const struct {
        std::u16string in, shown;
    } cases[] = {
        {u"report.txt", u"report.txt"},
        {u"\x1b]0;PWNED\x07", u"\\x1b]0;PWNED\\x07"},
        {u"a\nb\rc\td", u"a\\x0ab\\x0dc\\x09d"},
        {std::u16string(u"n\0l", 3), u"n\\x00l"},
        {u"\x01\x1f\x7f\x80\x9f", u"\\x01\\x1f\\x7f\\x80\\x9f"},
        {u"photo\u202Egpj.exe", u"photo\\u202egpj.exe"},
        {u"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069", u"\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        {u"\u200E\u200F\u061C", u"\\u200e\\u200f\\u061c"},
        // Neighbours of the ranges, and characters that only look unusual, stay.
        {u" ~\u00A0\u00E9\u202F\u2065\u206A\u200D", u" ~\u00A0\u00E9\u202F\u2065\u206A\u200D"},
        {u"C:\\Windows", u"C:\\Windows"},
        {u"été — résumé.txt", u"été — résumé.txt"},
        {u"\U0001F600", u"\U0001F600"},
        // A surrogate without its partner names no character.
        {std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC01)}, u"a\\ud800b\\udc01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.shown));
        EXPECT_EQ(ShownText::Escape(c.in), c.shown);
        EXPECT_EQ(ShownText::Utf8(c.in), Utf16ToUtf8(c.shown));
    }
    // A message keeps its line breaks; a name inside it does not keep its controls.
    EXPECT_EQ(ShownText::EscapeLines(u"first \x1b[2J\nsecond\n"), u"first \\x1b[2J\nsecond\n");
}

// The steps before a search, on attached fixture volumes: which refusal, of which kind, or
// which engine with which request.
TEST(SearchSetup, PreparesASearchOrSaysWhyNot) {
    testsupport::AttachedFixture ntfs(u'N', testsupport::FixtureImage("ntfs"));
    testsupport::AttachedFixture fat(u'F', testsupport::FixtureImage("fat32"));
    testsupport::AttachedFixture disk(u'D', testsupport::FixtureImage("disk-mbr"));
    // Zeros with the boot-sector mark: a partition table with no partitions, not a disk to advise on.
    const std::string marked = testsupport::TempDir() + "/zeros-marked.img";
    {
        std::vector<char> zeros(1 << 20, 0);
        zeros[510] = static_cast<char>(0x55);
        zeros[511] = static_cast<char>(0xAA);
        std::ofstream(marked, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    testsupport::AttachedFixture empty(u'E', marked);
    ASSERT_TRUE(ntfs.ok() && fat.ok() && disk.ok() && empty.ok());

    using Kind = SearchSetup::Refusal::Kind;
    struct Case {
        std::u16string folder;
        bool refused;
        Kind kind;
        DWORD message;  // 0 with a refusal: a text of its own
    };
    const Case cases[] = {
        {u"Docs", true, Kind::BadFolderText, SearchSetup::MSG_FOLDER_TEXT_INVALID},
        {u"Q:\\", true, Kind::RefusedVolume, SearchSetup::MSG_DRIVE_UNUSABLE},  // nothing attached
        {u"D:\\", true, Kind::RefusedVolume, 0},  // a whole disk: the advice names its partitions
        {u"n:\\Docs", false, {}, 0},
        {u"F:", false, {}, 0},
        {u"E:", true, Kind::RefusedVolume, 0},  // nothing to search: said in words of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.folder));
        const auto setup = SearchSetup::Prepare({u"*.txt", c.folder, true, false, false, {}});
        const auto* refusal = std::get_if<SearchSetup::Refusal>(&setup);
        ASSERT_EQ(refusal != nullptr, c.refused);
        if (refusal != nullptr) {
            EXPECT_EQ(refusal->kind, c.kind);
            EXPECT_EQ(refusal->message, c.message);
            EXPECT_EQ(refusal->text.empty(), c.message != 0);
        }
    }
    // A volume the host says is a network drive.
    platform::volumes_testing::OverrideDriveType(u'F', DRIVE_REMOTE);
    const auto remote = SearchSetup::Prepare({u"", u"F:\\", true, false, false, {}});
    platform::volumes_testing::OverrideDriveType(u'F', DRIVE_FIXED);
    ASSERT_TRUE(std::holds_alternative<SearchSetup::Refusal>(remote));
    EXPECT_EQ(std::get<SearchSetup::Refusal>(remote).kind, Kind::RefusedVolume);
    EXPECT_EQ(std::get<SearchSetup::Refusal>(remote).message, SearchSetup::MSG_DRIVE_REMOTE);

    const auto ntfsSetup = SearchSetup::Prepare({u"*.txt", u"n:\\Docs", false, true, false, {}});
    const auto& ntfsSearch = std::get<SearchSetup::Prepared>(ntfsSetup);
    EXPECT_EQ(ntfsSearch.fileSystem, u"NTFS");
    EXPECT_EQ(ntfsSearch.engine, Controller::Engine::Ntfs);
    EXPECT_EQ(ntfsSearch.shell, SearchSetup::SearchShell(Controller::Engine::Ntfs));
    EXPECT_EQ(ntfsSearch.folder.root, u"N:\\");
    EXPECT_EQ(ntfsSearch.payload,
              BuildSearchPayload(SearchSetup::MakeSearchRequest(u"*.txt", {u"N:\\", u"\\Docs\\"}, false, true, false)));
    const auto fatSetup = SearchSetup::Prepare({u"", u"F:", true, false, true, {}});
    const auto& fatSearch = std::get<SearchSetup::Prepared>(fatSetup);
    EXPECT_EQ(fatSearch.engine, Controller::Engine::Fat);
    EXPECT_EQ(fatSearch.payload, BuildSearchPayload(SearchSetup::MakeSearchRequest(u"", {u"F:\\", u"\\"}, true, false, true)));
}

// A source in which nothing announces a volume the program reads is refused before any engine
// runs, with one text; a volume that does announce one (FAT12, exFAT, a readable NTFS whose unused
// boot fields were changed) goes on to its engine, which has its own words for what it refuses.
TEST(SearchSetup, ASourceWithNoVolumeInItIsRefusedWithOneText) {
    const std::string blank = testsupport::TempDir() + "/zeros.img";
    {
        std::vector<char> zeros(1 << 20, 0);
        std::ofstream(blank, std::ios::binary).write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const std::vector<BYTE> mark = {0x55, 0xAA};
    struct Case {
        const char* what;
        std::string image;  // a fixture's name, or a path when it starts with "/"
        std::vector<testsupport::Patch> patches;
        bool refused;
    };
    const Case cases[] = {
        {"zeros", blank, {}, true},
        {"zeros with the boot-sector mark", "fat16", {{0, std::vector<BYTE>(510, 0)}, {510, mark}}, true},
        {"NTFS: OEM name", "ntfs", {{3, {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}}}, true},
        {"NTFS: no bytes per sector", "ntfs", {{0x0B, {0, 0}}}, true},
        {"NTFS: 768 bytes per sector", "ntfs", {{0x0B, {0, 3}}}, true},
        {"NTFS: no sectors per cluster", "ntfs", {{0x0D, {0}}}, true},
        {"NTFS: unused reserved sectors and table count", "ntfs", {{0x0E, {7, 0}}, {0x10, {2}}}, false},
        {"FAT16: jump bytes", "fat16", {{0, {0, 0, 0}}}, true},
        {"FAT16: 768 bytes per sector", "fat16", {{0x0B, {0, 3}}}, true},
        {"FAT16: 3 sectors per cluster", "fat16", {{0x0D, {3}}}, true},
        {"FAT16: no reserved sectors", "fat16", {{0x0E, {0, 0}}}, true},
        {"FAT32: no tables", "fat32", {{0x10, {0}}}, true},
        {"FAT32: no bytes per sector", "fat32", {{0x0B, {0, 0}}}, true},
        {"FAT32: OEM name (free text on FAT)", "fat32", {{3, {'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X'}}}, false},
        {"FAT12", "fat12", {}, false},
        {"exFAT", "fat16", {{3, {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '}}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.image.front() == '/' ? c.image
                                 : c.patches.empty()    ? testsupport::FixtureImage(c.image)
                                                        : testsupport::PatchedCopy(c.image, c.patches, "novolume" + std::to_string(n++));
        testsupport::AttachedFixture source(u'E', path);
        ASSERT_TRUE(source.ok());
        const auto setup = SearchSetup::Prepare({u"*", u"E:\\", true, false, false, {}});
        const auto* refusal = std::get_if<SearchSetup::Refusal>(&setup);
        ASSERT_EQ(refusal != nullptr, c.refused);
        if (refusal != nullptr) {
            EXPECT_EQ(refusal->kind, SearchSetup::Refusal::Kind::RefusedVolume);
            EXPECT_EQ(refusal->message, 0u);
            EXPECT_EQ(refusal->text, SearchSetup::kNoVolumeFound);
        }
    }
}

}  // namespace

namespace {

// The Files named text as the search takes it: blanks trimmed, a ";" list, a folder part split off.
TEST(SearchSetup, PatternTextsAreTrimmedListedAndSplit) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> names;
        std::u16string folder;
        bool refused;
    };
    const Case cases[] = {
        {u"*.txt ", {u"*.txt"}, u"", false},
        {u"\t *.txt", {u"*.txt"}, u"", false},
        {u"   ", {}, u"", false},
        {u"*.txt;*.bin", {u"*.txt", u"*.bin"}, u"", false},
        {u" *.txt ; ;*.bin;", {u"*.txt", u"*.bin"}, u"", false},
        {u"*.txt;", {u"*.txt"}, u"", false},
        {u"X:\\Trash\\*", {u"*"}, u"X:\\Trash", false},
        {u" X:\\Trash\\ ", {}, u"X:\\Trash", false},
        {u"Trash\\Sub\\b.txt", {u"b.txt"}, u"Trash\\Sub", false},
        {u"\\*.bin", {u"*.bin"}, u"\\", false},
        {u"Trash\\*.txt;*.bin", {}, u"", true},  // a list cannot name folders
        {u"X:\\T*\\a.txt", {}, u"", true},       // a wildcard in the folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        const SearchSetup::PatternParts parts = SearchSetup::SplitPattern(c.text);
        EXPECT_EQ(!parts.refusal.empty(), c.refused);
        if (c.refused) continue;
        EXPECT_EQ(parts.names, c.names);
        EXPECT_EQ(parts.folder, c.folder);
    }
}

TEST(SearchSetup, ANameListKeepsNamesThatMatchAnyPattern) {
    const SearchSetup::NameFilter none;
    EXPECT_FALSE(none.Active());
    EXPECT_TRUE(none.Keeps({}));  // nothing to match: the engine's pattern decided
    EXPECT_TRUE(none.KeepsName(u"a.doc"));
    const SearchSetup::NameFilter list({u"*.txt", u"b?g.bin"});
    struct Case {
        std::u16string name;
        bool kept;
    };
    for (const Case& c : {Case{u"a.txt", true}, Case{u"NOTES.TXT", true}, Case{u"big.bin", true}, Case{u"bigger.bin", false},
                          Case{u"a.txt.gz", false}, Case{u"report", false}}) {
        EXPECT_EQ(list.KeepsName(c.name), c.kept) << Utf16ToUtf8(c.name);
    }
}

TEST(SearchSetup, NothingFoundIsSaidForAFolderOnly) {
    EXPECT_EQ(SearchSetup::NothingFoundText({u"X:\\", u"\\NoSuchFolder\\"}), u"no files found in X:\\NoSuchFolder");
    EXPECT_EQ(SearchSetup::NothingFoundText({u"X:\\", u"\\Docs\\Old\\"}), u"no files found in X:\\Docs\\Old");
    EXPECT_EQ(SearchSetup::NothingFoundText({u"X:\\", u"\\"}), u"");
}

// The prepared searches of pattern texts on the NTFS fixture: the request the engine gets, the
// folder a pattern's folder part leads to, and what a list keeps of a search of every name.
TEST(SearchSetup, PatternTextsPrepareTheSearchTheyName) {
    testsupport::AttachedFixture ntfs(u'N', testsupport::FixtureImage("ntfs"));
    ASSERT_TRUE(ntfs.ok());
    struct Case {
        std::u16string pattern;
        std::u16string lookIn;
        std::u16string enginePattern;
        std::u16string folderPath;
    };
    const Case cases[] = {
        {u"*.txt ", u"N:", u"*.txt", u"\\"},
        {u"*.txt;*.bin", u"N:", u"", u"\\"},
        {u"N:\\Trash\\*", u"", u"*", u"\\Trash\\"},
        {u"N:\\Trash\\*", u"N:\\Docs", u"*", u"\\Trash\\"},
        {u"Sub\\*.txt", u"N:\\Trash", u"*.txt", u"\\Trash\\Sub\\"},
        {u"\\Trash\\a.txt", u"N:\\Docs", u"a.txt", u"\\Trash\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.pattern + u" in " + c.lookIn));
        const auto setup = SearchSetup::Prepare({c.pattern, c.lookIn, true, false, false, {}});
        ASSERT_TRUE(std::holds_alternative<SearchSetup::Prepared>(setup));
        const auto& search = std::get<SearchSetup::Prepared>(setup);
        EXPECT_EQ(search.folder.root, u"N:\\");
        EXPECT_EQ(search.folder.folderPath, c.folderPath);
        EXPECT_EQ(search.payload, BuildSearchPayload(SearchSetup::MakeSearchRequest(c.enginePattern, search.folder, true, false)));
    }
    // A list with a folder in it, or a relative folder without a Look in: the user's text to mend.
    for (const auto& [pattern, lookIn] : {std::pair<std::u16string, std::u16string>{u"Trash\\*;*.bin", u"N:"}, {u"Trash\\*", u""}}) {
        const auto setup = SearchSetup::Prepare({pattern, lookIn, true, false, false, {}});
        ASSERT_TRUE(std::holds_alternative<SearchSetup::Refusal>(setup));
        EXPECT_EQ(std::get<SearchSetup::Refusal>(setup).kind, SearchSetup::Refusal::Kind::BadFolderText);
    }

    // "*.txt;*.bin" lists what "*.txt" and "*.bin" list between them.
    const auto run = [](const std::u16string& pattern) {
        const auto setup = SearchSetup::Prepare({pattern, u"N:", true, false, false, {}});
        const auto& search = std::get<SearchSetup::Prepared>(setup);
        std::multiset<std::u16string> names;
        for (const FileFoundReport& file : testsupport::RunShell(search.shell, search.payload).files) {
            if (search.names.KeepsName(ResultRows::SplitFullName(file.fullName, file.header).name)) names.insert(file.fullName);
        }
        return names;
    };
    std::multiset<std::u16string> both = run(u"*.txt");
    const std::multiset<std::u16string> bins = run(u"*.bin");
    ASSERT_FALSE(both.empty());
    ASSERT_FALSE(bins.empty());
    both.insert(bins.begin(), bins.end());
    EXPECT_EQ(run(u"*.txt;*.bin"), both);
    EXPECT_EQ(run(u" *.bin ; *.txt "), both);
}

// A look reads a listed file through its engine into memory: its first bytes up to the limit,
// the same as the whole read begins with; "*" where clusters are taken now is said; an engine
// that is busy reads nothing.
TEST(FilePreview, ALookReadsTheFirstBytesThroughTheEngine) {
    testsupport::AttachedFixture ntfs(u'N', testsupport::FixtureImage("ntfs"));
    ASSERT_TRUE(ntfs.ok());
    const auto setup = SearchSetup::Prepare({u"*", u"N:", true, false, false, {}});
    ASSERT_TRUE(std::holds_alternative<SearchSetup::Prepared>(setup));
    const auto& search = std::get<SearchSetup::Prepared>(setup);
    FoundFiles files;
    for (const FileFoundReport& file : testsupport::RunShell(search.shell, search.payload).files) files.Add(file.header, file.fullName);
    std::size_t big = files.Count(), overwritten = files.Count();
    for (std::size_t i = 0; i < files.Count(); ++i) {
        if (files.FullName(i).ends_with(u"\\big.bin")) big = i;
        if (files.FullName(i).ends_with(u"\\filler\\1")) overwritten = i;  // every cluster taken by a later file
    }
    ASSERT_LT(big, files.Count());
    ASSERT_LT(overwritten, files.Count());
    const FilePreview::Look whole = FilePreview::ReadLook(files, big, search.engine);
    ASSERT_TRUE(whole.status.Read());
    EXPECT_FALSE(whole.status.Filled());
    EXPECT_EQ(whole.bytes.size(), whole.size);
    EXPECT_FALSE(whole.Cut());
    const FilePreview::Look first = FilePreview::ReadLook(files, big, search.engine, 100000);
    ASSERT_TRUE(first.status.Read());
    EXPECT_TRUE(first.Cut());
    EXPECT_EQ(first.bytes, std::vector<BYTE>(whole.bytes.begin(), whole.bytes.begin() + 100000));
    const FilePreview::Look taken = FilePreview::ReadLook(files, overwritten, search.engine);
    EXPECT_TRUE(taken.status.Filled());
    EXPECT_EQ(std::count(taken.bytes.begin(), taken.bytes.end(), BYTE{'*'}), static_cast<std::ptrdiff_t>(taken.size));
    Controller::StateOf(search.engine) = ENGINE_BUSY;
    const FilePreview::Look busy = FilePreview::ReadLook(files, big, search.engine);
    Controller::StateOf(search.engine) = ENGINE_IDLE;
    EXPECT_TRUE(busy.status.busy);
    EXPECT_TRUE(busy.bytes.empty());
}

}  // namespace
