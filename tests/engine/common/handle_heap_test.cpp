#include "engine/common/OrvAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/lasterror.h"

namespace {

using namespace OrvAlloc;

HeapHandle SlotHandle(DWORD slot) { return ~slot; }

// Each test gets a heap of its own, so slot numbers are predictable.
class HandleHeapTest : public ::testing::Test {
protected:
    HandleHeap heap;

    DWORD ErrorOf(auto call) {
        SetLastError(0);
        call();
        return GetLastError();
    }
};

TEST_F(HandleHeapTest, EmptyBlockCanBeNamedSizedAndFreedButNotLocked) {
    const HeapHandle h = heap.Allocate(GHND, 0);
    EXPECT_EQ(h, SlotHandle(0));
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Lock(h), nullptr); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(heap.Size(h), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(heap.Free(h), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(ErrorOf([&] { heap.Free(h); }), ERROR_INVALID_HANDLE);  // now vacant
}

TEST_F(HandleHeapTest, RefusesBadSizesAndAHeapThatIsNotReady) {
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Allocate(GMEM_ZEROINIT, 0), 0u); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Allocate(GHND, kMaxBlockSize + 1), 0u); }), ERROR_INVALID_PARAMETER);
    const HeapHandle h = heap.Allocate(GHND, 16);
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Reallocate(h, kMaxBlockSize + 1, GHND), 0u); }), ERROR_INVALID_PARAMETER);
    heap.SetReadyForTesting(false);
    EXPECT_EQ(ErrorOf([&] { heap.Allocate(GHND, 16); }), ERROR_HEAP_NOT_READY);
    EXPECT_EQ(ErrorOf([&] { heap.Reallocate(h, 32, GHND); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ErrorOf([&] { heap.Lock(h); }), ERROR_INVALID_HANDLE);
    heap.SetReadyForTesting(true);
}

TEST_F(HandleHeapTest, GrowsBy64SlotsAndEarlierHandlesStayValid) {
    std::vector<HeapHandle> handles;
    for (int i = 0; i < 64; ++i) {
        handles.push_back(heap.Allocate(GHND, 8));
        auto* p = static_cast<int*>(heap.Lock(handles.back()));
        *p = i;
        heap.Unlock(handles.back());
    }
    EXPECT_EQ(heap.SlotCount(), 64u);
    EXPECT_EQ(heap.FreeSlots(), 0u);
    handles.push_back(heap.Allocate(GHND, 8));  // the 65th
    EXPECT_EQ(handles.back(), SlotHandle(64));
    EXPECT_EQ(heap.SlotCount(), 128u);
    EXPECT_EQ(heap.FreeSlots(), 63u);
    for (int i = 0; i < 64; ++i) {
        LockedBlock b(handles[i], heap);
        ASSERT_TRUE(b);
        EXPECT_EQ(*static_cast<int*>(b.get()), i);
    }
}

TEST_F(HandleHeapTest, FreedSlotsAreReusedLowestFirst) {
    const HeapHandle a = heap.Allocate(GHND, 4), b = heap.Allocate(GHND, 4), c = heap.Allocate(GHND, 4);
    EXPECT_EQ(a, SlotHandle(0));
    EXPECT_EQ(b, SlotHandle(1));
    EXPECT_EQ(c, SlotHandle(2));
    heap.Free(c);
    EXPECT_EQ(heap.Allocate(GHND, 4), SlotHandle(2));
    heap.Free(a);
    EXPECT_EQ(heap.Allocate(GHND, 4), SlotHandle(0));
}

TEST_F(HandleHeapTest, ReallocationKeepsTheBlockWhileItFitsAndZeroesRegrownBytes) {
    const HeapHandle h = heap.Allocate(GHND, 64);
    auto* first = static_cast<BYTE*>(heap.Lock(h));
    std::memset(first, 0xAB, 64);
    heap.Unlock(h);

    EXPECT_EQ(heap.Reallocate(h, 16, GHND), h);
    EXPECT_EQ(heap.Size(h), 16u);
    EXPECT_EQ(heap.Reallocate(h, 64, GHND), h);  // back up to what was reserved: no move
    auto* again = static_cast<BYTE*>(heap.Lock(h));
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[15], 0xAB);
    EXPECT_EQ(again[16], 0);  // regrown with zero-fill
    EXPECT_EQ(again[63], 0);
    heap.Unlock(h);

    // A move of a locked block is refused, and the block stays as it was for whoever holds it.
    auto* held = static_cast<BYTE*>(heap.Lock(h));
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Reallocate(h, 4096, GHND), 0u); }), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(heap.Lock(h), held);
    EXPECT_EQ(heap.Size(h), 64u);
    EXPECT_EQ(heap.Unlock(h), 1u);
    EXPECT_EQ(heap.Unlock(h), 0u);

    EXPECT_EQ(heap.Reallocate(h, 4096, GHND), h);  // must move; contents follow, the rest is zero
    LockedBlock moved(h, heap);
    EXPECT_EQ(moved.bytes()[15], 0xAB);
    EXPECT_EQ(moved.bytes()[4095], 0);
    EXPECT_EQ(heap.Size(h), 4096u);
}

