// The process-wide handle heap: blocks named by 32-bit handles, locked to obtain their address,
// in the manner of the global-memory interface. Handles, not addresses, cross between threads.
//
// Handle forms. A moveable block is named by the bitwise complement of its slot index (slot 0 is
// 0xFFFFFFFF). A fixed block would be named by its address on a 32-bit system; addresses do not
// fit in 32 bits here, so a fixed block gets a 32-bit name instead that keeps the address rules:
// non-zero, below 0x80000000, found by a linear search of the slots. No caller uses fixed blocks.
//
// Failures return 0 and set the thread's last error: 87 bad size or name, 1071 heap not ready,
// 6 bad or vacant handle, 14 out of memory, 24 a named block would have to move, 158 unlock of
// an unlocked block, 1168 a name that names no block, 1358 slot bookkeeping out of step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/win/sync.h"
#include "platform/win/wintypes.h"

namespace OrvAlloc {

using HeapHandle = DWORD;

inline constexpr UINT GMEM_MOVEABLE = 0x02;
inline constexpr UINT GMEM_ZEROINIT = 0x40;
inline constexpr UINT GMEM_MODIFY = 0x80;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr std::size_t kMaxBlockSize = 0x20000000;
inline constexpr DWORD kSlotGrowth = 64;

class HandleHeap {
public:
    HandleHeap();
    ~HandleHeap();
    HandleHeap(const HandleHeap&) = delete;
    HandleHeap& operator=(const HandleHeap&) = delete;

    HeapHandle Allocate(UINT flags, std::size_t size);
    // Allocate a moveable block and hand back its address as well, under one hold of the lock;
    // the block is not locked. For a sender that fills a block before anyone else has its handle.
    HeapHandle AllocateFilling(std::size_t size, void** address);
    // A new size for the block: kept in place while it fits what the block reserved, else moved;
    // a locked block is never moved (0, ERROR_NOT_ENOUGH_MEMORY: unlock it and ask again).
    HeapHandle Reallocate(HeapHandle handle, std::size_t size, UINT flags);
    void* Lock(HeapHandle handle);
    // Lock, and the block's size with it under the same hold of the lock.
    void* Lock(HeapHandle handle, DWORD* size);
    DWORD Unlock(HeapHandle handle);
    DWORD Size(HeapHandle handle);
    HeapHandle Free(HeapHandle handle);

    // For a receiver that takes reports in batches: Lock (with the size) and Free of many
    // handles, kBatchHold handles to a hold of the lock, so that an engine allocating its next
    // report meanwhile never waits for a whole batch. A handle that cannot be locked gives a
    // null address and size 0; FreeAll skips 0 handles.
    static constexpr std::size_t kBatchHold = 64;
    struct Locked {
        void* address;
        DWORD size;
    };
    void LockAll(std::span<const HeapHandle> handles, Locked* out);
    void FreeAll(std::span<const HeapHandle> handles);

    // Bookkeeping, for tests and diagnostics.
    DWORD SlotCount();
    DWORD FreeSlots();
    DWORD LockCount(HeapHandle handle);

#ifdef KESTREX_TEST_SEAMS
    // Test hooks (test builds only): a heap whose lock was never set up, and memory that runs
    // out on the n-th request from now (0 = the next one; -1 = never).
    void SetReadyForTesting(bool ready) { ready_ = ready ? 1 : 0; }
    void FailObtainForTesting(int nth) { failObtainIn_ = nth; }
#endif

private:
    struct Slot {
        void* block;     // nullptr: vacant
        DWORD name;      // the 32-bit name of a fixed block, else 0
    };

    HeapHandle Allocate(UINT flags, std::size_t size, void** address);
    // Under the lock: the lowest vacant slot (growing the heap when none is) takes the block.
    bool Place(void* block, std::size_t size, bool moveable, DWORD& slot, DWORD& name);
    bool Grow();

