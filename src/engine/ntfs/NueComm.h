// The NTFS engine's reports: deleted-file records, per-file results and search progress.
#pragma once

#include "platform/win/wintypes.h"

namespace NueComm {

// Longest full name an NTFS record carries: a 1592-byte block.
inline constexpr int kMaxFullNameChars = 775;

// ENG_FILE_FOUND for a file record: its number, "X:\folder\name" (or the bare name when the
// folder is unknown), the modification time already in local time, and the data size.
BOOL DeletedFileToController(DWORD fileRecordNumber, LPCWSTR fullName, DWORD timeLow, DWORD timeHigh,
                             DWORD sizeLow, DWORD sizeHigh, BOOL folderUnknown);
BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName);
// A ProgressRecord with an empty text.
BOOL SearchProgressToController(UINT command, DWORD percent);

}  // namespace NueComm