TEST_F(HandleHeapTest, AFillingAllocationHandsBackTheAddressUnlocked) {
    void* address = nullptr;
    const HeapHandle h = heap.AllocateFilling(64, &address);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(heap.LockCount(h), 0u);
    EXPECT_EQ(heap.Lock(h), address);
    heap.Unlock(h);
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.AllocateFilling(0, &address), 0u); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(address, nullptr);
}

TEST_F(HandleHeapTest, ModifyFlagChangesOnlyTheForm) {
    const HeapHandle h = heap.Allocate(GHND, 8);
    EXPECT_EQ(heap.Reallocate(h, 9999, GMEM_MODIFY), h);
    EXPECT_EQ(heap.Size(h), 8u);
    const HeapHandle fixed = heap.Allocate(GMEM_ZEROINIT, 8);
    EXPECT_EQ(heap.Reallocate(fixed, 0, GMEM_MODIFY | GMEM_MOVEABLE), SlotHandle(1));
}

TEST_F(HandleHeapTest, LockCountsAndUnlockErrors) {
    const HeapHandle h = heap.Allocate(GHND, 8);
    ASSERT_NE(heap.Lock(h), nullptr);
    ASSERT_NE(heap.Lock(h), nullptr);
    EXPECT_EQ(heap.LockCount(h), 2u);
    SetLastError(99);
    EXPECT_EQ(heap.Unlock(h), 1u);
    EXPECT_EQ(GetLastError(), 99u);  // still locked: the error is left alone
    EXPECT_EQ(heap.Unlock(h), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // now unlocked
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Unlock(h), 0u); }), ERROR_NOT_LOCKED);
    EXPECT_EQ(ErrorOf([&] { heap.Unlock(SlotHandle(40)); }), ERROR_INVALID_HANDLE);
    // A locked block is freed all the same.
    heap.Lock(h);
    heap.Free(h);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(ErrorOf([&] { heap.Lock(h); }), ERROR_INVALID_HANDLE);
}

