/*
 * Hands engine reports from any thread to the interface thread. Posting threads append to a shared
 * inbox under its mutex, and the first arrival queues one Drain on the pump. Drain moves
 * everything posted into `taken_` and delivers it in slices of about eight milliseconds, then runs
 * `onSlice`. If reports remain, Drain queues itself again. The inbox is shared with the window
 * callback and the sink, so it outlives the pump and frees heap blocks that arrive too late.
 */
#include "ui/ReportPump.h"

#include <QMetaObject>

#include "engine/common/OrvAlloc.h"
#include "frontend/EngineRun.h"

namespace {
constexpr qint64 kSliceMilliseconds = 8;
constexpr std::size_t kChunk = 256;  // messages handed over between two looks at the clock
}  // namespace

ReportPump::Inbox::~Inbox() {
    // Blocks still queued when the last holder lets go were never delivered, so they are freed
    // here.
    for (const MSG& m : posted) OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
}

ReportPump::ReportPump(MessageHandler onMessage, std::function<void()> onSlice, QObject* parent)
    : QObject(parent), onMessage_(std::move(onMessage)), onSlice_(std::move(onSlice)), inbox_(std::make_shared<Inbox>()) {
    inbox_->pump = this;
    window_ = platform::CreateMessageWindow([inbox = inbox_](const MSG& m) { Arrived(inbox, {&m, 1}); });
}

ReportPump::~ReportPump() {
    platform::DestroyMessageWindow(window_);
    {
        std::lock_guard lock(inbox_->mutex);
        inbox_->pump = nullptr;  // a post still on its way only queues its block, to be freed
    }
    // Reports taken but not yet delivered still own their heap blocks.
    for (const MSG& m : taken_) OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
}

std::function<void(std::vector<MSG>&& reports)> ReportPump::Sink() const {
    return [inbox = inbox_](std::vector<MSG>&& reports) {
        if (!reports.empty()) Arrived(inbox, reports);
    };
}

void ReportPump::Arrived(const std::shared_ptr<Inbox>& inbox, std::span<const MSG> messages) {
    std::lock_guard lock(inbox->mutex);
    inbox->posted.insert(inbox->posted.end(), messages.begin(), messages.end());
    // Only one queued Drain is pending at a time. Once the pump is gone, messages stay queued
    // until the inbox itself frees them.
    if (inbox->scheduled || inbox->pump == nullptr) return;
    inbox->scheduled = true;
    QMetaObject::invokeMethod(inbox->pump, &ReportPump::Drain, Qt::QueuedConnection);
}

bool ReportPump::HandleSome(qint64 budgetMilliseconds) {
    {
        std::lock_guard lock(inbox_->mutex);
        // The flag is cleared under the lock before the queue is emptied, so a post that arrives
        // after this point queues a fresh Drain.
        inbox_->scheduled = false;
        while (!inbox_->posted.empty()) {
            taken_.push_back(inbox_->posted.front());
            inbox_->posted.pop_front();
        }
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<MSG> chunk;
    // A negative budget means no limit. The clock is checked only between chunks of 256, so a
    // slice can run past its budget by one chunk.
    while (!taken_.empty() && (budgetMilliseconds < 0 || clock.elapsed() < budgetMilliseconds)) {
        chunk.clear();
        while (!taken_.empty() && chunk.size() < kChunk) {
            chunk.push_back(taken_.front());
            taken_.pop_front();
        }
        // Only WM_COMMAND carries a heap handle; other messages pass with no block.
        EngineRun::DeliverAll(chunk, [&, at = std::size_t{0}](UINT command, std::span<const BYTE> block) mutable {
            // `at` pairs the nth delivered call with the nth message of the chunk, to recover its
            // lParam.
            onMessage_(command, chunk[at++].lParam, block);
        });
    }
    return !taken_.empty();
}

void ReportPump::Drain() {
    const bool more = HandleSome(kSliceMilliseconds);
    if (onSlice_) onSlice_();
    if (more) {
        std::lock_guard lock(inbox_->mutex);
        // A post may already have queued the next Drain, so a second one is not queued.
        if (!inbox_->scheduled) {
            inbox_->scheduled = true;
            QMetaObject::invokeMethod(this, &ReportPump::Drain, Qt::QueuedConnection);
        }
    }
}

void ReportPump::DrainAll() {
    HandleSome(-1);
    if (onSlice_) onSlice_();
}
