/*
 * Moves a recovery run's output writing onto a second thread. The engine's thread turns each call
 * into an Op and collects it in a local batch; Push decides when Hand moves that batch into the
 * shared queue. Run takes the whole queue at once and applies its ops in order outside the lock,
 * then gives the batch back through done_ so the engine's thread can reuse its Data chunks as
 * spare buffers. Both sides count Begins in the same order (fileSerial_ and writerSerial_), so a
 * serial the writer publishes names the same file on both threads. queuedBytes_ limits how far the
 * engine can run ahead.
 */
#include "engine/common/OutputWriter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <system_error>

#include "engine/common/FueComm.h"
#include "engine/common/Reports.h"
#include "platform/host/hostfiles.h"
#include "platform/win/lasterror.h"
#include "platform/win/wintime.h"

namespace OutputWriter {
namespace {

// The engine hands its batch over at the end of a file once it holds this many files or bytes,
// or once the last hand-over is this old; a batch's bytes go over when they reach the bound
// whatever the batch holds. Batches rather than single files: each hand-over may wake the other
// thread, and a wake costs about what writing a small file does.
constexpr std::size_t kBatchFiles = 16;
constexpr std::size_t kBatchBytes = 1 << 20;
constexpr unsigned long long kBatchMilliseconds = 20;
// The engine waits while this much is handed over and not yet written, and goes on once the
// writer is down to half of it.
constexpr std::size_t kMaxQueuedBytes = 8 << 20;

constexpr WORD kControlDaclPresent = 0x04;
constexpr WORD kControlSaclPresent = 0x10;

// Owner, group, then the lists the descriptor holds, set through the open file (its path may
// lead elsewhere by now). Best effort.
void ApplySecurity(HANDLE file, const std::vector<BYTE>& sd) {
    // The Control word sits at byte offset 2 of a self-relative descriptor; KeepSecurity drops
    // anything shorter than 4 bytes, so this read stays in bounds.
    const WORD control = LoadLE<WORD>(sd.data() + 2);
    // Each part is set in a call of its own, and the first one refused ends the rest, so a file
    // whose owner cannot be set gets no group or lists either.
    if (!platform::SetFileSecurityOfHandle(file, OWNER_SECURITY_INFORMATION, sd.data())) return;
    if (!platform::SetFileSecurityOfHandle(file, GROUP_SECURITY_INFORMATION, sd.data())) return;
    if ((control & kControlSaclPresent) != 0 && !platform::SetFileSecurityOfHandle(file, SACL_SECURITY_INFORMATION, sd.data())) {
        return;
    }
    if ((control & kControlDaclPresent) != 0) platform::SetFileSecurityOfHandle(file, DACL_SECURITY_INFORMATION, sd.data());
}

// The unit for both a Chunk's alignment and the rounding of its capacity.
constexpr std::size_t kPage = 4096;

}  // namespace

// The memory comes from aligned_alloc, which is released with free.
Chunk::~Chunk() { std::free(data_); }

// The source is left with no buffer, so its destructor frees nothing and the buffer has one owner.
Chunk::Chunk(Chunk&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

Chunk& Chunk::operator=(Chunk&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Room is rounded up to whole pages, so Reserve(5000) allocates 8192 bytes and a later
// Reserve(8000) reuses them. The size is reset and earlier bytes are not kept. std::max gives a
// request of 0 one page, because aligned_alloc wants a nonzero multiple of the alignment. If
// allocation fails, capacity goes to 0 and nullptr is returned.
BYTE* Chunk::Reserve(std::size_t bytes) {
    size_ = 0;
    if (bytes <= capacity_ && data_ != nullptr) return data_;
    std::free(data_);
    capacity_ = (bytes + kPage - 1) / kPage * kPage;
    data_ = static_cast<BYTE*>(std::aligned_alloc(kPage, std::max(capacity_, kPage)));
    if (data_ == nullptr) capacity_ = 0;
    return data_;
}

// lastHand_ starts at construction, so the first timed hand-over counts from here.
Writer::Writer(const std::u16string& destination, bool recreateFolders)
    : destination_(destination), recreate_(recreateFolders), lastHand_(GetTickCount64()) {
    // If the thread cannot be started, thread_ stays unjoinable, and Hand and Drain take their
    // inline paths.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: every batch is written on the engine's thread as it is handed over.
    }
}

Writer::~Writer() { Finish(); }

// A batch is handed over when its bytes reach 1 MiB, or when a file ends and 16 files have ended
// since the last hand-over. Failing that, an End, Drop or Data op hands it over once 20 ms have
// passed since the last one. Begin, Time and Security ops only wait for a later op to trigger the
// hand-over.
void Writer::Push(Op&& op) {
    const bool fileEnds = op.kind == Op::Kind::End || op.kind == Op::Kind::Drop;
    const bool data = op.kind == Op::Kind::Data;
    localBytes_ += op.data.size();
    localFiles_ += fileEnds ? 1 : 0;
    local_.push_back(std::move(op));
    if (localBytes_ >= kBatchBytes || (fileEnds && localFiles_ >= kBatchFiles)) {
        Hand(false);
    } else if ((fileEnds || data) && GetTickCount64() - lastHand_ >= kBatchMilliseconds) {
        Hand(false);
    }
}

// The inline path applies the ops on this thread and keeps their Data chunks as spares, just as
// TakeBackDone does for batches the writer returns.
void Writer::Hand(bool urgent) {
    lastHand_ = GetTickCount64();
    if (!thread_.joinable()) {  // written here and now
        for (Op& op : local_) Apply(op);
        for (Op& op : local_) {
            if (op.kind == Op::Kind::Data) engineSpare_.push_back(std::move(op.data));
        }
        local_.clear();
        localBytes_ = localFiles_ = 0;
        return;
    }
    // Batches returned earlier are reclaimed before the lock is taken, so freeing them never holds
    // up the writer.
    TakeBackDone();
    std::unique_lock lock(mutex_);
    if (!local_.empty()) {
        // An empty queue is swapped instead of moved op by op, and local_ takes over the queue's
        // old allocation.
        if (queue_.empty()) {
            queue_.swap(local_);
        } else {
            for (Op& op : local_) queue_.push_back(std::move(op));
            local_.clear();
        }
        queuedBytes_ += localBytes_;
        localBytes_ = localFiles_ = 0;
    }
    // engineDone_ is empty after TakeBackDone, so this swap empties done_ and brings the writer's
    // finished batches here, to be reclaimed at the next Hand.
    engineDone_.swap(done_);
    // A busy writer is not woken, because Run checks the queue before it waits again. urgent wakes
    // a waiting writer even with nothing queued.
    if (writerWaiting_ && (urgent || !queue_.empty())) work_.notify_one();
    // For example, with 9 MiB queued the engine sleeps, and the writer wakes it only after writing
    // down to 4 MiB or less.
    while (queuedBytes_ > kMaxQueuedBytes) {
        engineWaiting_ = true;
        room_.wait(lock);
        engineWaiting_ = false;
    }
}

void Writer::TakeBackDone() {
    for (auto& batch : engineDone_) {
        for (Op& op : batch) {
            if (op.kind == Op::Kind::Data) engineSpare_.push_back(std::move(op.data));
        }
    }
    engineDone_.clear();
}

// The serial and name are recorded so that Unsettled can find this file until the writer settles
// it.
void Writer::Begin(const std::u16string& name, const std::u16string& volumeFolder) {
    ++fileSerial_;
    unsettled_.emplace_back(fileSerial_, name);
    Op op;
    op.kind = Op::Kind::Begin;
    op.name = name;
    op.folder = volumeFolder;
    Push(std::move(op));
}

bool Writer::Write(const BYTE* data, std::size_t length) {
    BYTE* room = Space(length);
    if (room == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::memcpy(room, data, length);
    return Filled(length);
}

// A spare chunk is taken only when open_ has no buffer; Reserve may still replace it if it is too
// small.
BYTE* Writer::Space(std::size_t room) {
    if (open_.data() == nullptr && !engineSpare_.empty()) {
        open_ = std::move(engineSpare_.back());
        engineSpare_.pop_back();
    }
    return open_.Reserve(room);
}

// The writer publishes writerSerial_ when a file fails. Since both serials count the same Begins,
// equality means the file in hand has failed, and its bytes are not queued.
bool Writer::Filled(std::size_t length) {
    if (failedSerial_.load(std::memory_order_relaxed) == fileSerial_) return false;
    Op op;
    op.kind = Op::Kind::Data;
    // Moving open_ leaves it without a buffer, so the next Space takes a spare or allocates.
    op.data = std::move(open_);
    op.data.SetSize(length);
    Push(std::move(op));
    return true;
}

void Writer::KeepTime(const FILETIME& modifiedUtc) {
    Op op;
    op.kind = Op::Kind::Time;
    op.time = modifiedUtc;
    Push(std::move(op));
}

// Anything shorter than 4 bytes is dropped, because ApplySecurity reads the control word at bytes
// 2 and 3.
void Writer::KeepSecurity(std::span<const BYTE> descriptor) {
    if (descriptor.size() < 4) return;
    Op op;
    op.kind = Op::Kind::Security;
    op.bytes.assign(descriptor.begin(), descriptor.end());
    Push(std::move(op));
}

void Writer::End(DWORD result, DWORD number, const std::u16string& oldName) {
    Op op;
    op.kind = Op::Kind::End;
    op.result = result;
    op.number = number;
    op.name = oldName;
    Push(std::move(op));
}

void Writer::Drop() {
    Op op;
    op.kind = Op::Kind::Drop;
    Push(std::move(op));
}

// The acquire load pairs with the writer's release store in Apply. Entries are kept in Begin
// order, so only the front needs pruning: with settled at 5, entries 4, 5 and 6 leave only 6.
bool Writer::Unsettled(const std::u16string& name) {
    const std::uint64_t settled = settledSerial_.load(std::memory_order_acquire);
    while (!unsettled_.empty() && unsettled_.front().first <= settled) unsettled_.pop_front();
    for (const auto& [serial, begun] : unsettled_) {
        if (begun == name) return true;
    }
    return false;
}

// Hand(true) wakes the writer even with an empty queue. busy_ covers a batch already taken from
// the queue but not yet applied.
void Writer::Drain() {
    Hand(true);
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// closing_ is set under the mutex before the notify, so a writer about to wait sees it. Run still
// applies anything queued before it returns.
bool Writer::Finish() {
    if (finished_) return durableOk_;
    finished_ = true;
    Drain();
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    // A file handed over without its End (a run that ended early) is removed.
    staged_.Discard();
    durableOk_ = durable_.Flush() && !durableFailed_;
    return durableOk_;
}

// busy_ is cleared and drained_ signalled under the same lock that Drain checks. writerWaiting_
// tells Hand whether a notify is needed.
void Writer::Run() {
    // The destination held open for this thread's files, as the engine's thread holds it for its own.
    const Destination::HeldFolder held(destination_);
    std::vector<Op> batch;
    for (;;) {
        std::size_t written = 0;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            if (queue_.empty()) drained_.notify_all();
            while (queue_.empty() && !closing_) {
                writerWaiting_ = true;
                work_.wait(lock);
                writerWaiting_ = false;
            }
            if (queue_.empty()) return;  // closing, and nothing left
            batch.swap(queue_);
            busy_ = true;
        }
        // Ops are applied without the lock, so the engine can queue more meanwhile.
        for (Op& op : batch) {
            Apply(op);
            if (op.kind == Op::Kind::Data) written += op.data.size();
        }
        const std::lock_guard lock(mutex_);
        // batch is given back whole and replaced with a fresh vector, because a moved-from vector
        // is not guaranteed empty.
        done_.push_back(std::move(batch));
        batch = std::vector<Op>();
        queuedBytes_ -= written;
        if (engineWaiting_ && queuedBytes_ <= kMaxQueuedBytes / 2) room_.notify_one();
    }
}

// full_ is sticky for the file. Publishing writerSerial_ makes the engine's Filled refuse further
// bytes of this file.
void Writer::Fail() {
    full_ = full_ || GetLastError() == ERROR_DISK_FULL;
    failed_ = true;
    failedSerial_.store(writerSerial_, std::memory_order_relaxed);
}

void Writer::Apply(Op& op) {
    switch (op.kind) {
        case Op::Kind::Begin:
            // A leftover staged file from a Begin with no End or Drop is discarded before the new
            // one is made.
            ++writerSerial_;
            staged_.Discard();
            failed_ = full_ = false;
            if (staged_.Create(file_.handle, destination_, op.name, recreate_, op.folder) != ENG_STATUS_COMPLETED) Fail();
            break;
        case Op::Kind::Data: {
            DWORD done = 0;
            // A short write counts as a failure. After a failure, later Data ops for the file are
            // skipped.
            if (!failed_ && (!WriteFile(file_.handle, op.data.data(), static_cast<DWORD>(op.data.size()), &done, nullptr) ||
                             done != op.data.size())) {
                Fail();
            }
            break;
        }
        case Op::Kind::Time:
            // Best effort, but a full destination counts against the file.
            if (!failed_ && !SetFileTime(file_.handle, nullptr, nullptr, &op.time)) full_ = full_ || GetLastError() == ERROR_DISK_FULL;
            break;
        case Op::Kind::Security:
            if (!failed_) ApplySecurity(file_.handle, op.bytes);
            break;
        case Op::Kind::End: {
            // The handle is closed before Settle commits the staged file.
            if (file_.handle != INVALID_HANDLE_VALUE) CloseHandle(file_.handle);
            file_.handle = INVALID_HANDLE_VALUE;
            std::u16string newPath;
            const DWORD result = Settle(op.result, newPath);
            // Named (renamed) before it is handed to the batch, so the flush covers the name too.
            if (!newPath.empty()) durableFailed_ = !durable_.Written(newPath) || durableFailed_;
            FueComm::FileResultToController(result, op.number, op.name.c_str(), newPath.c_str());
            failed_ = full_ = false;
            // The release store comes after the result is reported, so Unsettled drops the name
            // only once the file is settled.
            settledSerial_.store(writerSerial_, std::memory_order_release);
            break;
        }
        // Drop removes the file, like a failed End, but reports no result.
        case Op::Kind::Drop:
            if (file_.handle != INVALID_HANDLE_VALUE) CloseHandle(file_.handle);
            file_.handle = INVALID_HANDLE_VALUE;
            staged_.Discard();
            failed_ = full_ = false;
            settledSerial_.store(writerSerial_, std::memory_order_release);
            break;
    }
}

// A written file is committed only if no write failed and no lack of space was met. GetLastError
// is read only when Commit was the call that failed. For example, RESULT_WRITTEN after a Time op
// met a full disk is not committed and becomes RESULT_DEST_FULL. RESULT_SKIPPED always passes
// through unchanged.
DWORD Writer::Settle(DWORD result, std::u16string& newPath) {
    newPath.clear();
    const bool written = result == RESULT_WRITTEN || result == RESULT_WRITTEN_FILLED;
    if (written && !failed_ && !full_ && staged_.Commit(newPath)) return result;
    full_ = full_ || (written && !failed_ && GetLastError() == ERROR_DISK_FULL);
    staged_.Discard();
    if (result == RESULT_SKIPPED) return result;
    return full_ ? RESULT_DEST_FULL : written ? RESULT_FAILED : result;
}

}  // namespace OutputWriter