TEST_F(HandleHeapTest, FixedBlocksHaveThirtyTwoBitNamesFoundByLinearSearch) {
    heap.Allocate(GHND, 8);
    const HeapHandle name = heap.Allocate(GMEM_ZEROINIT, 24);
    EXPECT_NE(name, 0u);
    EXPECT_LT(name, 0x80000000u);
    EXPECT_EQ(heap.Size(name), 24u);
    EXPECT_EQ(ErrorOf([&] { heap.Lock(name); }), ERROR_INVALID_HANDLE);  // lock takes slot handles only
    EXPECT_EQ(heap.Reallocate(name, 16, 0), name);                         // shrinking stays put
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Reallocate(name, 4096, 0), 0u); }), ERROR_BAD_LENGTH);
    const HeapHandle movedName = heap.Reallocate(name, 4096, GMEM_MOVEABLE);
    EXPECT_NE(movedName, 0u);
    EXPECT_NE(movedName, name);
    EXPECT_EQ(heap.Size(movedName), 4096u);
    EXPECT_EQ(ErrorOf([&] { heap.Size(name); }), ERROR_NOT_FOUND);
    EXPECT_EQ(ErrorOf([&] { heap.Size(0); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ErrorOf([&] { heap.Free(0x80000000u); }), ERROR_INVALID_PARAMETER);
    heap.Free(movedName);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(HandleHeapTest, OutOfMemoryNeverLeavesASlotHalfSet) {
    // An allocation asks for its block first (from malloc, or from the small blocks freed
    // earlier), then, with no slot vacant, for the five slot arrays.
    heap.FailObtainForTesting(0);  // the block itself
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Allocate(GHND, 8), 0u); }), ERROR_OUTOFMEMORY);
    EXPECT_EQ(heap.SlotCount(), 0u);
    heap.FailObtainForTesting(1);  // the growth's first array
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(heap.Allocate(GHND, 8), 0u); }), ERROR_OUTOFMEMORY);
    EXPECT_EQ(heap.SlotCount(), 0u);
    heap.FailObtainForTesting(5);  // the growth's last array
    EXPECT_EQ(ErrorOf([&] { heap.Allocate(GHND, 8); }), ERROR_OUTOFMEMORY);
    EXPECT_EQ(heap.SlotCount(), 0u);

    EXPECT_EQ(heap.Allocate(GHND, 8), SlotHandle(0));
    heap.Free(SlotHandle(0));
    heap.FailObtainForTesting(0);  // the block, with a slot vacant and a freed block of its size
    EXPECT_EQ(ErrorOf([&] { heap.Allocate(GHND, 8); }), ERROR_OUTOFMEMORY);
    EXPECT_EQ(heap.SlotCount(), 64u);
    EXPECT_EQ(heap.FreeSlots(), 64u);
    EXPECT_EQ(heap.Allocate(GHND, 8), SlotHandle(0));  // the slot stayed vacant

    const HeapHandle h = SlotHandle(0);
    static_cast<BYTE*>(heap.Lock(h))[0] = 7;
    heap.Unlock(h);
    heap.FailObtainForTesting(0);
    EXPECT_EQ(ErrorOf([&] { heap.Reallocate(h, 4096, GHND); }), ERROR_OUTOFMEMORY);
    LockedBlock old(h, heap);
    EXPECT_EQ(old.bytes()[0], 7);  // the old block is untouched
    EXPECT_EQ(heap.Size(h), 8u);
}

TEST(AllocAndLock, AllocatesResizesAndRelocks) {
    HandleHeap& heap = Heap();
    HeapHandle h = 0;
    void* p = nullptr;
    EXPECT_FALSE(AllocAndLock(0, &h, &p));  // nothing touched
    EXPECT_EQ(h, 0u);

    ASSERT_TRUE(AllocAndLock(100, &h, &p));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.LockCount(h), 1u);

    void* same = p;
    ASSERT_TRUE(AllocAndLock(100, &h, &same));  // same size: one more lock, same address
    EXPECT_EQ(same, p);
    EXPECT_EQ(heap.LockCount(h), 2u);
    heap.Unlock(h);

    static_cast<BYTE*>(p)[0] = 0x5A;
    ASSERT_TRUE(AllocAndLock(100000, &h, &p));  // resized: unlocked, reallocated, locked again
    EXPECT_EQ(heap.LockCount(h), 1u);
    EXPECT_EQ(heap.Size(h), 100000u);
    EXPECT_EQ(static_cast<BYTE*>(p)[0], 0x5A);
    EXPECT_EQ(static_cast<BYTE*>(p)[99999], 0);

    HeapHandle noAddress = 0;
    ASSERT_TRUE(AllocAndLock(10, &noAddress, nullptr));
    EXPECT_EQ(heap.LockCount(noAddress), 0u);
    heap.Free(noAddress);
    heap.Unlock(h);
    heap.Free(h);
}

TEST(AllocAndLock, FailureFreesTheBlockAndClearsBoth) {
    HandleHeap& heap = Heap();
    HeapHandle h = 0;
    void* p = nullptr;
    ASSERT_TRUE(AllocAndLock(16, &h, &p));
    const HeapHandle before = h;
    const DWORD freeBefore = heap.FreeSlots();
    heap.FailObtainForTesting(0);
    SetLastError(0);
    EXPECT_FALSE(AllocAndLock(1 << 20, &h, &p));
    EXPECT_EQ(GetLastError(), ERROR_OUTOFMEMORY);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(heap.FreeSlots(), freeBefore + 1);  // the old block went with the failure
    EXPECT_EQ(heap.Size(before), 0u);
}

