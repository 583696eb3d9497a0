/*
 * A handle-based block heap driven by the flags of the Windows global memory functions: callers
 * hold a handle and lock it to reach the bytes. Moveable blocks are known by the complement of
 * their slot index, and fixed ones by a name from a rolling counter. Both resolve to parallel
 * per-slot arrays of block, size, reserved size and lock count, with a two-level bitset of vacant
 * slots. One critical section guards the bookkeeping, and malloc and free run outside it where
 * they can. Small freed blocks are kept per size class for reuse.
 */
#include "engine/common/OrvAlloc.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/win/lasterror.h"

namespace OrvAlloc {

namespace {
// Spin count the critical section tries before a waiting thread sleeps.
constexpr DWORD kSpinCount = 4000;
// Fixed names start at kFirstName, step by kNameStep and wrap before kNameLimit, so no name is 0
// and none reaches the limit that Resolve rejects.
constexpr DWORD kFirstName = 0x00010000;
constexpr DWORD kNameLimit = 0x80000000;
constexpr DWORD kNameStep = 0x10;
}  // namespace

// The address given to size-0 blocks. It is not null, so the slot reads as used, and it never
// reaches free because such blocks have a reserved size of 0.
void* HandleHeap::EmptyMarker() { return reinterpret_cast<void*>(~std::uintptr_t{0}); }

HandleHeap::HandleHeap() {
    // If the critical section cannot be set up, ready_ stays 0 and every call that checks
    // readiness fails.
    if (InitializeCriticalSectionAndSpinCount(&lock_, kSpinCount)) ready_ = 1;
}

void HandleHeap::FreeSlotArrays() {
    std::free(blocks_);
    std::free(sizes_);
    std::free(reserved_);
    std::free(lockCounts_);
    std::free(vacant_);
    std::free(vacantSummary_);
}

HandleHeap::~HandleHeap() {
    // The process heap is never destroyed; only heaps made by tests come here.
    if (lock_.impl == nullptr) return;
    // Only blocks with a reserved size came from malloc, so the EmptyMarker of size-0 blocks is
    // skipped.
    for (DWORD i = 0; i < slotCount_; ++i) {
        if (blocks_[i].block != nullptr && reserved_[i] > 0) std::free(blocks_[i].block);
    }
    FreeSlotArrays();
    for (const std::vector<void*>& kept : recycled_) {
        for (void* block : kept) std::free(block);
    }
    DeleteCriticalSection(&lock_);
}

#ifdef KESTREX_TEST_SEAMS
// failObtainIn_ counts the obtains still allowed. Set to 2, the first two calls pass and the third
// fails; it is then -1, and nothing fails again.
bool HandleHeap::MemoryRunsOut() { return failObtainIn_ >= 0 && failObtainIn_-- == 0; }
#else
bool HandleHeap::MemoryRunsOut() { return false; }  // only a test makes memory run out
#endif

// A zero size becomes 1, so a successful call never yields null.
void* HandleHeap::Obtain(std::size_t size) { return MemoryRunsOut() ? nullptr : std::malloc(size == 0 ? 1 : size); }

bool HandleHeap::Grow() {
    // The slot count grows by 64 as the heap's rules say, but the arrays behind it grow by half
    // their size at a time, so that a heap of many live blocks is not copied whole every 64.
    const DWORD count = slotCount_ + kSlotGrowth;
    // Example: 192 slots in a capacity of 192 grow to 256, and the new capacity is max(256, 288) =
    // 288. The next growth, to 320, exceeds that and takes max(320, 432) = 432.
    if (count > capacity_) {
        const DWORD capacity = std::max(count, capacity_ + capacity_ / 2);
        // Each array is obtained only if the one before succeeded. On the first failure the later
        // pointers stay null, the cleanup frees only what was obtained, and the old arrays stay in
        // use.
        auto* blocks = static_cast<Slot*>(Obtain(capacity * sizeof(Slot)));
        auto* sizes = blocks ? static_cast<DWORD*>(Obtain(capacity * sizeof(DWORD))) : nullptr;
        auto* reserved = sizes ? static_cast<DWORD*>(Obtain(capacity * sizeof(DWORD))) : nullptr;
        auto* lockCounts = reserved ? static_cast<DWORD*>(Obtain(capacity * sizeof(DWORD))) : nullptr;
        const std::size_t words = VacantWords(capacity), summary = SummaryWords(capacity);
        auto* vacant = lockCounts ? static_cast<std::uint64_t*>(Obtain(words * sizeof(std::uint64_t))) : nullptr;
        auto* vacantSummary = vacant ? static_cast<std::uint64_t*>(Obtain(summary * sizeof(std::uint64_t))) : nullptr;
        if (vacantSummary == nullptr) {
            std::free(blocks);
            std::free(sizes);
            std::free(reserved);
            std::free(lockCounts);
            std::free(vacant);
            return false;
        }
        // The new bitsets are cleared first because the copy below covers only the old capacity's
        // words; the rest must read as not vacant.
        std::memset(vacant, 0, words * sizeof(std::uint64_t));
        std::memset(vacantSummary, 0, summary * sizeof(std::uint64_t));
        if (slotCount_ > 0) {
            std::memcpy(blocks, blocks_, slotCount_ * sizeof(Slot));
            std::memcpy(sizes, sizes_, slotCount_ * sizeof(DWORD));
            std::memcpy(reserved, reserved_, slotCount_ * sizeof(DWORD));
            std::memcpy(lockCounts, lockCounts_, slotCount_ * sizeof(DWORD));
        }
        if (capacity_ > 0) {
            std::memcpy(vacant, vacant_, VacantWords(capacity_) * sizeof(std::uint64_t));
            std::memcpy(vacantSummary, vacantSummary_, SummaryWords(capacity_) * sizeof(std::uint64_t));
        }
        FreeSlotArrays();
        blocks_ = blocks;
        sizes_ = sizes;
        reserved_ = reserved;
        lockCounts_ = lockCounts;
        vacant_ = vacant;
        vacantSummary_ = vacantSummary;
        capacity_ = capacity;
    }
    // The added slots are cleared and marked vacant whether or not the arrays moved.
    std::memset(blocks_ + slotCount_, 0, kSlotGrowth * sizeof(Slot));
    std::memset(sizes_ + slotCount_, 0, kSlotGrowth * sizeof(DWORD));
    std::memset(reserved_ + slotCount_, 0, kSlotGrowth * sizeof(DWORD));
    std::memset(lockCounts_ + slotCount_, 0, kSlotGrowth * sizeof(DWORD));
    for (DWORD slot = slotCount_; slot < count; ++slot) PushVacant(slot);
    slotCount_ = count;
    return true;
}

// Slot 130 sets bit 2 of vacant word 2 and bit 2 of summary word 0. firstSummaryWord_ is lowered
// so the next search starts no later than this word.
void HandleHeap::PushVacant(DWORD slot) {
    const DWORD word = slot / 64;
    vacant_[word] |= std::uint64_t{1} << (slot % 64);
    vacantSummary_[word / 64] |= std::uint64_t{1} << (word % 64);
    firstSummaryWord_ = std::min(firstSummaryWord_, word / 64);
    ++freeSlots_;
}

bool HandleHeap::PopLowestVacant(DWORD& slot) {
    if (freeSlots_ == 0) return false;
    const auto summaryWords = static_cast<DWORD>(SummaryWords(capacity_));
    while (firstSummaryWord_ < summaryWords && vacantSummary_[firstSummaryWord_] == 0) ++firstSummaryWord_;
    // firstSummaryWord_ only moves past empty summary words, so the lowest vacant slot is found
    // without rescanning earlier ones.
    if (firstSummaryWord_ == summaryWords) return false;
    const DWORD word = firstSummaryWord_ * 64 + static_cast<DWORD>(std::countr_zero(vacantSummary_[firstSummaryWord_]));
    slot = word * 64 + static_cast<DWORD>(std::countr_zero(vacant_[word]));
    // Clears the lowest set bit; a word left empty is dropped from the summary so later searches
    // skip it.
    vacant_[word] &= vacant_[word] - 1;
    if (vacant_[word] == 0) vacantSummary_[word / 64] &= ~(std::uint64_t{1} << (word % 64));
    --freeSlots_;
    return true;
}

// Empties the vacant set without touching the slots, so no slot is handed out again until Grow
// adds fresh ones or a Free pushes one back.
void HandleHeap::ForgetVacant() {
    freeSlots_ = 0;
    firstSummaryWord_ = 0;
    if (capacity_ == 0) return;
    std::memset(vacant_, 0, VacantWords(capacity_) * sizeof(std::uint64_t));
    std::memset(vacantSummary_, 0, SummaryWords(capacity_) * sizeof(std::uint64_t));
}

bool HandleHeap::Place(void* block, std::size_t size, bool moveable, DWORD& slot, DWORD& name) {
    if (freeSlots_ == 0 && !Grow()) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    // A popped slot that still holds a block means the bitset and the slots disagree.
    if (!PopLowestVacant(slot) || blocks_[slot].block != nullptr) {
        ForgetVacant();  // the vacant set is out of step with the slots: trust neither
        SetLastError(ERROR_INTERNAL_DB_CORRUPTION);
        return false;
    }
    name = moveable ? 0 : NewFixedName();
    blocks_[slot] = Slot{block, name};
    // The reserved size starts equal to the requested size. Reallocate shrinks only the size, so
    // the block can later grow back to what it was obtained for.
    sizes_[slot] = reserved_[slot] = static_cast<DWORD>(size);
    lockCounts_[slot] = 0;
    return true;
}

void* HandleHeap::ObtainBlock(std::size_t size) {
    // Small sizes are rounded up to their recycle class, so a block kept in a class is big enough
    // for every size that maps to that class.
    return std::malloc(size <= kRecycledMax ? RecycleClass(size) * kRecycleStep : size);
}

void* HandleHeap::TakeRecycled(std::size_t size) {
    if (size > kRecycledMax) return nullptr;
    std::vector<void*>& kept = recycled_[RecycleClass(size)];
    if (kept.empty()) return nullptr;
    void* block = kept.back();
    kept.pop_back();
    // recycledBytes_ counts class sizes, matching what Recycle added for this block.
    recycledBytes_ -= RecycleClass(size) * kRecycleStep;
    return block;
}

bool HandleHeap::Recycle(void* block, DWORD reserved) {
    const std::size_t bytes = RecycleClass(reserved) * kRecycleStep;
    // Blocks above kRecycledMax are not kept, nor are ones that would take the kept bytes past
    // kRecycledLimit.
    if (reserved > kRecycledMax || recycledBytes_ + bytes > kRecycledLimit) return false;
    try {
        recycled_[RecycleClass(reserved)].push_back(block);
    } catch (const std::bad_alloc&) {
        return false;  // the block goes back to malloc instead
    }
    recycledBytes_ += bytes;
    return true;
}

void HandleHeap::Release(void* block, DWORD reserved) {
    {
        CriticalSectionGuard guard(lock_);
        // Recycling needs the lock and freeing does not, so free runs after the guard ends.
        if (Recycle(block, reserved)) return;
    }
    std::free(block);
}

// Each candidate is checked against every live block, so a name still in use after the counter
// wraps is skipped. The cost grows with the slot count.
DWORD HandleHeap::NewFixedName() {
    for (;;) {
        const DWORD name = nextName_;
        nextName_ = nextName_ + kNameStep >= kNameLimit ? kFirstName : nextName_ + kNameStep;
        bool taken = false;
        for (DWORD i = 0; i < slotCount_ && !taken; ++i) taken = blocks_[i].block != nullptr && blocks_[i].name == name;
        if (!taken) return name;
    }
}

// A slot handle maps straight to its slot by complement; a name is found by scanning the live
// slots.
bool HandleHeap::Resolve(HeapHandle handle, DWORD& slot, bool& byName) {
    byName = !IsSlotHandle(handle);
    if (!byName) {
        slot = ~handle;
        return true;
    }
    if (handle == 0 || handle >= kNameLimit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < slotCount_; ++i) {
        if (blocks_[i].block != nullptr && blocks_[i].name == handle) {
            slot = i;
            return true;
        }
    }
    SetLastError(ERROR_NOT_FOUND);
    return false;
}

bool HandleHeap::Ready() const {
    if (ready_ == 0) SetLastError(ERROR_INVALID_HANDLE);
    return ready_ != 0;
}

bool HandleHeap::ResolveUsed(HeapHandle handle, DWORD& slot, bool& byName) {
    if (!Resolve(handle, slot, byName)) return false;
    if (blocks_[slot].block != nullptr) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

HeapHandle HandleHeap::Allocate(UINT flags, std::size_t size) {
    void* address = nullptr;
    return Allocate(flags, size, &address);
}

// Zero size is allowed only for moveable blocks, which hold no memory until reallocated.
HeapHandle HandleHeap::Allocate(UINT flags, std::size_t size, void** address) {
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    if (size > kMaxBlockSize || (size == 0 && !moveable)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ready_) {
        SetLastError(ERROR_HEAP_NOT_READY);
        return 0;
    }
    // A small block comes from the blocks freed earlier when one of its size waits there; else
    // it is obtained outside the lock, so that the lock covers bookkeeping alone and a thread
    // posting reports never waits on another thread's malloc.
    void* block = size == 0 ? EmptyMarker() : nullptr;
    if (size > 0 && MemoryRunsOut()) {  // the test hook counts a block however it is had
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    DWORD slot = 0;
    DWORD name = 0;
    bool placed = false;
    {
        CriticalSectionGuard guard(lock_);
        // A recycled block is placed in the same hold that took it, so no other thread sees it in
        // between.
        if (block == nullptr) block = TakeRecycled(size);
        if (block != nullptr) placed = Place(block, size, moveable, slot, name);
    }
    if (block == nullptr) {
        // Reached only when no kept block of this size was free. malloc runs without the lock, and
        // a second hold places the block.
        if ((block = ObtainBlock(size)) == nullptr) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        CriticalSectionGuard guard(lock_);
        placed = Place(block, size, moveable, slot, name);
    }
    if (!placed) {
        // A block that found no slot is recycled or freed; the EmptyMarker of a size-0 request is
        // neither.
        if (size > 0) Release(block, static_cast<DWORD>(size));
        return 0;
    }
    if ((flags & GMEM_ZEROINIT) != 0 && size > 0) std::memset(block, 0, size);
    *address = size > 0 ? block : nullptr;
    return moveable ? ~slot : name;
}

HeapHandle HandleHeap::AllocateFilling(std::size_t size, void** address) {
    *address = nullptr;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Nobody else knows the handle yet, so its block cannot move or go away meanwhile.
    return Allocate(GMEM_MOVEABLE, size, address);
}

HeapHandle HandleHeap::Reallocate(HeapHandle handle, std::size_t size, UINT flags) {
    if (size > kMaxBlockSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!Ready()) return 0;
    CriticalSectionGuard guard(lock_);
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return 0;
    Slot& s = blocks_[slot];
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    // GMEM_MODIFY changes nothing here. The handle comes back as the slot's complement when the
    // moveable flag is passed, and as given otherwise.
    if ((flags & GMEM_MODIFY) != 0) return moveable ? ~slot : handle;
    const auto newSize = static_cast<DWORD>(size);
    // Example: 100 bytes shrunk to 40 and then grown to 80 stay in place within the reservation,
    // with bytes 40 to 79 zeroed when GMEM_ZEROINIT is given.
    if (newSize <= sizes_[slot]) {
        sizes_[slot] = newSize;
        return handle;
    }
    if (newSize <= reserved_[slot]) {
        if ((flags & GMEM_ZEROINIT) != 0) {
            std::memset(static_cast<BYTE*>(s.block) + sizes_[slot], 0, newSize - sizes_[slot]);
        }
        sizes_[slot] = newSize;
        return handle;
    }
    // A fixed block asked to grow past its reservation without the moveable flag is refused, not
    // moved.
    if (byName && !moveable) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    // A locked block is not moved: whoever holds its address would go on using freed memory.
    if (lockCounts_[slot] > 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // Unlike in Allocate, the new block is obtained with the lock held.
    void* moved = MemoryRunsOut() ? nullptr : ObtainBlock(newSize);
    if (moved == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    if ((flags & GMEM_ZEROINIT) != 0) std::memset(moved, 0, newSize);
    // A size-0 block has nothing to copy, and with reserved 0 its EmptyMarker is neither recycled
    // nor freed.
    if (sizes_[slot] > 0) std::memcpy(moved, s.block, sizes_[slot]);
    if (reserved_[slot] > 0 && !Recycle(s.block, reserved_[slot])) std::free(s.block);
    s.block = moved;
    sizes_[slot] = reserved_[slot] = newSize;
    if (byName) {
        // A new name, never the old one (still this slot's while the new one is chosen): a
        // caller that kept the old name must find nothing under it.
        s.name = NewFixedName();
        return s.name;
    }
    return handle;
}

void* HandleHeap::Lock(HeapHandle handle) {
    DWORD size = 0;
    return Lock(handle, &size);
}

void* HandleHeap::Lock(HeapHandle handle, DWORD* size) {
    *size = 0;
    if (!Ready()) return nullptr;
    CriticalSectionGuard guard(lock_);
    return LockUnderLock(handle, size);
}

void* HandleHeap::LockUnderLock(HeapHandle handle, DWORD* size) {
    // Only slot handles can be locked; names and size-0 blocks fail with ERROR_INVALID_HANDLE.
    if (!IsSlotHandle(handle) || blocks_[~handle].block == nullptr || sizes_[~handle] == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++lockCounts_[~handle];
    *size = sizes_[~handle];
    return blocks_[~handle].block;
}

DWORD HandleHeap::Unlock(HeapHandle handle) {
    if (!Ready()) return 0;
    CriticalSectionGuard guard(lock_);
    if (!IsSlotHandle(handle) || blocks_[~handle].block == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DWORD& count = lockCounts_[~handle];
    if (count == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return 0;
    }
    // Clearing the error on the last unlock, which returns 0, lets a caller tell it from a failure
    // through GetLastError.
    if (--count == 0) SetLastError(ERROR_SUCCESS);
    return count;
}

DWORD HandleHeap::Size(HeapHandle handle) {
    if (!Ready()) return 0;
    CriticalSectionGuard guard(lock_);
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return 0;
    // Likewise, the cleared error tells a block of size 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    return sizes_[slot];
}

bool HandleHeap::FreeUnderLock(HeapHandle handle, void*& release) {
    release = nullptr;
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return false;
    // The block is recycled when it may be; otherwise its address goes back to be freed outside
    // the lock. The lock count is cleared even if the block is still locked.
    if (reserved_[slot] > 0 && !Recycle(blocks_[slot].block, reserved_[slot])) release = blocks_[slot].block;
    blocks_[slot] = Slot{nullptr, 0};
    sizes_[slot] = reserved_[slot] = lockCounts_[slot] = 0;
    PushVacant(slot);
    return true;
}

HeapHandle HandleHeap::Free(HeapHandle handle) {
    if (!Ready()) return 0;
    void* released = nullptr;
    {
        CriticalSectionGuard guard(lock_);
        if (!FreeUnderLock(handle, released)) return 0;
    }
    std::free(released);  // outside the lock: nobody can reach the block any more
    SetLastError(ERROR_SUCCESS);
    // Returns 0 on success and on failure alike; GetLastError tells them apart.
    return 0;
}

template <typename Held, typename After>
void HandleHeap::InHolds(std::span<const HeapHandle> handles, Held&& held, After&& after) {
    // Each batch of up to kBatchHold handles runs under one hold, and after() runs once the lock
    // is released, so other threads get in between batches.
    for (std::size_t from = 0; from < handles.size(); from += kBatchHold) {
        {
            CriticalSectionGuard guard(lock_);
            held(from, handles.subspan(from, std::min(kBatchHold, handles.size() - from)));
        }
        after();
    }
}

void HandleHeap::LockAll(std::span<const HeapHandle> handles, Locked* out) {
    if (!ready_) {
        for (std::size_t i = 0; i < handles.size(); ++i) out[i] = Locked{nullptr, 0};
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    InHolds(handles, [&](std::size_t from, std::span<const HeapHandle> held) {
        for (std::size_t i = 0; i < held.size(); ++i) {
            Locked& locked = out[from + i];
            // A 0 handle yields a null address and size 0, and LockUnderLock is not called for it.
            locked.address = held[i] != 0 ? LockUnderLock(held[i], &locked.size) : nullptr;
            if (locked.address == nullptr) locked.size = 0;
        }
    }, [] {});
}

void HandleHeap::FreeAll(std::span<const HeapHandle> handles) {
    if (!ready_) return;
    // Sized for one batch: a batch frees at most kBatchHold blocks, and after() empties the array
    // before the next batch.
    void* released[kBatchHold];
    std::size_t count = 0;
    InHolds(
        handles,
        [&](std::size_t, std::span<const HeapHandle> held) {
            for (const HeapHandle handle : held) {
                void* release = nullptr;
                if (handle != 0 && FreeUnderLock(handle, release) && release != nullptr) released[count++] = release;
            }
        },
        [&] {  // the blocks a hold let go of are given back outside the lock
            for (std::size_t i = 0; i < count; ++i) std::free(released[i]);
            count = 0;
        });
}

DWORD HandleHeap::SlotCount() {
    CriticalSectionGuard guard(lock_);
    return slotCount_;
}

DWORD HandleHeap::FreeSlots() {
    CriticalSectionGuard guard(lock_);
    return freeSlots_;
}

DWORD HandleHeap::LockCount(HeapHandle handle) {
    CriticalSectionGuard guard(lock_);
    // A name handle reports 0 locks, since only slot handles are ever locked.
    return IsSlotHandle(handle) ? lockCounts_[~handle] : 0;
}

HandleHeap& Heap() {
    // The static initializer runs once even when threads race to the first call.
    static auto* heap = new HandleHeap;  // never torn down: blocks may still be in flight at exit
    return *heap;
}

bool AllocAndLock(std::size_t size, HeapHandle* handle, void** address) {
    if (size == 0 || handle == nullptr) return false;
    HandleHeap& heap = Heap();
    const HeapHandle original = *handle;
    bool ok = true;
    // GHND asks for a moveable, zero-filled block, so the result is a slot handle that Lock
    // accepts.
    if (*handle == 0) {
        *handle = heap.Allocate(GHND, size);
        ok = *handle != 0;
    } else if (heap.Size(*handle) != size) {
        if (address != nullptr && *address != nullptr) {
            // Unlocked before reallocation, because a locked block is never moved and the call
            // would fail.
            heap.Unlock(*handle);  // the block may move
            *address = nullptr;
        }
        const HeapHandle resized = heap.Reallocate(*handle, size, GHND);
        ok = resized != 0;
        if (ok) *handle = resized;
    }
    if (ok && address != nullptr) {
        *address = heap.Lock(*handle);
        ok = *address != nullptr;
    }
    if (ok) return true;

    // Saved because the Unlock and Free below can overwrite the error.
    const DWORD error = GetLastError();
    if (address != nullptr) {
        if (*address != nullptr && *handle != 0) heap.Unlock(*handle);
        *address = nullptr;
    }
    // On any failure the caller's block is freed too, whether the new handle or the original one,
    // and *handle ends as 0.
    const HeapHandle victim = *handle != 0 ? *handle : original;
    if (victim != 0) heap.Free(victim);
    *handle = 0;
    SetLastError(error);
    return false;
}

std::vector<BYTE> TakeBlock(HeapHandle handle) {
    std::vector<BYTE> bytes;
    if (handle == 0) return bytes;
    HandleHeap& heap = Heap();
    {
        LockedBlock block(handle, heap);
        if (block) {
            // The size is read by a separate call after the block is locked.
            const DWORD size = heap.Size(handle);
            bytes.assign(block.bytes(), block.bytes() + size);
        }
    }
    // Freed whether or not the lock succeeded, so the caller gives up the handle in every case.
    heap.Free(handle);
    return bytes;
}

}  // namespace OrvAlloc
