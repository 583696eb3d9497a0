// Window message queues and message boxes.
//
// There are no windows on this layer: a "window" is a queue whose consumer the front end
// installs (the Qt main window, the command-line loop, a test's collector). PostMessageW hands
// the message to that consumer and never waits for it to be handled. MessageBoxW goes through a
// presenter that the front end installs: Qt dialogs, the terminal, or a test recorder.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/wintypes.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND window);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace platform {

// Called on the posting thread; it must queue the message and return, never block on it.
using MessageConsumer = std::function<void(const MSG&)>;
HWND CreateMessageWindow(MessageConsumer consumer);
void DestroyMessageWindow(HWND window);

// Returns the button pressed (IDOK, IDYES, ...). Called on the thread that shows the box.
using MessageBoxPresenter = std::function<int(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)>;
// Installs a presenter and returns the one it replaces. An empty presenter restores the
// default, which writes the caption and text to standard error and answers with the box's
// first button.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// A first-in, first-out queue that a front end (or a test) can use as a window's consumer. Any
// thread may push; one thread takes.
class MessageQueue {
public:
    void Push(const MSG& message);
    // Waits up to the given time for the next message.
    std::optional<MSG> Pop(DWORD milliseconds);
    std::optional<MSG> TryPop();
    // Waits up to the given time for a message, then takes every message queued, in order, in
    // one go: a consumer that falls behind catches up with one wake-up, not one per message.
    // Returns false when nothing came.
    bool PopAll(DWORD milliseconds, std::vector<MSG>& taken);
    HWND CreateWindow();  // a window whose messages land in this queue

private:
    std::optional<MSG> TakeFrontUnderLock();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<MSG> messages_;  // those before head_ are taken
    std::size_t head_ = 0;
};

}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::messages_testing {
// Every post waits this long first (0: not at all), so that a test can stop a search or a
// recovery half-way. It starts from the variable KESTREX_TEST_POST_DELAY_MS, read once when the
// process starts, so that whole-program tests can slow the programs they start. Only test
// builds have it: the release programs neither read the variable nor wait.
void SetPostDelay(long milliseconds);
long PostDelay();
}  // namespace platform::messages_testing
#endif