TEST_F(HandleHeapTest, AReusedSmallBlockIsZeroFilledAndKeepsTheSizeRules) {
    const HeapHandle first = heap.Allocate(GHND, 100);
    std::memset(heap.Lock(first), 0xAB, 100);
    heap.Unlock(first);
    heap.Free(first);
    const HeapHandle again = heap.Allocate(GHND, 90);
    EXPECT_EQ(again, first);
    EXPECT_EQ(heap.Size(again), 90u);
    {
        LockedBlock b(again, heap);
        for (int i = 0; i < 90; ++i) ASSERT_EQ(b.bytes()[i], 0) << i;
    }
    // Growing past the size asked for moves the block, however much room it happens to have.
    void* before = heap.Lock(again);
    heap.Unlock(again);
    EXPECT_EQ(heap.Reallocate(again, 100, GHND), again);
    void* after = heap.Lock(again);
    heap.Unlock(again);
    EXPECT_NE(after, before);
    heap.Free(again);
}

TEST_F(HandleHeapTest, ManyLiveBlocksFreedInMixedOrderKeepTheirBytesAndReuseLowestSlotsFirst) {
    // 200,000 blocks alive at once, as when a front end lags behind a fast search; every handle
    // is unique, every block keeps its bytes, and freed slots come back lowest first.
    constexpr DWORD kCount = 200000;
    std::vector<HeapHandle> handles(kCount);
    for (DWORD i = 0; i < kCount; ++i) {
        handles[i] = heap.Allocate(GHND, 8);
        ASSERT_EQ(handles[i], SlotHandle(i));
        LockedBlock b(handles[i], heap);
        std::memcpy(b.get(), &i, sizeof i);
    }
    // Free every third block, walking down from the end, then every other remaining one upwards.
    std::vector<bool> freed(kCount, false);
    for (DWORD i = kCount; i-- > 0;) {
        if (i % 3 == 0) heap.Free(handles[i]), freed[i] = true;
    }
    for (DWORD i = 1; i < kCount; i += 4) {
        if (!freed[i]) heap.Free(handles[i]), freed[i] = true;
    }
    std::vector<DWORD> vacant;
    for (DWORD i = 0; i < kCount; ++i) {
        if (freed[i]) {
            vacant.push_back(i);
            continue;
        }
        LockedBlock b(handles[i], heap);
        DWORD stored = 0;
        std::memcpy(&stored, b.get(), sizeof stored);
        ASSERT_EQ(stored, i);
    }
    EXPECT_EQ(heap.FreeSlots(), heap.SlotCount() - (kCount - vacant.size()));
    for (DWORD slot : vacant) ASSERT_EQ(heap.Allocate(GHND, 4), SlotHandle(slot));
    EXPECT_EQ(heap.Allocate(GHND, 4), SlotHandle(kCount));  // then the first slot never used
}

TEST(HandleHeapThreads, BlockHandedToAnotherThreadByHandle) {
    // The sender fills and unlocks; only the handle crosses; the receiver reads and frees.
    HeapHandle handoff = 0;
    std::thread sender([&] {
        void* p = nullptr;
        ASSERT_TRUE(AllocAndLock(1024, &handoff, &p));
        for (int i = 0; i < 1024; ++i) static_cast<BYTE*>(p)[i] = static_cast<BYTE>(i);
        Heap().Unlock(handoff);
    });
    sender.join();
    const std::vector<BYTE> bytes = TakeBlock(handoff);
    ASSERT_EQ(bytes.size(), 1024u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(bytes[i], static_cast<BYTE>(i));
    EXPECT_EQ(Heap().Size(handoff), 0u);  // freed
}

TEST(HandleHeapThreads, ConcurrentAllocateLockFreeKeepsBookkeepingSound) {
    HandleHeap heap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&heap, t] {
            std::vector<HeapHandle> mine;
            for (int i = 0; i < 2000; ++i) {
                const HeapHandle h = heap.Allocate(GHND, 32);
                ASSERT_NE(h, 0u);
                {
                    LockedBlock b(h, heap);
                    ASSERT_TRUE(b);
                    std::memset(b.get(), t, 32);
                }
                mine.push_back(h);
                if (mine.size() > 50) {
                    {
                        LockedBlock b(mine.front(), heap);
                        ASSERT_EQ(b.bytes()[31], static_cast<BYTE>(t));  // nobody else wrote it
                    }
                    heap.Free(mine.front());
                    mine.erase(mine.begin());
                }
            }
            for (HeapHandle h : mine) heap.Free(h);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(heap.FreeSlots(), heap.SlotCount());
}

}  // namespace
