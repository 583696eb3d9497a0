// The NTFS engine's reports: deleted-file records, per-file results and search progress.
#pragma once

#include <string_view>

#include "engine/common/Reports.h"
#include "platform/win/wintypes.h"

namespace NueComm {

// Longest full name an NTFS record carries: a 1592-byte block.
inline constexpr int kMaxFullNameChars = 775;

// ENG_FILE_FOUND for a file record: its number, "X:\folder\name" (or the bare name when the
// folder is unknown), the modification time already in local time, and the data size. The path
// is sent whole with its length and the name's (`nameChars`, 0 for "after the last \"): a name
// may hold a "\" or a NUL of its own; and what is left of the file's data.
BOOL DeletedFileToController(DWORD fileRecordNumber, std::u16string_view fullName, DWORD timeLow, DWORD timeHigh,
                             DWORD sizeLow, DWORD sizeHigh, BOOL folderUnknown, std::size_t nameChars = 0,
                             FoundState state = {});
BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName);
// A ProgressRecord with an empty text.
BOOL SearchProgressToController(UINT command, DWORD percent);

}  // namespace NueComm
