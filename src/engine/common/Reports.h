// What the engines and the front ends exchange: report (command) numbers, the byte layouts of
// every report record, status and result codes, the engine state word, and decoders that the
// receiving side uses to read a posted block back.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/win/wintypes.h"

// Report numbers, posted as WM_COMMAND (number, heap handle or 0) to the main window.
inline constexpr UINT ENG_FILE_FOUND = 1425;
inline constexpr UINT ENG_FILE_RESULT = 1426;
inline constexpr UINT ENG_SEARCH_STARTED = 1427;
inline constexpr UINT ENG_SEARCH_PROGRESS = 1428;
inline constexpr UINT ENG_SEARCH_DONE = 1429;
inline constexpr UINT ENG_RECOVER_DONE = 1431;
inline constexpr UINT ENG_RECOVER_STARTED = 1432;
inline constexpr UINT ENG_RECOVER_PROGRESS = 1433;
inline constexpr UINT ENG_MESSAGE_BOX = 1436;
inline constexpr UINT ENG_RECOVER_SUCCEEDED = 1443;

// Status message numbers handed to the status hook with a post.
inline constexpr int STATUS_MSG_NONE = -1;
inline constexpr int STATUS_MSG_SEARCH_STARTED = 83;
inline constexpr int STATUS_MSG_SEARCH_DONE = 84;
inline constexpr int STATUS_MSG_RECOVER_STARTED = 85;
inline constexpr int STATUS_MSG_RECOVER_DONE = 86;

// Message numbers of the user-visible texts the engines ask for.
inline constexpr DWORD MSG_VOLUME_NOT_SUPPORTED = 72;
inline constexpr DWORD MSG_VOLUME_NOT_SET_UP = 81;
inline constexpr DWORD MSG_DESTINATION_UNUSABLE = 149;
inline constexpr DWORD MSG_RECOVER_CAPTION = 301;
inline constexpr DWORD MSG_BIN_LOCATION_CAPTION = 316;
inline constexpr DWORD MSG_BIN_LOCATION_UNKNOWN = 317;
// Our own: a search that met parts of the volume it could not read, and the note for an image
// cut short.
inline constexpr DWORD MSG_SEARCH_INCOMPLETE = 1501;
inline constexpr DWORD MSG_PARTIAL_IMAGE = 1502;
// A search that met folders it could walk but not name or check in full.
inline constexpr DWORD MSG_SEARCH_FOLDERS_DAMAGED = 1503;

// The one table of status codes. The engines' steps and work loops return these to their
// shells; the per-file results below are what a recovery reports. Codes a single engine keeps
// for itself are named FAT_STEP_* and NTFS_STEP_* in that engine's headers.
inline constexpr DWORD ENG_STATUS_FAILED = 71;
inline constexpr DWORD ENG_STATUS_STOPPED = 73;
inline constexpr DWORD ENG_STATUS_COMPLETED = 74;          // also: an output file created and open
inline constexpr DWORD ENG_STATUS_DEST_NOT_CREATED = 78;
inline constexpr DWORD ENG_STATUS_NO_BUFFER = 80;
inline constexpr DWORD ENG_STATUS_NO_VOLUME = 89;          // NTFS: also an MFT bitmap that cannot be read

// Per-file results of a recovery.
inline constexpr DWORD RESULT_WRITTEN = 776;
inline constexpr DWORD RESULT_WRITTEN_FILLED = 777;
inline constexpr DWORD RESULT_FAILED = 778;
inline constexpr DWORD RESULT_DEST_FULL = 785;
inline constexpr DWORD RESULT_SKIPPED = 786;  // already in the destination from an earlier run

// The per-engine state word: set to BUSY by the engine, to STOP by the user interface, polled
// by the engine between records or data blocks. Atomic, so the hand-over is well defined.
inline constexpr DWORD ENGINE_IDLE = 10;
inline constexpr DWORD ENGINE_BUSY = 20;
inline constexpr DWORD ENGINE_STOP = 30;
using EngineState = std::atomic<DWORD>;
static_assert(sizeof(EngineState) == 4 && EngineState::is_always_lock_free);

// ENG_FILE_FOUND: a 32-byte header, the UTF-16 full name with its NUL, then 8 spare bytes.
// A name on a volume may itself hold a "\" or a NUL (NTFS takes any character but "/"), so
// the path alone cannot always say where the name starts and where the path ends: `NameChars`
// and `PathChars` say it when they are not 0.
struct FendrelUiRecordHeader {
    DWORD RecordFlags;  // bit 0 NTFS, bit 1 folder unknown
    DWORD RecordId1;
    DWORD RecordId2;
    WORD NameChars;  // the name's characters at the end of the path; 0: all after the last "\"
    WORD PathChars;  // the path's characters, NULs inside included; 0: up to its first NUL
    ULONGLONG DataSize;
    ULONGLONG FileTime;
};
static_assert(sizeof(FendrelUiRecordHeader) == 32);
static_assert(offsetof(FendrelUiRecordHeader, RecordId1) == 4);
static_assert(offsetof(FendrelUiRecordHeader, RecordId2) == 8);
static_assert(offsetof(FendrelUiRecordHeader, NameChars) == 12 && offsetof(FendrelUiRecordHeader, PathChars) == 14);
static_assert(offsetof(FendrelUiRecordHeader, DataSize) == 16);
static_assert(offsetof(FendrelUiRecordHeader, FileTime) == 24);
inline constexpr std::size_t kFendrelNameOffset = 32;
inline constexpr DWORD RECORD_FLAG_NTFS = 0x1;
inline constexpr DWORD RECORD_FLAG_FOLDER_UNKNOWN = 0x2;
inline constexpr DWORD RECORD_ID_NONE = 0xFFFFFFFF;
inline constexpr std::size_t FileFoundBlockSize(std::size_t nameChars) { return 2 * nameChars + 42; }

