#include "platform/win/messages.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace platform {
namespace {

struct Windows {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<MessageConsumer>> consumers;
    std::uintptr_t next = 0x10000;
    MessageBoxPresenter presenter;
    // Changes whenever a window is made or destroyed (under the mutex): a thread that posts keeps
    // the consumer it found last and looks again only when this has moved.
    std::atomic<std::uint64_t> generation{0};
};

Windows& State() {
    static auto* state = new Windows;
    return *state;
}

int TerminalPresenter(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
    switch (type & 0x0F) {
        case MB_YESNO:
            return IDYES;
        default:
            return IDOK;
    }
}

}  // namespace

HWND CreateMessageWindow(MessageConsumer consumer) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const auto window = reinterpret_cast<HWND>(s.next);
    s.next += 0x10;
    s.consumers.emplace(window, std::make_shared<MessageConsumer>(std::move(consumer)));
    s.generation.fetch_add(1, std::memory_order_release);
    return window;
}

void DestroyMessageWindow(HWND window) {
    std::shared_ptr<MessageConsumer> released;
    auto& s = State();
    std::lock_guard lock(s.mutex);
    const auto it = s.consumers.find(window);
    if (it == s.consumers.end()) return;
    released = std::move(it->second);
    s.consumers.erase(it);
    s.generation.fetch_add(1, std::memory_order_release);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::swap(s.presenter, presenter);
    return presenter;
}

void MessageQueue::Push(const MSG& message) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        wasEmpty = head_ == messages_.size();
        messages_.push_back(message);
    }
    // The one consumer waits only on an empty queue, so only the first message after it emptied
    // the queue needs to wake it.
    if (wasEmpty) ready_.notify_one();
}

bool MessageQueue::PopAll(DWORD milliseconds, std::vector<MSG>& taken) {
    taken.clear();
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return head_ < messages_.size(); })) return false;
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    taken.swap(messages_);  // the two buffers take turns, so neither side allocates once both have grown
    return true;
}

std::optional<MSG> MessageQueue::TakeFrontUnderLock() {
    if (head_ == messages_.size()) return std::nullopt;
    const MSG m = messages_[head_++];
    if (head_ == messages_.size()) {
        messages_.clear();
        head_ = 0;
    }
    return m;
}

std::optional<MSG> MessageQueue::Pop(DWORD milliseconds) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return head_ < messages_.size(); })) {
        return std::nullopt;
    }
    return TakeFrontUnderLock();
}

std::optional<MSG> MessageQueue::TryPop() {
    std::lock_guard lock(mutex_);
    return TakeFrontUnderLock();
}

HWND MessageQueue::CreateWindow() {
    return CreateMessageWindow([this](const MSG& m) { Push(m); });
}

}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::messages_testing {
namespace {
// Read from the environment once, as the process starts; a post then costs one relaxed load.
std::atomic<long> g_postDelay{[] {
    const char* set = std::getenv("KESTREX_TEST_POST_DELAY_MS");
    return set != nullptr ? std::strtol(set, nullptr, 10) : 0L;
}()};
}  // namespace
void SetPostDelay(long milliseconds) { g_postDelay.store(milliseconds, std::memory_order_relaxed); }
long PostDelay() { return g_postDelay.load(std::memory_order_relaxed); }
}  // namespace platform::messages_testing
#endif

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
#ifdef KESTREX_TEST_SEAMS
    // Test builds only: every post slowed (KESTREX_TEST_POST_DELAY_MS for whole-program tests,
    // or SetPostDelay in-process), so that a test can stop a search or a recovery half-way.
    if (const long delay = platform::messages_testing::PostDelay(); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
#endif
    // An engine posts thousands of reports to one window: the window's consumer is looked up
    // again only when a window was made or destroyed since this thread last looked. The thread
    // keeps its own reference, so a post touches no shared count. A destroyed window's consumer
    // therefore lives on until each thread that posted to it posts again or ends.
    struct Found {
        HWND window = nullptr;
        std::uint64_t generation = ~std::uint64_t{0};
        std::shared_ptr<platform::MessageConsumer> consumer;
        int depth = 0;  // consumers running on this thread: a consumer may post too
        std::vector<std::shared_ptr<platform::MessageConsumer>> retired;  // replaced while one ran
    };
    thread_local Found found;
    auto& s = platform::State();
    if (found.window != window || found.generation != s.generation.load(std::memory_order_acquire)) {
        // A consumer that posts to another window is still running: keep it until it returns.
        if (found.depth > 0 && found.consumer != nullptr) found.retired.push_back(std::move(found.consumer));
        std::lock_guard lock(s.mutex);
        const auto it = s.consumers.find(window);
        found.window = window;
        found.generation = s.generation.load(std::memory_order_relaxed);
        found.consumer = it != s.consumers.end() ? it->second : nullptr;
    }
    platform::MessageConsumer* consumer = found.consumer.get();
    if (consumer == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    struct Running {
        Found& found;
        explicit Running(Found& f) : found(f) { ++found.depth; }
        ~Running() {
            if (--found.depth == 0) found.retired.clear();
        }
    } running{found};
    (*consumer)(MSG{window, message, wParam, lParam});
    return TRUE;
}

BOOL IsWindow(HWND window) {
    auto& s = platform::State();
    std::lock_guard lock(s.mutex);
    return s.consumers.count(window) != 0 ? TRUE : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    platform::MessageBoxPresenter presenter;
    {
        auto& s = platform::State();
        std::lock_guard lock(s.mutex);
        presenter = s.presenter;
    }
    return presenter ? presenter(owner, text, caption, type) : platform::TerminalPresenter(owner, text, caption, type);
}
