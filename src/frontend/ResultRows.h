// How a found file's record shows in a list: the name and folder split from the posted path, the
// size in whole KB, the time stamp as a calendar text. Both front ends make these texts only
// when they print or paint a file; the records themselves stay as posted (FoundFiles).
#pragma once

#include <string>
#include <string_view>

#include "engine/common/Reports.h"
#include "platform/win/wintime.h"

namespace ResultRows {

// The folder text of a file whose folder could not be rebuilt.
inline constexpr DWORD MSG_FOLDER_UNKNOWN = 449;

// The name and folder of a posted path, as a row shows them: split after the last "\", or
// the whole path as the name when an NTFS record says the folder was not rebuilt (`folderKnown`
// false, and the folder is then empty here; a row shows message 449 there). A FAT file of a lost
// folder has its path split, with `folderKnown` false: the folder is one of the search's own.
struct NameParts {
    std::u16string_view name;
    std::u16string_view folder;
    bool folderKnown;
};
// `nameChars` (the record's NameChars), when not 0, is the name's length at the end of the path.
NameParts SplitFullName(std::u16string_view fullName, DWORD recordFlags, std::size_t nameChars = 0);
NameParts SplitFullName(std::u16string_view fullName, const FendrelUiRecordHeader& header);
// The folder a row shows: the posted one, or message 449 when the record has none.
std::u16string_view FolderText(const NameParts& parts);

// Bytes rounded up to whole KB: what a row shows, sorts by and adds up for a selection.
inline constexpr ULONGLONG WholeKb(ULONGLONG bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }
// Bytes rounded up to whole KB, digits grouped by "," every three: 1 -> "1KB", 1048576 -> "1,024KB".
std::u16string SizeText(ULONGLONG bytes);

// The time stamp as a calendar date and time, no zone conversion: "2020-09-13T12:26:40".
std::string CalendarText(const FILETIME& time);
// The same written into `text` (a listing formats one per file); the view is of `text`.
inline constexpr std::size_t kCalendarChars = 48;
std::string_view CalendarText(const FILETIME& time, char (&text)[kCalendarChars]);

// ---- A recovery's per-file results, as both front ends name and count them ----

// The word a result line of `kestrex-cli recover` starts with: "recovered", "recovered*",
// "failed", "no-space", "skipped" ("unknown" for any other code).
const char* ResultWord(DWORD resultCode);

// Why a file was not written, from the destination's error its result carries, in a few words
// ("no permission to write there"); empty when none was given.
std::u16string ReasonText(DWORD error);

// Whether a written file took another name than its own: the last component of the host path
// written (`newName`) differs from the last one of the file's path on the volume (`oldName`), as
// when its own name was taken ("tiny.txt;0") or had to be made safe or cut for the destination.
bool WrittenUnderAnotherName(std::u16string_view oldName, std::u16string_view newName);

// The results of a recovery counted by outcome, and the files written under another name.
struct ResultCounts {
    std::size_t recovered = 0, filled = 0, failed = 0, noSpace = 0, skipped = 0, other = 0;
    std::size_t renamed = 0;
    void Add(DWORD resultCode, std::u16string_view oldName, std::u16string_view newName);
    std::size_t Handled() const { return recovered + filled + failed + noSpace + skipped + other; }
    // Failed for want of room included: the files that were asked for and are not there.
    std::size_t NotWritten() const { return failed + noSpace + other; }
};

}  // namespace ResultRows
