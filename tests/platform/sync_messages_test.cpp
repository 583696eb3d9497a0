/*
 * Tests the threading and messaging layer: the last error kept per thread, threads made by
 * CreateThread with their waits, exit codes and handle closing, recursive critical sections,
 * message windows whose posts are taken from a MessageQueue by TryPop, Pop or PopAll, and
 * MessageBoxW sent through an installed presenter. Windows are made either by a queue's
 * CreateWindow or by CreateMessageWindow with a consumer callback, and are torn down with
 * DestroyMessageWindow. After that, posting to them fails and IsWindow is false. Posts from one
 * thread are expected to come out in the order they were posted, also across PopAll batches and
 * alongside other posting threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/win/messages.h"
#include "platform/win/sync.h"

namespace {

TEST(LastError, IsKeptPerThread) {
    // The new thread starts with 0 rather than the 87 set here, and its own 5 never reaches this
    // thread.
    SetLastError(87);
    DWORD seenOnOtherThread = 1;
    // Joined before the checks, because the lambda writes seenOnOtherThread through a reference.
    std::thread([&] {
        seenOnOtherThread = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(seenOnOtherThread, 0u);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(Threads, RunWaitAndExitCode) {
    // Static because only a captureless lambda converts to the function pointer CreateThread
    // takes, so values reach the thread through its LPVOID argument instead.
    static std::atomic<int> ran{0};
    int seven = 7;
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        ran = *static_cast<int*>(p);
        return 42;
    }, &seven, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ran.load(), 7);
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(thread));  // handles are not reused, so a second close fails cleanly
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // A closed handle cannot be waited on: the result is WAIT_FAILED and not a timeout.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

TEST(Threads, TimeoutAndStillActive) {
    // Static for the same reason as ran. The thread polls it with Sleep(1), so it stays alive
    // until the flag is set.
    static std::atomic<bool> release{false};
    HANDLE thread = CreateThread(nullptr, 0, [](LPVOID) -> DWORD {
        while (!release) Sleep(1);
        return 0;
    }, nullptr, 0, nullptr);
    // The 10 ms wait runs out while the thread still polls, so the exit code read now is
    // STILL_ACTIVE, not a real result.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    release = true;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

// With no spinning the waiters go straight to sleep; with spinning most find the lock free.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    // The same checks run once without spinning and once with 4000 spins, and must behave alike.
    for (const DWORD spin : {0u, 4000u}) {
        SCOPED_TRACE(spin);
        CRITICAL_SECTION cs;
        ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, spin));
        std::atomic<bool> entered{false};
        std::thread other;
        {
            CriticalSectionGuard outer(cs);
            { CriticalSectionGuard inner(cs); }  // the same thread may enter twice
            // Leaving the inner one does not let another thread in.
            other = std::thread([&] {
                CriticalSectionGuard g(cs);
                entered = true;
            });
            // 20 ms gives the other thread time to reach its guard. entered still being false
            // shows that the outer guard alone keeps it out.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(entered);
        }
        // The outer guard's scope has ended, so the other thread can now enter, and join waits
        // until it has.
        other.join();
        EXPECT_TRUE(entered);
        // Four threads times 10000 increments gives 40000 only if every increment ran under the
        // lock; a lost update would leave less.
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 10000; ++i) {
                    CriticalSectionGuard g(cs);
                    ++counter;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(counter, 40000);
        DeleteCriticalSection(&cs);
    }
}

TEST(Messages, PostsReachTheWindowsQueueInOrder) {
    platform::MessageQueue queue;
    HWND window = queue.CreateWindow();
    ASSERT_TRUE(IsWindow(window));
    // lParam numbers the posts 0 to 99, while wParam cycles through 1425, 1426 and 1427.
    for (WPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(window, WM_COMMAND, 1425 + i % 3, static_cast<LPARAM>(i)));
    for (LPARAM i = 0; i < 60; ++i) {
        const auto m = queue.TryPop();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->hwnd, window);
        EXPECT_EQ(m->message, WM_COMMAND);
        EXPECT_EQ(m->lParam, i);
    }
    // Taking the rest in one go after some were taken one by one gives just the rest.
    std::vector<MSG> rest;
    // PopAll with a wait of 0 returns the remaining 40 in one vector, starting at lParam 60, where
    // TryPop stopped.
    ASSERT_TRUE(queue.PopAll(0, rest));
    ASSERT_EQ(rest.size(), 40u);
    for (LPARAM i = 0; i < 40; ++i) EXPECT_EQ(rest[i].lParam, 60 + i);
    EXPECT_FALSE(queue.TryPop().has_value());
    platform::DestroyMessageWindow(window);
    // Cleared so that the error checked comes from the post to the destroyed window.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(window, WM_COMMAND, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(IsWindow(window));
}

// A consumer may post to another window from inside its own call, even after destroying its
// own window: the poster's remembered window changes under it, both posts still arrive, and the
// running consumer stays alive until it returns.
TEST(Messages, AConsumerMayPostToAnotherWindow) {
    platform::MessageQueue second;
    const HWND forward = second.CreateWindow();
    // The counter and the window slot are shared_ptrs copied into the consumer. *own can only be
    // filled once CreateMessageWindow has returned the handle, and that happens before anything is
    // posted.
    auto handled = std::make_shared<int>(0);
    auto own = std::make_shared<HWND>(nullptr);
    const HWND first = platform::CreateMessageWindow([forward, handled, own](const MSG& m) {
        // On the second message, lParam 20, the consumer destroys its own window, then still
        // forwards the message and counts it.
        if (m.lParam == 20) platform::DestroyMessageWindow(*own);
        PostMessageW(forward, m.message, m.wParam, m.lParam + 1);
        ++*handled;  // what it holds, used after its own post
    });
    *own = first;
    ASSERT_TRUE(PostMessageW(first, WM_COMMAND, 7, 10));
    ASSERT_TRUE(PostMessageW(first, WM_COMMAND, 7, 20));
    // Posts 10 and 20 arrive at the second queue as 11 and 21. TryPop does not wait, so both are
    // expected to be queued already.
    for (LPARAM expected : {11, 21}) {
        const auto m = second.TryPop();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->lParam, expected);
    }
    EXPECT_EQ(*handled, 2);
    EXPECT_FALSE(IsWindow(first));
    platform::DestroyMessageWindow(forward);
}

TEST(Messages, PostsFromManyThreadsAllArriveAndEachThreadKeepsItsOrder) {
    platform::MessageQueue queue;
    HWND window = queue.CreateWindow();
    std::vector<std::thread> senders;
    // Four senders of 500 posts each make 2000. wParam names the sender and lParam is its running
    // number.
    for (WPARAM t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (LPARAM i = 0; i < 500; ++i) PostMessageW(window, WM_COMMAND, t, i);
        });
    }
    // Each entry starts at -1, so each sender's first message must carry 0, and each later one
    // exactly one more than the last seen from that sender.
    std::vector<LPARAM> last(4, -1);
    for (int n = 0; n < 2000; ++n) {
        // Pop waits up to 5000 ms; an empty result means a post was lost.
        const auto m = queue.Pop(5000);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->lParam, last[m->wParam] + 1);
        last[m->wParam] = m->lParam;
    }
    // Joined only after all 2000 were popped, which means every sender has finished posting.
    for (auto& s : senders) s.join();
    platform::DestroyMessageWindow(window);
}

TEST(Messages, AConsumerThatLagsTakesEverythingQueuedInOrderInOneGo) {
    platform::MessageQueue queue;
    HWND window = queue.CreateWindow();
    constexpr LPARAM kCount = 100000;
    std::thread sender([&] {
        for (LPARAM i = 0; i < kCount; ++i) PostMessageW(window, WM_COMMAND, 1425, i);
    });
    std::vector<MSG> batch;
    LPARAM next = 0;
    std::size_t batches = 0;
    // next carries over between batches, so the order is checked across batch boundaries as well
    // as within each batch.
    while (next < kCount) {
        ASSERT_TRUE(queue.PopAll(5000, batch));
        ++batches;
        for (const MSG& m : batch) ASSERT_EQ(m.lParam, next++);
        if (batches == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // fall behind
    }
    sender.join();
    EXPECT_LT(batches, static_cast<std::size_t>(kCount));  // some batch held more than one report
    // Once everything has been taken, PopAll with no wait returns false and leaves the batch
    // empty.
    EXPECT_FALSE(queue.PopAll(0, batch));
    EXPECT_TRUE(batch.empty());
    platform::DestroyMessageWindow(window);
}

TEST(MessageBox, GoesThroughTheInstalledPresenter) {
    std::u16string seenText, seenCaption;
    UINT seenType = 0;
    // The presenter replaces the dialog: it receives the arguments unchanged, and its IDNO becomes
    // MessageBoxW's result.
    auto old = platform::SetMessageBoxPresenter([&](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        seenText = text;
        seenCaption = caption;
        seenType = type;
        return IDNO;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"Volume not supported", u"Kestrex", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(seenText, u"Volume not supported");
    EXPECT_EQ(seenCaption, u"Kestrex");
    EXPECT_EQ(seenType, MB_YESNO | MB_ICONQUESTION);
    // The previous presenter is put back before the captured locals go out of scope, so later
    // tests see the one they had before.
    platform::SetMessageBoxPresenter(old);
}

}  // namespace
