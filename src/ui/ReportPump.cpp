#include "ui/ReportPump.h"

#include <QMetaObject>
#include <QTimer>

#include "engine/common/OrvAlloc.h"
#include "frontend/EngineRun.h"

namespace {
constexpr qint64 kSliceMilliseconds = 8;
constexpr std::size_t kChunk = 256;  // messages handed over between two looks at the clock
}  // namespace

ReportPump::ReportPump(MessageHandler onMessage, std::function<void()> onSlice, QObject* parent)
    : QObject(parent), onMessage_(std::move(onMessage)), onSlice_(std::move(onSlice)) {
    window_ = platform::CreateMessageWindow([this](const MSG& m) { Arrived(m); });
}

ReportPump::~ReportPump() {
    platform::DestroyMessageWindow(window_);
    // Blocks still queued belong to nobody now.
    std::lock_guard lock(mutex_);
    for (const MSG& m : posted_) OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
    for (const MSG& m : taken_) OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
}

void ReportPump::Arrived(const MSG& message) {
    std::lock_guard lock(mutex_);
    posted_.push_back(message);
    Schedule();
}

void ReportPump::Schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &ReportPump::Drain, Qt::QueuedConnection);
}

bool ReportPump::HandleSome(qint64 budgetMilliseconds) {
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        while (!posted_.empty()) {
            taken_.push_back(posted_.front());
            posted_.pop_front();
        }
    }
    QElapsedTimer clock;
    clock.start();
    std::deque<MSG> chunk;
    while (!taken_.empty() && (budgetMilliseconds < 0 || clock.elapsed() < budgetMilliseconds)) {
        chunk.clear();
        while (!taken_.empty() && chunk.size() < kChunk) {
            chunk.push_back(taken_.front());
            taken_.pop_front();
        }
        // Only WM_COMMAND carries a heap handle; other messages pass with no block.
        EngineRun::DeliverAll(chunk, [&, at = std::size_t{0}](UINT command, std::span<const BYTE> block) mutable {
            onMessage_(command, chunk[at++].lParam, block);
        });
    }
    return !taken_.empty();
}

void ReportPump::Drain() {
    if (draining_) {  // a handler runs a nested event loop (a box): look again a little later
        QTimer::singleShot(20, this, &ReportPump::Drain);
        return;
    }
    draining_ = true;
    const bool more = HandleSome(kSliceMilliseconds);
    draining_ = false;
    if (onSlice_) onSlice_();
    if (more) {
        std::lock_guard lock(mutex_);
        Schedule();
    }
}

void ReportPump::DrainAll() {
    draining_ = true;
    HandleSome(-1);
    draining_ = false;
    if (onSlice_) onSlice_();
}
