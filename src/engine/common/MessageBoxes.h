// Showing the message boxes that engines request. Ten guard slots (0..9) keep the same
// message from being open twice at once; any other slot value means no guard.
#pragma once

#include "engine/common/Reports.h"
#include "platform/win/wintypes.h"

namespace MessageBoxes {

inline constexpr LONG kGuardSlots = 10;

// Shows a modal box owned by the main window, unless the request's slot is already open.
void ShowMessage(const MessageBoxRequest& request);

// Show a box on a thread of its own, so the window thread goes on. Each thread gets its own
// copy of the request. MessageThread applies the slot guard; NoticeThread has none. They return
// the thread's handle (nullptr when no thread could be started).
HANDLE StartMessageThread(const MessageBoxRequest& request);
HANDLE StartNoticeThread(const MessageBoxRequest& request);

MessageBoxRequest MakeRequest(LPCWSTR text, LPCWSTR caption, DWORD style, LONG onceSlot);

}  // namespace MessageBoxes