    // Small blocks are obtained in steps of kRecycleStep bytes and, when freed, kept for the
    // next allocation of their step instead of going back to malloc: a search posts a report
    // block on one thread and the front end frees it on another, and handing such blocks
    // between threads through malloc costs more than the rest of the report. The blocks kept
    // never exceed kRecycledLimit bytes. The sizes and rules the callers see do not change.
    static constexpr std::size_t kRecycleStep = 64;
    static constexpr std::size_t kRecycledMax = 2048;
    static constexpr std::size_t kRecycledLimit = 16u << 20;
    static constexpr std::size_t RecycleClass(std::size_t size) { return (size + kRecycleStep - 1) / kRecycleStep; }
    void* ObtainBlock(std::size_t size);  // malloc in whole steps for small blocks
    bool MemoryRunsOut();                  // the test hook's answer for one more request
    void* TakeRecycled(std::size_t size);        // under the lock
    bool Recycle(void* block, DWORD reserved);   // under the lock
    void Release(void* block, DWORD reserved);   // takes the lock
    // The vacant slots are kept as a bitmap with a summary above it (one bit per word of the
    // bitmap that has a vacant slot), so that taking the lowest vacant slot and giving one back
    // cost a few word operations however many blocks live.
    static std::size_t VacantWords(DWORD bits) { return (static_cast<std::size_t>(bits) + 63) / 64; }
    static std::size_t SummaryWords(DWORD capacity) { return VacantWords(static_cast<DWORD>(VacantWords(capacity))); }
    void PushVacant(DWORD slot);
    bool PopLowestVacant(DWORD& slot);
    void ForgetVacant();
    void* Obtain(std::size_t size);
    // Resolves a handle or fixed name to a slot index under the lock; sets the error on failure.
    bool Resolve(HeapHandle handle, DWORD& slot, bool& byName);
    // The same, and the slot must hold a block (else ERROR_INVALID_HANDLE).
    // The slot arrays' memory (not the blocks they name).
    void FreeSlotArrays();
    // False, with ERROR_INVALID_HANDLE, before the heap is set up.
    bool Ready() const;
    bool ResolveUsed(HeapHandle handle, DWORD& slot, bool& byName);
    bool IsSlotHandle(HeapHandle handle) const { return static_cast<DWORD>(~handle) < slotCount_; }
    DWORD NewFixedName();
    static void* EmptyMarker();
    void* LockUnderLock(HeapHandle handle, DWORD* size);  // Lock's work, the lock held
    // Free's work, the lock held: the slot cleared, its block kept for reuse or returned in
    // `release` for the caller to give back once the lock is left.
    bool FreeUnderLock(HeapHandle handle, void*& release);
    // Calls `held(from, part)` for each kBatchHold handles from `from` with the lock held, and
    // `after()` once it is left again.
    template <typename Held, typename After>
    void InHolds(std::span<const HeapHandle> handles, Held&& held, After&& after);

    CRITICAL_SECTION lock_;
    DWORD ready_ = 0;
    DWORD slotCount_ = 0;
    DWORD freeSlots_ = 0;
    Slot* blocks_ = nullptr;
    DWORD* sizes_ = nullptr;
    DWORD* reserved_ = nullptr;
    DWORD* lockCounts_ = nullptr;
    std::uint64_t* vacant_ = nullptr;         // one bit per slot of the capacity, 1 = vacant
    std::uint64_t* vacantSummary_ = nullptr;  // one bit per word of vacant_ that is not 0
    DWORD firstSummaryWord_ = 0;              // no vacant slot lies below this word of the summary
    DWORD capacity_ = 0;       // entries of each array; slotCount_ of them are slots
    // Per step, the blocks kept. A stack of pointers rather than a list linked through the blocks:
    // the thread that frees a block then never writes to it, so its lines need not travel back.
    std::vector<void*> recycled_[kRecycledMax / kRecycleStep + 1];
    std::size_t recycledBytes_ = 0;
    DWORD nextName_ = 0x00010000;
#ifdef KESTREX_TEST_SEAMS
    int failObtainIn_ = -1;
#endif
};

// The one heap of the process; created on first use and never torn down.
HandleHeap& Heap();

// Allocates (handle 0) or resizes (handle set) a GHND block and locks it when `address` is
// given. A block that already has the size is only locked again. On failure the block is freed
// and the handle and address are cleared.
bool AllocAndLock(std::size_t size, HeapHandle* handle, void** address);

// Takes ownership of a posted block: copies its bytes out, unlocks and frees it. An empty or bad
// handle gives an empty result and frees nothing else.
std::vector<BYTE> TakeBlock(HeapHandle handle);

// The first address at or after `p` that is a multiple of `alignment` (a sector size, for
// unbuffered reads into a buffer).
inline BYTE* AlignUp(BYTE* p, std::uint64_t alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + (alignment - address % alignment) % alignment;
}

// Holds a block locked for a scope and unlocks it on every way out.
class LockedBlock {
public:
    explicit LockedBlock(HeapHandle handle, HandleHeap& heap = Heap())
        : heap_(heap), handle_(handle), address_(handle != 0 ? heap.Lock(handle) : nullptr) {}
    ~LockedBlock() {
        if (address_ != nullptr) heap_.Unlock(handle_);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    explicit operator bool() const { return address_ != nullptr; }
    void* get() const { return address_; }
    BYTE* bytes() const { return static_cast<BYTE*>(address_); }
    BYTE* AlignedBytes(std::uint64_t alignment) const { return AlignUp(bytes(), alignment); }

private:
    HandleHeap& heap_;
    HeapHandle handle_;
    void* address_;
};

// Owns a block and frees it on every way out unless released.
class OwnedBlock {
public:
    explicit OwnedBlock(HeapHandle handle = 0, HandleHeap& heap = Heap()) : heap_(heap), handle_(handle) {}
    ~OwnedBlock() { reset(); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    HeapHandle get() const { return handle_; }
    HeapHandle* out() { return &handle_; }
    HeapHandle release() {
        const HeapHandle h = handle_;
        handle_ = 0;
        return h;
    }
    void reset(HeapHandle handle = 0) {
        if (handle_ != 0) heap_.Free(handle_);
        handle_ = handle;
    }

private:
    HandleHeap& heap_;
    HeapHandle handle_;
};

}  // namespace OrvAlloc
