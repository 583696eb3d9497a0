// The main window's message queue on the interface thread. Engines and worker threads post
// WM_COMMAND (report number, heap handle) to the window from any thread; the pump wakes the
// interface thread once for whatever has queued up and hands the messages to the window in the
// order posted, a slice of at most a few milliseconds at a time, so that the window repaints
// and answers the user while a search streams a quarter of a million reports.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "platform/win/messages.h"

class ReportPump : public QObject {
    Q_OBJECT
public:
    // `onMessage` sees each message with its block locked in place (empty for none, or for a
    // handle that cannot be locked); `onSlice` runs after each slice (the list learns of new
    // rows once per slice, not once per row).
    using MessageHandler = std::function<void(UINT command, LPARAM lParam, std::span<const BYTE> block)>;
    ReportPump(MessageHandler onMessage, std::function<void()> onSlice, QObject* parent = nullptr);
    ~ReportPump() override;

    HWND window() const { return window_; }
    // Handles everything queued now, whatever the time it takes (tests, and the shutdown).
    void DrainAll();

private:
    // What the posting threads reach: it outlives the pump while a post is still on its way (a
    // post already past the window table when the window goes), and frees what comes too late.
    struct Inbox {
        std::mutex mutex;
        std::deque<MSG> posted;
        bool scheduled = false;
        ReportPump* pump = nullptr;  // null once the pump is gone
        ~Inbox();
    };
    static void Arrived(const std::shared_ptr<Inbox>& inbox, const MSG& message);  // posting thread
    void Drain();
    bool HandleSome(qint64 budgetMilliseconds);

    MessageHandler onMessage_;
    std::function<void()> onSlice_;
    HWND window_ = nullptr;
    std::shared_ptr<Inbox> inbox_;
    std::deque<MSG> taken_;   // interface thread only
    bool draining_ = false;
};
