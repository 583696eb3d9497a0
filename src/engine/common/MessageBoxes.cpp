/*
 * Shows message boxes either on the calling thread, owned by the main window, or on a thread
 * started for them, and builds the fixed-size requests those boxes read. A per-slot atomic flag,
 * set by EnterSlot and cleared by LeaveSlot, keeps at most one guarded box of each slot on screen.
 * Requests with any other slot value bypass the flags. The thread starters hand the new thread a
 * heap copy of the request, which the thread frees when its box closes.
 */
#include "engine/common/MessageBoxes.h"

#include <atomic>
#include <memory>

#include "engine/common/Controller.h"
#include "platform/win/messages.h"
#include "platform/win/sync.h"
#include "platform/win/wstring.h"

namespace MessageBoxes {
namespace {

// One flag per guard slot, all false at start and true while a box of that slot is open.
std::atomic<bool> g_slotOpen[kGuardSlots] = {};

bool IsGuarded(LONG slot) { return slot >= 0 && slot < kGuardSlots; }

// Takes the slot when it is free; false when a box of this slot is already open. The
// exchange makes two threads that race for one slot see one winner.
bool EnterSlot(LONG slot) { return !IsGuarded(slot) || !g_slotOpen[slot].exchange(true); }

void LeaveSlot(LONG slot) {
    if (IsGuarded(slot)) g_slotOpen[slot] = false;
}

void ShowGuarded(const MessageBoxRequest& request, HWND owner) {
    // A request whose slot is already showing is dropped, not queued, so the caller returns at
    // once without a box.
    if (!EnterSlot(request.OnceSlot)) return;
    MessageBoxW(owner, request.Text, request.Caption, request.Style);
    LeaveSlot(request.OnceSlot);
}

DWORD MessageThread(LPVOID parameter) {
    // Takes ownership of the copy made by StartWith, so the request is freed when the thread
    // returns.
    std::unique_ptr<MessageBoxRequest> request(static_cast<MessageBoxRequest*>(parameter));
    ShowGuarded(*request, nullptr);
    return 0;
}

DWORD NoticeThread(LPVOID parameter) {
    std::unique_ptr<MessageBoxRequest> request(static_cast<MessageBoxRequest*>(parameter));
    MessageBoxW(nullptr, request->Text, request->Caption, request->Style);
    return 0;
}

HANDLE StartWith(LPTHREAD_START_ROUTINE routine, const MessageBoxRequest& request) {
    auto copy = std::make_unique<MessageBoxRequest>(request);
    // If no thread starts, copy still owns the request and frees it when this function returns.
    HANDLE thread = CreateThread(nullptr, 0, routine, copy.get(), 0, nullptr);
    if (thread != nullptr) copy.release();  // the thread owns it now
    return thread;
}

}  // namespace

void ShowMessage(const MessageBoxRequest& request) { ShowGuarded(request, Controller::MainWindow()); }

HANDLE StartMessageThread(const MessageBoxRequest& request) { return StartWith(&MessageThread, request); }

HANDLE StartNoticeThread(const MessageBoxRequest& request) { return StartWith(&NoticeThread, request); }

MessageBoxRequest MakeRequest(LPCWSTR text, LPCWSTR caption, DWORD style, LONG onceSlot) {
    MessageBoxRequest r{};
    // lstrcpynW cuts a longer text to fit the buffer and always ends it with a terminator, so the
    // request never holds an unterminated string.
    lstrcpynW(r.Text, text, static_cast<int>(std::size(r.Text)));
    lstrcpynW(r.Caption, caption, static_cast<int>(std::size(r.Caption)));
    r.Style = style;
    r.OnceSlot = onceSlot;
    return r;
}

}  // namespace MessageBoxes
