// The interface thread's end of the report hand-over. An engine run (EngineRun, on a thread of
// its own) hands each batch of reports (report number, heap handle) to the pump's sink, and
// anything may post reports to the pump's window; the pump wakes the interface thread with one
// queued call for whatever has come meanwhile and hands the reports to the window in the order
// they came, a slice of at most a few milliseconds at a time, so that the window repaints and
// answers the user (Stop) while a search streams a quarter of a million reports. The window's
// handlers of reports open their dialogs without a loop of their own, so a slice never runs
// inside another.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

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
    // Where an engine run hands its batches, from any thread; it stays usable after the pump is
    // gone (what comes then is freed).
    std::function<void(std::vector<MSG>&& reports)> Sink() const;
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
    static void Arrived(const std::shared_ptr<Inbox>& inbox, std::span<const MSG> messages);  // posting thread
    void Drain();
    bool HandleSome(qint64 budgetMilliseconds);

    MessageHandler onMessage_;
    std::function<void()> onSlice_;
    HWND window_ = nullptr;
    std::shared_ptr<Inbox> inbox_;
    std::deque<MSG> taken_;   // interface thread only
};
