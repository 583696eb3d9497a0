// What the search benchmarks share: timing, a raw read of byte ranges, and a search that counts
// its reports and frees them as a front end would.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/FueComm.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"
#include "platform/sources/volumes.h"
#include "platform/win/messages.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Range {
    std::uint64_t start, length;
};

// A byte range written START:END, as the volume generators print it; false when it is not one.
inline bool ParseRange(const char* text, Range& range) {
    std::uint64_t start = 0, end = 0;
    if (std::sscanf(text, "%lu:%lu", &start, &end) != 2 || end <= start) return false;
    range = {start, end - start};
    return true;
}

// Attaches the image as drive X; false, with the reason on standard error, when it cannot.
inline bool AttachAsX(const std::string& image) {
    std::string error;
    if (platform::AttachVolume(u'X', image, 0, &error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

// Reads the ranges of the image a mebibyte at a time, as dd would; returns the bytes read.
inline std::uint64_t RawRead(const std::string& image, const std::vector<Range>& ranges) {
    const int fd = open(image.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (auto [at, bytes] : ranges) {
        while (bytes > 0) {
            const auto n = pread(fd, buffer.data(), std::min<std::uint64_t>(bytes, buffer.size()), static_cast<off_t>(at));
            if (n <= 0) break;
            total += static_cast<std::uint64_t>(n);
            at += static_cast<std::uint64_t>(n);
            bytes -= static_cast<std::uint64_t>(n);
        }
    }
    close(fd);
    return total;
}

// Runs one full search of X:\ through `shell`, counting the files it lists.
template <typename Shell>
std::size_t Search(Shell shell, WORD options) {
    std::size_t found = 0;
    HWND window = platform::CreateMessageWindow([&](const MSG& m) {
        if (m.wParam == ENG_FILE_FOUND) ++found;
        OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
    });
    Controller::SetMainWindow(window);
    SearchRequest request;
    request.SearchOptions = options;
    request.SearchPath = u"\\";
    request.VolumeRoot = u"X:\\";
    OwnedRequest packed = PackRequest(BuildSearchPayload(request));
    RequestBuffer buffer = packed.Buffer();
    shell(&buffer);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return found;
}

// The part of a search no engine can avoid: posting `count` found-file reports (with a typical
// path) to a window whose consumer frees them, as the search benchmarks' consumer does. Seconds.
inline double PostingFloor(std::size_t count) {
    HWND window = platform::CreateMessageWindow([](const MSG& m) { OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam)); });
    Controller::SetMainWindow(window);
    FendrelUiRecordHeader header{};
    const char16_t* path = u"X:\\Folder 0123\\Sub 0045\\a deleted file name 000123.txt";
    const auto at = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        header.RecordId1 = static_cast<DWORD>(i);
        FueComm::PostFileFound(header, path, kMaxPostedRecordBytes);
    }
    const double seconds = Seconds(at);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return seconds;
}

// Drops the image's pages from the page cache, so that the next reads come from the disk as a
// device's would (a recovery reads a device no one has read since it was plugged in).
inline void Evict(const std::string& image) {
    const int fd = open(image.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

inline double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

}  // namespace bench
