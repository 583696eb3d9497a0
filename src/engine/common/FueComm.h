// Posting routines shared by both engines: every report leaves an engine through here as a
// WM_COMMAND post to the controller window, its data in a handle-heap block whose ownership
// passes to the receiver. A report that cannot be allocated or posted is dropped (and its block
// freed); the engine carries on.
#pragma once

#include <string_view>

#include "engine/common/Reports.h"
#include "platform/win/wintypes.h"

namespace FueComm {

// Posts `command` with a copy of `size` bytes of `data` (handle 0 when size is 0), then hands a
// status number of 0 or more to the status hook. 1 when posted.
BOOL DataToController(UINT command, const void* data, DWORD size, int statusNumber);

// ENG_FILE_FOUND for a FAT entry: the two keys, "folder\name", the entry's DOS time and date
// (taken as local time), its size and the record flags; `nameChars`, when not 0, the length of
// a name that holds a "\" of its own, and what is left of its data. Records of 1568 bytes or
// more are not posted.
BOOL DeletedFileToController(DWORD recordId1, DWORD recordId2, LPCWSTR fullName, WORD dosTime, WORD dosDate,
                             DWORD sizeLow, DWORD sizeHigh, DWORD recordFlags = 0, std::size_t nameChars = 0,
                             FoundState state = {});
// ENG_FILE_RESULT, with the destination's error for a file not written (0: none given); records
// above 1592 bytes are not posted.
BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName, DWORD reason = 0);
// A ProgressRecord with a percent (or record number) and a text of up to 259 characters.
BOOL SearchProgressToController(UINT command, DWORD percent, LPCWSTR text);
// A RecoverProgressRecord: percent and the name of the file being written.
BOOL KestrunProgressToController(UINT command, DWORD percent, LPCWSTR name);
// ENG_MESSAGE_BOX with the given texts, style and guard slot.
BOOL MessageBoxToController(LPCWSTR text, LPCWSTR caption, DWORD style, LONG onceSlot);
// ENG_MESSAGE_BOX for one of the engines' messages (72, 81, ...): its text under the program's
// title, with the stop icon and no guard.
BOOL EngineMessageToController(DWORD message);

// The status trace: each shell's status and each post's status number. It changes nothing in the
// engine or the user interface. Test builds let a test install a hook to watch it (a plain
// function, read without a lock on each report); the release programs have no hook, and a report
// of status costs nothing.
#ifdef KESTREX_TEST_SEAMS
using StatusHook = void (*)(const char* routine, int statusNumber, LPCWSTR text);
void SetStatusHook(StatusHook hook);  // nullptr: none
void ReportStatus(const char* routine, int unused, int statusNumber, LPCWSTR text);
#else
inline void ReportStatus(const char*, int, int, LPCWSTR) {}
#endif

// Shared by both engines' result routines: fills and posts one ENG_FILE_RESULT record.
BOOL PostFileResult(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName, DWORD reason = 0);
// Posts one ENG_FILE_FOUND record from its header and name; `limit` is the largest block size.
BOOL PostFileFound(const FendrelUiRecordHeader& header, LPCWSTR fullName, std::size_t limit, FoundState state = {});
// The same for a path that may hold a NUL or whose name may hold a "\": the header is sent
// with the path's length and the name's (`nameChars` at the end of `fullName`).
BOOL PostFileFound(FendrelUiRecordHeader header, std::u16string_view fullName, std::size_t nameChars, std::size_t limit,
                   FoundState state = {});

}  // namespace FueComm
