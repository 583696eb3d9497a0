/*
 * Gives the three standard handles fixed pseudo-values that stand for descriptors 0 to 2, and
 * carries Ctrl-C to registered handler routines. The SIGINT handler only writes one byte into a
 * pipe. A detached thread reads that pipe, takes a copy of the routine list and the ignore flag
 * under the mutex, and calls the routines newest first. When none of them answers TRUE and Ctrl-C
 * is not being ignored, that thread restores the default action and raises SIGINT again. The pipe,
 * the signal action and the thread are all set up once, by the first call to
 * SetConsoleCtrlHandler.
 */
#include "platform/host/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/lasterror.h"

namespace {

// The standard handles are fixed pseudo-values that name file descriptors 0 to 2.
int DescriptorOf(HANDLE console) {
    const auto value = reinterpret_cast<std::uintptr_t>(console);
    // Only 0x7F00 to 0x7F02 name a descriptor (0x7F01 gives 1); any other value,
    // INVALID_HANDLE_VALUE included, gives -1.
    return value >= 0x7F00 && value <= 0x7F02 ? static_cast<int>(value - 0x7F00) : -1;
}

// Shared by the registering threads, the signal handler and the handler thread: the mutex guards
// `routines` and `ignore`, while `pipe` is written only by the signal handler and read only by the
// handler thread.
struct CtrlHandlers {
    std::mutex mutex;
    std::vector<PHANDLER_ROUTINE> routines;
    bool ignore = false;
    int pipe[2] = {-1, -1};
};

CtrlHandlers& Handlers() {
    // Allocated and never freed, so it outlives static destruction for the detached thread and the
    // signal handler.
    static auto* handlers = new CtrlHandlers;
    return *handlers;
}

// The signal handler only wakes the handler thread: nothing else is safe inside it.
void OnInterrupt(int) {
    // errno is saved and restored so the interrupted code still sees its own value after the
    // write.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(Handlers().pipe[1], &byte, 1);
    errno = saved;
}

void HandlerThread() {
    auto& h = Handlers();
    char byte = 0;
    // Each byte read means one Ctrl-C; a read cut short by a signal is tried again.
    while (read(h.pipe[0], &byte, 1) == 1 || errno == EINTR) {
        std::vector<PHANDLER_ROUTINE> routines;
        bool ignore = false;
        {
            std::lock_guard lock(h.mutex);
            // The copy lets the routines run without the mutex held, so a routine can call
            // SetConsoleCtrlHandler itself.
            routines = h.routines;
            ignore = h.ignore;
        }
        // The ignore flag counts as handled; the reverse loop stops at the first routine that
        // answers TRUE.
        bool handled = ignore;
        for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it) handled = (*it)(CTRL_C_EVENT) != FALSE;
        if (!handled) {
            std::signal(SIGINT, SIG_DFL);
            std::raise(SIGINT);
        }
    }
}

bool InstallOnce() {
    static const bool installed = [] {
        auto& h = Handlers();
        if (pipe(h.pipe) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by Ctrl-C elsewhere in the program resume
        // instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        if (sigaction(SIGINT, &action, nullptr) != 0) return false;
        std::thread(HandlerThread).detach();
        return true;
    }();
    return installed;
}

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    if (which != STD_INPUT_HANDLE && which != STD_OUTPUT_HANDLE && which != STD_ERROR_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // -10 minus `which`: STD_INPUT_HANDLE (-10) gives 0, -11 gives 1 and -12 gives 2.
    const std::uintptr_t descriptor = static_cast<DWORD>(-10) - which;  // 0, 1, 2
    return reinterpret_cast<HANDLE>(0x7F00 + descriptor);
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    const int fd = DescriptorOf(console);
    if (fd < 0 || mode == nullptr || isatty(fd) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *mode = 0;
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
    if (!InstallOnce()) {
        // A failure of pipe or sigaction in InstallOnce is reported as ERROR_NOT_ENOUGH_MEMORY,
        // both now and on every later call.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    auto& h = Handlers();
    std::lock_guard lock(h.mutex);
    if (routine == nullptr) {
        // A null routine changes only the ignore flag and leaves the list as it is.
        h.ignore = add != FALSE;
        return TRUE;
    }
    if (add) {
        h.routines.push_back(routine);
        return TRUE;
    }
    // The search starts from the newest entry, so a routine added twice loses its latest copy;
    // std::next(it).base() turns the reverse iterator into a forward one at that same element.
    const auto it = std::find(h.routines.rbegin(), h.routines.rend(), routine);
    if (it == h.routines.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    h.routines.erase(std::next(it).base());
    return TRUE;
}

namespace platform {

int ConsoleColumns(HANDLE console) {
    const int fd = DescriptorOf(console);
    struct winsize size {};
    // A handle outside the three, a descriptor that is not a terminal, or a reported width of 0
    // all give 80.
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

}  // namespace platform
