// The exFAT search: a depth-first walk of the folder tree from the root, listing every deleted
// entry set of a file with data and every file inside a deleted folder, each posted with its
// path and the two keys that find its set again (the folder's first cluster; the set's slot,
// with how the folder is read in the top bits).
#pragma once

#include <cstdint>
#include <optional>

#include "engine/common/Requests.h"
#include "platform/fs/exfat_format.h"
#include "platform/win/wintime.h"

namespace ExfDel {

BOOL GetDeletedFileHeadersShell(RequestBuffer* request);

// A set's modification time as the list shows it: local DOS date and time words (the record's
// form), and those words' ticks, which the search's time limits compare.
struct ListedTime {
    WORD dosDate = 0, dosTime = 0;
    ULONGLONG ticks = 0;
};
ListedTime ListedTimeOf(const exfat::EntrySet& set);
// The set's modification time in UTC, with its 10 ms part and its offset; nothing for a time
// that does not exist.
std::optional<FILETIME> ModifiedUtc(const exfat::EntrySet& set);

}  // namespace ExfDel
