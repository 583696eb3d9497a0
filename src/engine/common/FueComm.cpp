#include "engine/common/FueComm.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/MessageBoxes.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "platform/win/messages.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace FueComm {
namespace {

constexpr std::size_t kFatFoundLimit = 1568;  // FAT records must stay below this size

std::mutex g_hookMutex;
StatusHook g_hook;

// Copies the bytes into a fresh block and posts it; frees the block again if the post fails.
BOOL PostBlock(UINT command, const void* data, std::size_t size) {
    OrvAlloc::OwnedBlock block;
    if (size != 0) {
        // The whole block is written at once, so it needs no zero-filling first.
        void* address = nullptr;
        block.reset(OrvAlloc::Heap().AllocateFilling(size, &address));
        if (address == nullptr) return FALSE;
        std::memcpy(address, data, size);
    }
    if (!PostMessageW(Controller::MainWindow(), WM_COMMAND, command, static_cast<LPARAM>(block.get()))) {
        return FALSE;  // the block is freed on the way out; a report nobody receives must not leak
    }
    block.release();
    return TRUE;
}

}  // namespace

BOOL DataToController(UINT command, const void* data, DWORD size, int statusNumber) {
    const BOOL posted = PostBlock(command, data, data != nullptr ? size : 0);
    if (statusNumber >= 0) ReportStatus("FueComm::DataToController", -1, statusNumber, nullptr);
    return posted;
}

BOOL PostFileFound(const FendrelUiRecordHeader& header, LPCWSTR fullName, std::size_t limit) {
    const std::size_t chars = static_cast<std::size_t>(lstrlenW(fullName));
    const std::size_t size = FileFoundBlockSize(chars);
    if (size > limit || size > kMaxPostedRecordBytes) return FALSE;
    BYTE record[kMaxPostedRecordBytes];
    std::memcpy(record, &header, sizeof header);
    if (chars > 0) std::memcpy(record + kFendrelNameOffset, fullName, 2 * chars);
    std::memset(record + kFendrelNameOffset + 2 * chars, 0, size - kFendrelNameOffset - 2 * chars);
    return PostBlock(ENG_FILE_FOUND, record, size);
}

BOOL DeletedFileToController(DWORD recordId1, DWORD recordId2, LPCWSTR fullName, WORD dosTime, WORD dosDate,
                             DWORD sizeLow, DWORD sizeHigh, DWORD recordFlags) {
    FendrelUiRecordHeader header{};
    header.RecordFlags = recordFlags;
    header.RecordId1 = recordId1;
    header.RecordId2 = recordId2;
    header.DataSize = (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow;
    FILETIME time{};
    if (DosDateTimeToFileTime(dosDate, dosTime, &time)) header.FileTime = FileTimeTicks(time);
    return PostFileFound(header, fullName, kFatFoundLimit - 1);
}

BOOL PostFileResult(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName) {
    const auto oldChars = static_cast<std::size_t>(lstrlenW(oldName));
    const auto newChars = static_cast<std::size_t>(lstrlenW(newName));
    const std::size_t size = FileResultBlockSize(oldChars, newChars);
    if (size > kMaxPostedRecordBytes) return FALSE;
    std::vector<BYTE> record(size, 0);
    StoreLE(record.data(), resultCode);
    StoreLE(record.data() + 4, recordId);
    if (oldChars > 0) std::memcpy(record.data() + kResultNamesOffset, oldName, 2 * oldChars);
    if (newChars > 0) std::memcpy(record.data() + kResultNamesOffset + 2 * (oldChars + 1), newName, 2 * newChars);
    return PostBlock(ENG_FILE_RESULT, record.data(), record.size());
}

BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName) {
    return PostFileResult(resultCode, recordId, oldName, newName);
}

BOOL SearchProgressToController(UINT command, DWORD percent, LPCWSTR text) {
    ProgressRecord record{};
    record.Percent = percent;
    lstrcpynW(record.Text, text, static_cast<int>(std::size(record.Text)));
    return PostBlock(command, &record, sizeof record);
}

BOOL KestrunProgressToController(UINT command, DWORD percent, LPCWSTR name) {
    RecoverProgressRecord record{};
    record.Percent = percent;
    lstrcpynW(record.Text, name, static_cast<int>(std::size(record.Text)));
    return PostBlock(command, &record, sizeof record);
}

BOOL MessageBoxToController(LPCWSTR text, LPCWSTR caption, DWORD style, LONG onceSlot) {
    const MessageBoxRequest request = MessageBoxes::MakeRequest(text, caption, style, onceSlot);
    return PostBlock(ENG_MESSAGE_BOX, &request, sizeof request);
}

BOOL EngineMessageToController(DWORD message) {
    return MessageBoxToController(MessageTexts::Text(message), MessageTexts::Text(MessageTexts::kProgramTitle), MB_ICONSTOP, -1);
}

void SetStatusHook(StatusHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void ReportStatus(const char* routine, int, int statusNumber, LPCWSTR text) {
    StatusHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) hook(routine, statusNumber, text);
}

}  // namespace FueComm
