// One row of the results list per found file, as the search dialog shows it: the name, the size
// in whole KB, the time stamp, the folder, and the two engine values the recover command reads
// back. The raw values stay beside the texts for front ends that print them as they are.
#pragma once

#include <string>
#include <string_view>

#include "engine/common/Reports.h"
#include "platform/win/wintime.h"

namespace ResultRows {

// The folder text of a file whose folder could not be rebuilt.
inline constexpr DWORD MSG_FOLDER_UNKNOWN = 449;

struct Row {
    std::u16string name;         // after the last "\" (the whole text for a bare name)
    std::u16string sizeText;     // "1,024KB"
    FILETIME time{};             // as reported: already local time
    std::u16string folder;       // up to and including the last "\", or the unknown-folder text
    std::u16string firstValue;   // RecordId1, "%ld"
    std::u16string secondValue;  // RecordId2, "%ld", or " " when the engine has none

    std::u16string fullName;     // the path as posted
    ULONGLONG size = 0;
    DWORD recordId1 = 0;
    DWORD recordId2 = 0;
    bool folderKnown = true;
};

Row FromReport(const FileFoundReport& report);

// The name and folder of a posted path, as a row shows them: split after the last "\", or
// the whole path as the name when an NTFS record says the folder was not rebuilt (`folderKnown`
// false, and the folder is then empty here; a row shows message 449 there). A FAT file of a lost
// folder has its path split, with `folderKnown` false: the folder is one of the search's own.
struct NameParts {
    std::u16string_view name;
    std::u16string_view folder;
    bool folderKnown;
};
NameParts SplitFullName(std::u16string_view fullName, DWORD recordFlags);
// The folder a row shows: the posted one, or message 449 when the record has none.
std::u16string_view FolderText(const NameParts& parts);

// Bytes rounded up to whole KB, digits grouped by "," every three: 1 -> "1KB", 1048576 -> "1,024KB".
std::u16string SizeText(ULONGLONG bytes);

// The time stamp as a calendar date and time, no zone conversion: "2020-09-13T12:26:40".
std::string CalendarText(const FILETIME& time);
// The same written into `text` (a listing formats one per file); the view is of `text`.
inline constexpr std::size_t kCalendarChars = 48;
std::string_view CalendarText(const FILETIME& time, char (&text)[kCalendarChars]);

}  // namespace ResultRows
