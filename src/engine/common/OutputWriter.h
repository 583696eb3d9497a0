// The destination side of one recovery run, on a thread of its own: making each output file
// under its temporary name, writing its bytes, its time and its security, giving it its final
// name (or removing it), making it durable and reporting its result. The engine's thread hands
// these over and goes on reading the next files from the volume meanwhile, so that reading the
// source and writing the destination take the two halves of the work on two processors.
//
// Everything is done in the order it was handed over, one file after another, and each file's
// ENG_FILE_RESULT is posted from the writer's thread once the file is settled. What is handed
// over is held in memory up to a bound (a few megabytes); past it the engine waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/common/Destination.h"
#include "platform/win/handles.h"
#include "platform/win/wintypes.h"

namespace OutputWriter {

// Bytes on their way to a file, in memory aligned to a page, so that a volume can be read
// straight into it (the engines' reads want sector-aligned buffers).
class Chunk {
public:
    Chunk() = default;
    ~Chunk();
    Chunk(Chunk&& other) noexcept;
    Chunk& operator=(Chunk&& other) noexcept;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    // Room for at least `bytes` (what was there is not kept); nullptr when none can be had.
    BYTE* Reserve(std::size_t bytes);
    BYTE* data() const { return data_; }
    std::size_t size() const { return size_; }
    void SetSize(std::size_t bytes) { size_ = bytes; }

private:
    BYTE* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

class Writer {
public:
    Writer(const std::u16string& destination, bool recreateFolders);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The next file, `name` in `volumeFolder` (recreated below the destination when the run
    // recreates folders).
    void Begin(const std::u16string& name, const std::u16string& volumeFolder);
    // Bytes of the file in hand, copied. False once the file is known to have failed (it could
    // not be made, or a write failed), so that its copy can end early.
    bool Write(const BYTE* data, std::size_t length);
    // The same without the copy: Space gives page-aligned room for `room` bytes (nullptr when
    // there is no memory), the engine reads into it, and Filled hands the first `length` bytes
    // over (false as Write answers). The room is good until the next call of either.
    BYTE* Space(std::size_t room);
    bool Filled(std::size_t length);
    void KeepTime(const FILETIME& modifiedUtc);
    // A self-relative security descriptor (already checked to be whole) for the file in hand.
    void KeepSecurity(std::span<const BYTE> descriptor);
    // The file's step has ended with the result code `result`: a written file gets its final
    // name, anything else is removed; then its result (with lack of space met anywhere as
    // RESULT_DEST_FULL) is reported for `number` and `oldName`. Also for a file whose step ended
    // before any Begin (refused, skipped, failed before a file was made).
    void End(DWORD result, DWORD number, const std::u16string& oldName);
    // The file in hand was cut by a stop: removed, and no result.
    void Drop();
    // Whether a file named `name` was handed over and is not settled yet (a check of the
    // destination for that name would not see it).
    bool Unsettled(const std::u16string& name);
    // Returns once everything handed over is settled and reported.
    void Drain();
    // Drains, ends the thread, and makes every file written durable. False when the destination
    // could not make them durable. Called once; the destructor calls it when nobody did.
    bool Finish();

private:
    struct Op {
        enum class Kind : std::uint8_t { Begin, Data, Time, Security, End, Drop };
        Kind kind = Kind::Data;
        Chunk data;                  // Data
        std::vector<BYTE> bytes;     // Security
        std::u16string name, folder;  // Begin: the file's name and volume folder; End: its old name
        FILETIME time{};
        DWORD result = 0, number = 0;
    };

    void Push(Op&& op);
    // The engine's batch to the writer; `urgent` wakes it whatever the batch holds.
    void Hand(bool urgent);
    void Run();
    // Frees (on the engine's thread) the batches the writer gave back, keeping their buffers.
    void TakeBackDone();
    void Apply(Op& op);
    void Fail();
    DWORD Settle(DWORD result, std::u16string& newPath);

    const std::u16string destination_;
    const bool recreate_;

    // The engine's side.
    std::vector<Op> local_;
    std::size_t localBytes_ = 0, localFiles_ = 0;
    std::vector<Chunk> engineSpare_;  // buffers to read or copy into
    Chunk open_;                      // the room Space gave
    std::vector<std::vector<Op>> engineDone_;      // batches the writer is done with, to free here
    unsigned long long lastHand_ = 0;
    std::uint64_t fileSerial_ = 0;
    std::deque<std::pair<std::uint64_t, std::u16string>> unsettled_;  // files begun: serial, name
    bool finished_ = false;
    bool durableOk_ = true;

    // Shared, under `mutex_`.
    std::mutex mutex_;
    std::condition_variable work_, room_, drained_;
    std::vector<Op> queue_;
    // Batches written, given back whole: what the engine's thread allocated (names, buffers) is
    // reused or freed on that thread, not on the writer's (a free into another thread's heap
    // takes that heap's lock).
    std::vector<std::vector<Op>> done_;
    std::size_t queuedBytes_ = 0;  // handed over and not yet written
    bool writerWaiting_ = false, engineWaiting_ = false, busy_ = false, closing_ = false;
    std::atomic<std::uint64_t> failedSerial_{0};
    std::atomic<std::uint64_t> settledSerial_{0};  // the last file begun whose End or Drop is done

    // The writer's side.
    Destination::StagedFile staged_;
    platform::HandleCloser file_;
    Destination::DurableBatch durable_;
    bool durableFailed_ = false;
    std::uint64_t writerSerial_ = 0;
    bool failed_ = false, full_ = false;

    std::thread thread_;  // last: started once everything above is ready
};

}  // namespace OutputWriter