// The block's last 8 bytes (after the name's NUL): how much of the file's data the volume still
// held when the search found it, from the cluster bitmap (NTFS) or the allocation table (FAT).
// An estimate: what a recovery writes is told by its own result.
inline constexpr BYTE FILE_STATE_UNKNOWN = 0;      // not measured
inline constexpr BYTE FILE_STATE_WHOLE = 1;        // every cluster still free, or the data in the record
inline constexpr BYTE FILE_STATE_PARTIAL = 2;      // some clusters taken by other files since
inline constexpr BYTE FILE_STATE_OVERWRITTEN = 3;  // every cluster taken
inline constexpr BYTE FILE_STATE_NO_DATA = 4;      // empty, or no cluster known
struct FoundState {
    BYTE state = FILE_STATE_UNKNOWN;
    BYTE freePercent = 0;  // of the clusters still free, rounded down; 1-99 when partial
};
inline constexpr std::size_t kFoundStateFromEnd = 8;
// The state of data that wants `wanted` clusters, `free` of them still free.
inline constexpr FoundState FoundStateOf(ULONGLONG wanted, ULONGLONG free) {
    if (wanted == 0) return {FILE_STATE_NO_DATA, 0};
    if (free >= wanted) return {FILE_STATE_WHOLE, 100};
    if (free == 0) return {FILE_STATE_OVERWRITTEN, 0};
    const ULONGLONG percent = free * 100 / wanted;
    return {FILE_STATE_PARTIAL, static_cast<BYTE>(percent < 1 ? 1 : percent > 99 ? 99 : percent)};
}
// The state a posted ENG_FILE_FOUND block of `size` bytes carries.
inline FoundState FoundStateIn(const BYTE* block, std::size_t size) {
    if (size < kFendrelNameOffset + kFoundStateFromEnd) return {};
    const BYTE* at = block + size - kFoundStateFromEnd;
    return at[0] <= FILE_STATE_NO_DATA && at[1] <= 100 ? FoundState{at[0], at[1]} : FoundState{};
}

// ENG_FILE_RESULT: result code, record id, then the old and the new name, each NUL-terminated,
// then 4 bytes: for a file not written, the destination's error that stopped it (0: none given).
struct RecoverResultHeader {
    DWORD ResultCode;
    DWORD RecordId;
};
static_assert(sizeof(RecoverResultHeader) == 8);
inline constexpr std::size_t kResultNamesOffset = 8;
inline constexpr std::size_t FileResultBlockSize(std::size_t oldChars, std::size_t newChars) {
    return 2 * (oldChars + newChars) + 16;
}
inline constexpr std::size_t kResultReasonFromEnd = 4;
inline constexpr std::size_t kMaxPostedRecordBytes = 1592;

// ENG_SEARCH_PROGRESS and ENG_RECOVER_STARTED.
struct ProgressRecord {
    DWORD Percent;  // ENG_RECOVER_STARTED: the file record number (NTFS) or 0 (FAT)
    WCHAR Text[260];
};
static_assert(sizeof(ProgressRecord) == 524);
static_assert(offsetof(ProgressRecord, Text) == 4);

// ENG_RECOVER_PROGRESS.
struct RecoverProgressRecord {
    DWORD Percent;
    WCHAR Text[261];
    WCHAR Padding;
};
static_assert(sizeof(RecoverProgressRecord) == 528);
static_assert(offsetof(RecoverProgressRecord, Text) == 4);

// ENG_MESSAGE_BOX.
struct MessageBoxRequest {
    WCHAR Text[1040];
    WCHAR Caption[260];
    DWORD Style;
    LONG OnceSlot;  // 0..9 guards a slot; anything else means no guard
};
static_assert(sizeof(MessageBoxRequest) == 2608);
static_assert(offsetof(MessageBoxRequest, Caption) == 2080);
static_assert(offsetof(MessageBoxRequest, Style) == 2600);
static_assert(offsetof(MessageBoxRequest, OnceSlot) == 2604);

// Decoders for the receiving side. Each checks the block's size and that every name ends
// inside it; a block that does not hold a whole record gives nothing.
struct FileFoundReport {
    FendrelUiRecordHeader header;
    std::u16string fullName;
};
struct FileResultReport {
    DWORD resultCode;
    DWORD recordId;
    std::u16string oldName;
    std::u16string newName;
    DWORD reason = 0;  // the destination's error, for a file not written
};
struct ProgressReport {
    DWORD percent;
    std::u16string text;
};
std::optional<FileFoundReport> DecodeFileFound(const BYTE* block, std::size_t size);
std::optional<FileResultReport> DecodeFileResult(const BYTE* block, std::size_t size);
std::optional<ProgressReport> DecodeProgress(const BYTE* block, std::size_t size);
std::optional<ProgressReport> DecodeRecoverProgress(const BYTE* block, std::size_t size);
std::optional<MessageBoxRequest> DecodeMessageBox(const BYTE* block, std::size_t size);

// Reads a NUL-terminated UTF-16 string at byte offset `offset` of a block; nothing when the NUL
// is not inside the block. `next` receives the offset just past the NUL.
std::optional<std::u16string> ReadUtf16z(const BYTE* block, std::size_t size, std::size_t offset,
                                         std::size_t* next = nullptr);
