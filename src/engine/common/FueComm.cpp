/*
 * Turns each engine report into a record and posts it to the controller's main window as a
 * WM_COMMAND whose lParam is the block holding it. PostFilled is the single path out: it allocates
 * a block from OrvAlloc's heap, lets a caller-supplied filler write every byte in place, posts,
 * and gives up ownership only once the post succeeds. The record builders first work out the block
 * size with the Reports helpers and refuse records over their limits before anything is allocated.
 * Test builds also route status numbers to a hook that can be swapped at run time.
 */
#include "engine/common/FueComm.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "engine/common/Controller.h"
#include "engine/common/MessageBoxes.h"
#include "engine/common/MessageTexts.h"
#include "engine/common/OrvAlloc.h"
#include "platform/win/messages.h"
#include "platform/win/wintime.h"
#include "platform/win/wstring.h"

namespace FueComm {
namespace {

// DeletedFileToController passes this limit minus one, and PostFound refuses any size above that
// limit, so a FAT record of 1567 bytes is posted and one of 1568 is not.
constexpr std::size_t kFatFoundLimit = 1568;  // FAT records must stay below this size

#ifdef KESTREX_TEST_SEAMS
// Stored with release and read with acquire, so an engine thread that loads a hook set by the test
// thread sees a fully published function pointer.
std::atomic<StatusHook> g_hook{nullptr};
#endif

// Has `fill` write all `size` bytes of a fresh block (no zero-filling first: it writes every
// byte) and posts it; frees the block again if the post fails. A record is built in the block
// itself, not copied there from a record built beside it.
template <typename Fill>
BOOL PostFilled(UINT command, std::size_t size, Fill&& fill) {
    OrvAlloc::OwnedBlock block;
    // With a size of 0 nothing is allocated and `fill` is never called.
    if (size != 0) {
        void* address = nullptr;
        block.reset(OrvAlloc::Heap().AllocateFilling(size, &address));
        // A null address means the allocation failed; nothing has been posted, so the report is
        // simply dropped.
        if (address == nullptr) return FALSE;
        fill(static_cast<BYTE*>(address));
    }
    if (!PostMessageW(Controller::MainWindow(), WM_COMMAND, command, static_cast<LPARAM>(block.get()))) {
        return FALSE;  // the block is freed on the way out; a report nobody receives must not leak
    }
    // Once posted, the receiver frees the block; without the release it would be freed here while
    // the receiver still reads it.
    block.release();
    return TRUE;
}

BOOL PostBlock(UINT command, const void* data, std::size_t size) {
    return PostFilled(command, size, [&](BYTE* to) { std::memcpy(to, data, size); });
}

// A record of a number and a NUL-terminated text field of `textChars` characters, the text cut to
// fit and the field's rest zeroed.
BOOL PostNumberAndText(UINT command, DWORD number, LPCWSTR text, std::size_t textChars, std::size_t recordSize) {
    // Counts at most textChars - 1 characters so the terminator always fits: with a 260-character
    // field, a 300-character text posts 259 characters and a NUL.
    std::size_t chars = 0;
    while (text != nullptr && chars + 1 < textChars && text[chars] != 0) ++chars;
    return PostFilled(command, recordSize, [&](BYTE* to) {
        std::memcpy(to, &number, sizeof number);
        if (chars > 0) std::memcpy(to + sizeof number, text, 2 * chars);
        // The block is not zeroed on allocation, so this writes the terminator and every unused
        // byte up to the record's end.
        std::memset(to + sizeof number + 2 * chars, 0, recordSize - sizeof number - 2 * chars);
    });
}

}  // namespace

BOOL DataToController(UINT command, const void* data, DWORD size, int statusNumber) {
    // A null `data` is posted as an empty block, so memcpy is never handed a null source.
    const BOOL posted = PostBlock(command, data, data != nullptr ? size : 0);
    if (statusNumber >= 0) ReportStatus("FueComm::DataToController", -1, statusNumber, nullptr);
    return posted;
}

namespace {
BOOL PostFound(const FendrelUiRecordHeader& header, std::u16string_view fullName, std::size_t limit, FoundState state) {
    const std::size_t chars = fullName.size();
    const std::size_t size = FileFoundBlockSize(chars);
    // The caller's limit and the global cap both apply; whichever is smaller decides.
    if (size > limit || size > kMaxPostedRecordBytes) return FALSE;
    return PostFilled(ENG_FILE_FOUND, size, [&](BYTE* to) {
        std::memcpy(to, &header, sizeof header);
        if (chars > 0) std::memcpy(to + kFendrelNameOffset, fullName.data(), 2 * chars);
        std::memset(to + kFendrelNameOffset + 2 * chars, 0, size - kFendrelNameOffset - 2 * chars);
        // The two state bytes are written after the zeroing, which runs to the block's end and
        // would otherwise wipe them.
        to[size - kFoundStateFromEnd] = state.state;
        to[size - kFoundStateFromEnd + 1] = state.freePercent;
    });
}
}  // namespace

BOOL PostFileFound(const FendrelUiRecordHeader& header, LPCWSTR fullName, std::size_t limit, FoundState state) {
    return PostFound(header, std::u16string_view(fullName, static_cast<std::size_t>(lstrlenW(fullName))), limit, state);
}

BOOL PostFileFound(FendrelUiRecordHeader header, std::u16string_view fullName, std::size_t nameChars, std::size_t limit,
                   FoundState state) {
    // The name is the tail of the path, so it can never be longer than the path.
    if (nameChars > fullName.size() || FileFoundBlockSize(fullName.size()) > kMaxPostedRecordBytes) return FALSE;
    header.NameChars = static_cast<WORD>(nameChars);  // both below 800: the block's limit
    header.PathChars = static_cast<WORD>(fullName.size());
    return PostFound(header, fullName, limit, state);
}

BOOL DeletedFileToController(DWORD recordId1, DWORD recordId2, LPCWSTR fullName, WORD dosTime, WORD dosDate,
                             DWORD sizeLow, DWORD sizeHigh, DWORD recordFlags, std::size_t nameChars, FoundState state) {
    FendrelUiRecordHeader header{};
    header.RecordFlags = recordFlags;
    header.RecordId1 = recordId1;
    header.RecordId2 = recordId2;
    // The two halves form one 64-bit size: sizeHigh 1 and sizeLow 0 give 4294967296.
    header.DataSize = (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow;
    FILETIME time{};
    // If the DOS date or time cannot be converted, FileTime keeps the zero it got from
    // value-initialisation.
    if (DosDateTimeToFileTime(dosDate, dosTime, &time)) header.FileTime = FileTimeTicks(time);
    // Either way the block must stay below 1568 bytes.
    if (nameChars != 0) return PostFileFound(header, std::u16string_view(fullName), nameChars, kFatFoundLimit - 1, state);
    return PostFileFound(header, fullName, kFatFoundLimit - 1, state);
}

BOOL PostFileResult(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName, DWORD reason) {
    const auto oldChars = static_cast<std::size_t>(lstrlenW(oldName));
    const auto newChars = static_cast<std::size_t>(lstrlenW(newName));
    const std::size_t size = FileResultBlockSize(oldChars, newChars);
    if (size > kMaxPostedRecordBytes) return FALSE;
    return PostFilled(ENG_FILE_RESULT, size, [&](BYTE* to) {
        // Zeroing the whole block first supplies the NUL after each name and leaves any unused
        // bytes between the fields at zero.
        std::memset(to, 0, size);
        StoreLE(to, resultCode);
        StoreLE(to + 4, recordId);
        if (oldChars > 0) std::memcpy(to + kResultNamesOffset, oldName, 2 * oldChars);
        // The new name starts after the old name and its terminator: with a 5-character old name
        // it begins 12 bytes past kResultNamesOffset.
        if (newChars > 0) std::memcpy(to + kResultNamesOffset + 2 * (oldChars + 1), newName, 2 * newChars);
        StoreLE(to + size - kResultReasonFromEnd, reason);
    });
}

BOOL FileResultToController(DWORD resultCode, DWORD recordId, LPCWSTR oldName, LPCWSTR newName, DWORD reason) {
    return PostFileResult(resultCode, recordId, oldName, newName, reason);
}

BOOL SearchProgressToController(UINT command, DWORD percent, LPCWSTR text) {
    // The text limit comes from the record's own array length, so it follows any change to the
    // struct.
    return PostNumberAndText(command, percent, text, std::extent_v<decltype(ProgressRecord::Text)>, sizeof(ProgressRecord));
}

BOOL KestrunProgressToController(UINT command, DWORD percent, LPCWSTR name) {
    return PostNumberAndText(command, percent, name, std::extent_v<decltype(RecoverProgressRecord::Text)>, sizeof(RecoverProgressRecord));
}

BOOL MessageBoxToController(LPCWSTR text, LPCWSTR caption, DWORD style, LONG onceSlot) {
    const MessageBoxRequest request = MessageBoxes::MakeRequest(text, caption, style, onceSlot);
    return PostBlock(ENG_MESSAGE_BOX, &request, sizeof request);
}

BOOL EngineMessageToController(DWORD message) {
    return MessageBoxToController(MessageTexts::Text(message), MessageTexts::Text(MessageTexts::kProgramTitle), MB_ICONSTOP, -1);
}

#ifdef KESTREX_TEST_SEAMS
void SetStatusHook(StatusHook hook) { g_hook.store(hook, std::memory_order_release); }

void ReportStatus(const char* routine, int, int statusNumber, LPCWSTR text) {
    if (const StatusHook hook = g_hook.load(std::memory_order_acquire)) hook(routine, statusNumber, text);
}
#endif

}  // namespace FueComm
