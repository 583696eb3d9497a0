/*
 * Tests MessageBoxes threads with a substitute presenter installed through
 * platform::SetMessageBoxPresenter, so no real box appears. HeldBoxes records each text it is
 * asked to show and blocks every call until Release, which lets a test keep boxes open while it
 * starts more requests. Its destructor releases any waiting calls and puts back the previous
 * presenter. The tests cover one open box per guarded slot, each thread showing its own text, and
 * MakeRequest cutting long texts.
 */
#include "engine/common/MessageBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win/messages.h"
#include "platform/win/sync.h"

namespace {

// A presenter whose boxes stay open until the test closes them.
class HeldBoxes {
public:
    HeldBoxes() {
        // The presenter runs on the message threads. Each call records its text, wakes
        // WaitForShown and then blocks until released_.
        old_ = platform::SetMessageBoxPresenter([this](HWND, LPCWSTR text, LPCWSTR, UINT) {
            std::unique_lock lock(mutex_);
            shown_.emplace_back(text);
            changed_.notify_all();
            // The wait gives up the mutex while blocked, so other presenter calls and WaitForShown
            // can still take it.
            changed_.wait(lock, [&] { return released_; });
            return IDOK;
        });
    }
    ~HeldBoxes() {
        // Release comes first so that any thread still inside the presenter can return before the
        // old presenter is restored.
        Release();
        platform::SetMessageBoxPresenter(old_);
    }
    void WaitForShown(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return shown_.size() >= n; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // A copy is taken under the lock because presenter threads may still be appending.
    std::vector<std::u16string> Shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    platform::MessageBoxPresenter old_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::u16string> shown_;
    // Once set, released_ never goes back to false, so any later box returns at once.
    bool released_ = false;
};

void Finish(HANDLE thread) {
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // code starts at 1, so a failed GetExitCodeThread cannot pass as a clean exit.
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
}

TEST(MessageBoxes, ASlotShowsOneBoxAtATime) {
    HeldBoxes boxes;
    HANDLE first = MessageBoxes::StartMessageThread(MessageBoxes::MakeRequest(u"first", u"Kestrex", MB_ICONSTOP, 3));
    boxes.WaitForShown(1);
    // While the first box of slot 3 is open, another request for slot 3 is dropped at once.
    Finish(MessageBoxes::StartMessageThread(MessageBoxes::MakeRequest(u"second", u"Kestrex", MB_ICONSTOP, 3)));
    // Other slots and unguarded values are not held back.
    HANDLE other = MessageBoxes::StartMessageThread(MessageBoxes::MakeRequest(u"slot 4", u"K", 0, 4));
    HANDLE none = MessageBoxes::StartMessageThread(MessageBoxes::MakeRequest(u"no guard", u"K", 0, -1));
    HANDLE twelve = MessageBoxes::StartMessageThread(MessageBoxes::MakeRequest(u"twelve", u"K", 0, 12));
    // A notice for slot 3 is shown even while slot 3 is busy, so notices are not held back by the
    // slot guard.
    HANDLE notice = MessageBoxes::StartNoticeThread(MessageBoxes::MakeRequest(u"notice", u"K", 0, 3));
    // Five boxes: first, slot 4, no guard, twelve and notice; "second" never reaches the
    // presenter.
    boxes.WaitForShown(5);
    boxes.Release();
    for (HANDLE t : {first, other, none, twelve, notice}) Finish(t);
    const auto shown = boxes.Shown();
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), u"second"), 0);

    // Once the box has closed its slot is free again.
    int calls = 0;
    // A plain counting presenter replaces the held one, and ShowMessage runs on this thread, so
    // calls can be checked right away.
    auto old = platform::SetMessageBoxPresenter([&](HWND, LPCWSTR, LPCWSTR, UINT) { return ++calls, IDOK; });
    MessageBoxes::ShowMessage(MessageBoxes::MakeRequest(u"again", u"K", 0, 3));
    EXPECT_EQ(calls, 1);
    platform::SetMessageBoxPresenter(old);
}

TEST(MessageBoxes, EachThreadShowsItsOwnRequest) {
    // Requests started back to back must not overwrite each other before their threads read them.
    std::mutex mutex;
    std::vector<std::u16string> shown;
    auto old = platform::SetMessageBoxPresenter([&](HWND, LPCWSTR text, LPCWSTR, UINT) {
        std::lock_guard lock(mutex);
        shown.emplace_back(text);
        return IDOK;
    });
    std::vector<HANDLE> threads;
    for (int i = 0; i < 20; ++i) {
        // Each text ends in its own letter, A to T, so after sorting the results can be compared
        // one to one.
        const std::u16string text = u"box " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        threads.push_back(MessageBoxes::StartNoticeThread(MessageBoxes::MakeRequest(text.c_str(), u"K", 0, -1)));
    }
    for (HANDLE t : threads) Finish(t);
    platform::SetMessageBoxPresenter(old);
    // The threads finish in any order, so the texts are sorted before they are compared.
    std::sort(shown.begin(), shown.end());
    ASSERT_EQ(shown.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(shown[i], u"box " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
}

TEST(MessageBoxes, RequestTextsAreCutToTheirFields) {
    const std::u16string text(2000, u't');
    const MessageBoxRequest r = MessageBoxes::MakeRequest(text.c_str(), text.c_str(), MB_ICONSTOP, 0);
    // 2000 characters are cut to 1039 for the text and 259 for the caption instead of the request
    // being refused.
    EXPECT_EQ(std::u16string(r.Text).size(), 1039u);
    EXPECT_EQ(std::u16string(r.Caption).size(), 259u);
}

}  // namespace
