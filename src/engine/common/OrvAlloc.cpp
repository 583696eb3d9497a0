#include "engine/common/OrvAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/lasterror.h"

namespace OrvAlloc {

namespace {
constexpr DWORD kSpinCount = 4000;
constexpr DWORD kFirstName = 0x00010000;
constexpr DWORD kNameLimit = 0x80000000;
constexpr DWORD kNameStep = 0x10;
}  // namespace

void* HandleHeap::EmptyMarker() { return reinterpret_cast<void*>(~std::uintptr_t{0}); }

HandleHeap::HandleHeap() {
    if (InitializeCriticalSectionAndSpinCount(&lock_, kSpinCount)) ready_ = 1;
}

HandleHeap::~HandleHeap() {
    // The process heap is never destroyed; only heaps made by tests come here.
    if (lock_.impl == nullptr) return;
    for (DWORD i = 0; i < slotCount_; ++i) {
        if (blocks_[i].block != nullptr && reserved_[i] > 0) std::free(blocks_[i].block);
    }
    std::free(blocks_);
    std::free(sizes_);
    std::free(reserved_);
    std::free(lockCounts_);
    DeleteCriticalSection(&lock_);
}

void* HandleHeap::Obtain(std::size_t size) {
    if (failObtainIn_ >= 0 && failObtainIn_-- == 0) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

bool HandleHeap::Grow() {
    const DWORD count = slotCount_ + kSlotGrowth;
    auto* blocks = static_cast<Slot*>(Obtain(count * sizeof(Slot)));
    auto* sizes = blocks ? static_cast<DWORD*>(Obtain(count * sizeof(DWORD))) : nullptr;
    auto* reserved = sizes ? static_cast<DWORD*>(Obtain(count * sizeof(DWORD))) : nullptr;
    auto* lockCounts = reserved ? static_cast<DWORD*>(Obtain(count * sizeof(DWORD))) : nullptr;
    if (lockCounts == nullptr) {
        std::free(blocks);
        std::free(sizes);
        std::free(reserved);
        return false;
    }
    std::memset(blocks, 0, count * sizeof(Slot));
    std::memset(sizes, 0, count * sizeof(DWORD));
    std::memset(reserved, 0, count * sizeof(DWORD));
    std::memset(lockCounts, 0, count * sizeof(DWORD));
    if (slotCount_ > 0) {
        std::memcpy(blocks, blocks_, slotCount_ * sizeof(Slot));
        std::memcpy(sizes, sizes_, slotCount_ * sizeof(DWORD));
        std::memcpy(reserved, reserved_, slotCount_ * sizeof(DWORD));
        std::memcpy(lockCounts, lockCounts_, slotCount_ * sizeof(DWORD));
    }
    std::free(blocks_);
    std::free(sizes_);
    std::free(reserved_);
    std::free(lockCounts_);
    blocks_ = blocks;
    sizes_ = sizes;
    reserved_ = reserved;
    lockCounts_ = lockCounts;
    slotCount_ = count;
    freeSlots_ += kSlotGrowth;
    return true;
}

DWORD HandleHeap::NewFixedName() {
    for (;;) {
        const DWORD name = nextName_;
        nextName_ = nextName_ + kNameStep >= kNameLimit ? kFirstName : nextName_ + kNameStep;
        bool taken = false;
        for (DWORD i = 0; i < slotCount_ && !taken; ++i) taken = blocks_[i].block != nullptr && blocks_[i].name == name;
        if (!taken) return name;
    }
}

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

bool HandleHeap::ResolveUsed(HeapHandle handle, DWORD& slot, bool& byName) {
    if (!Resolve(handle, slot, byName)) return false;
    if (blocks_[slot].block != nullptr) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

HeapHandle HandleHeap::Allocate(UINT flags, std::size_t size) {
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    if (size > kMaxBlockSize || (size == 0 && !moveable)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ready_) {
        SetLastError(ERROR_HEAP_NOT_READY);
        return 0;
    }
    void* block = nullptr;
    DWORD slot = 0;
    DWORD name = 0;
    {
        CriticalSectionGuard guard(lock_);
        if (freeSlots_ == 0 && !Grow()) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        while (slot < slotCount_ && blocks_[slot].block != nullptr) ++slot;
        if (slot == slotCount_) {
            freeSlots_ = 0;
            SetLastError(ERROR_INTERNAL_DB_CORRUPTION);
            return 0;
        }
        if (size == 0) {
            block = EmptyMarker();
        } else if ((block = Obtain(size)) == nullptr) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        if (!moveable) name = NewFixedName();
        blocks_[slot] = Slot{block, name};
        sizes_[slot] = reserved_[slot] = static_cast<DWORD>(size);
        lockCounts_[slot] = 0;
        --freeSlots_;
    }
    if ((flags & GMEM_ZEROINIT) != 0 && size > 0) std::memset(block, 0, size);
    return moveable ? ~slot : name;
}

HeapHandle HandleHeap::AllocateFilling(std::size_t size, void** address) {
    *address = nullptr;
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const HeapHandle handle = Allocate(GMEM_MOVEABLE, size);
    if (handle == 0) return 0;
    // Nobody else knows the handle yet, so its block cannot move or go away meanwhile.
    CriticalSectionGuard guard(lock_);
    *address = blocks_[~handle].block;
    return handle;
}

HeapHandle HandleHeap::Reallocate(HeapHandle handle, std::size_t size, UINT flags) {
    if (size > kMaxBlockSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!ready_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    CriticalSectionGuard guard(lock_);
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return 0;
    Slot& s = blocks_[slot];
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    if ((flags & GMEM_MODIFY) != 0) return moveable ? ~slot : handle;
    const auto newSize = static_cast<DWORD>(size);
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
    if (byName && !moveable) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    void* moved = Obtain(newSize);
    if (moved == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    if ((flags & GMEM_ZEROINIT) != 0) std::memset(moved, 0, newSize);
    if (sizes_[slot] > 0) std::memcpy(moved, s.block, sizes_[slot]);
    if (reserved_[slot] > 0) std::free(s.block);
    s.block = moved;
    sizes_[slot] = reserved_[slot] = newSize;
    if (byName) {
        s.name = 0;  // the old name goes with the old block; NewFixedName may hand out any other
        s.name = NewFixedName();
        return s.name;
    }
    return handle;
}

void* HandleHeap::Lock(HeapHandle handle) {
    if (!ready_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    CriticalSectionGuard guard(lock_);
    if (!IsSlotHandle(handle) || blocks_[~handle].block == nullptr || sizes_[~handle] == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++lockCounts_[~handle];
    return blocks_[~handle].block;
}

DWORD HandleHeap::Unlock(HeapHandle handle) {
    if (!ready_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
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
    if (--count == 0) SetLastError(ERROR_SUCCESS);
    return count;
}

DWORD HandleHeap::Size(HeapHandle handle) {
    if (!ready_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    CriticalSectionGuard guard(lock_);
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return 0;
    SetLastError(ERROR_SUCCESS);
    return sizes_[slot];
}

HeapHandle HandleHeap::Free(HeapHandle handle) {
    if (!ready_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    CriticalSectionGuard guard(lock_);
    DWORD slot = 0;
    bool byName = false;
    if (!ResolveUsed(handle, slot, byName)) return 0;
    if (reserved_[slot] > 0) std::free(blocks_[slot].block);
    blocks_[slot] = Slot{nullptr, 0};
    sizes_[slot] = reserved_[slot] = lockCounts_[slot] = 0;
    ++freeSlots_;
    SetLastError(ERROR_SUCCESS);
    return 0;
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
    return IsSlotHandle(handle) ? lockCounts_[~handle] : 0;
}

HandleHeap& Heap() {
    static auto* heap = new HandleHeap;  // never torn down: blocks may still be in flight at exit
    return *heap;
}

bool AllocAndLock(std::size_t size, HeapHandle* handle, void** address) {
    if (size == 0 || handle == nullptr) return false;
    HandleHeap& heap = Heap();
    const HeapHandle original = *handle;
    bool ok = true;
    if (*handle == 0) {
        *handle = heap.Allocate(GHND, size);
        ok = *handle != 0;
    } else if (heap.Size(*handle) != size) {
        if (address != nullptr && *address != nullptr) {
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

    const DWORD error = GetLastError();
    if (address != nullptr) {
        if (*address != nullptr && *handle != 0) heap.Unlock(*handle);
        *address = nullptr;
    }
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
            const DWORD size = heap.Size(handle);
            bytes.assign(block.bytes(), block.bytes() + size);
        }
    }
    heap.Free(handle);
    return bytes;
}

}  // namespace OrvAlloc
