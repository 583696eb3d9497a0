// Times a full NTFS search (everything listed) against a plain sequential read of the MFT's
// bytes on the same volume, both with the page cache warm, and reports the peak memory.
//
//   bench_ntfs_search IMAGE
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/OrvAlloc.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/messages.h"
#include "platform/ntfs_volume.h"
#include "platform/volumes.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads the MFT's extents a mebibyte at a time, as dd would; returns the bytes read.
std::uint64_t RawReadMft(const std::string& image, const platform::NtfsVolume& volume) {
    const int fd = open(image.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0, left = volume.MftValidDataLength();
    for (const auto& run : volume.MftRuns()) {
        std::uint64_t at = static_cast<std::uint64_t>(run.lcn) * volume.BytesPerCluster();
        std::uint64_t bytes = std::min<std::uint64_t>(run.length * volume.BytesPerCluster(), left);
        left -= bytes;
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

std::size_t Search() {
    std::size_t found = 0;
    HWND window = platform::CreateMessageWindow([&](const MSG& m) {
        if (m.wParam == ENG_FILE_FOUND) ++found;
        OrvAlloc::Heap().Free(static_cast<OrvAlloc::HeapHandle>(m.lParam));
    });
    Controller::SetMainWindow(window);
    SearchRequest request;
    request.SearchOptions = SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER;
    request.SearchPath = u"\\";
    request.VolumeRoot = u"X:\\";
    OwnedRequest packed = PackRequest(BuildSearchPayload(request));
    RequestBuffer buffer = packed.Buffer();
    NueDel::GetDeletedFileHeadersShell(&buffer);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "--search-only")) {
        std::fprintf(stderr, "usage: bench_ntfs_search IMAGE [--search-only]\n");
        return 2;
    }
    const bool searchOnly = argc == 3;  // for profiling the search alone
    const std::string image = argv[1];
    std::string error;
    if (!platform::AttachVolume(u'X', image, 0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto volume = platform::FindVolume(u"X:")->Ntfs();
    if (volume == nullptr) {
        std::fprintf(stderr, "not an NTFS volume\n");
        return 1;
    }
    // Warm the page cache and every lazy set-up for both, then take the best of three of each.
    RawReadMft(image, *volume);
    Search();
    double raw = 1e9, search = 1e9;
    std::uint64_t bytes = 0;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (!searchOnly) bytes = RawReadMft(image, *volume);
        raw = std::min(raw, Seconds(start));
        start = std::chrono::steady_clock::now();
        found = Search();
        search = std::min(search, Seconds(start));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double bitmapMiB = static_cast<double>(volume->RecordCount()) / 8 / (1 << 20);
    std::printf("records %llu, listed %zu\n", static_cast<unsigned long long>(volume->RecordCount()), found);
    std::printf("raw MFT read  %.3f s  (%.0f MiB, %.2f GB/s)\n", raw, static_cast<double>(bytes) / (1 << 20),
                static_cast<double>(bytes) / raw / 1e9);
    std::printf("full search   %.3f s  (%.0f ns a record)\n", search, search * 1e9 / static_cast<double>(volume->RecordCount()));
    std::printf("ratio search / raw read  %.2f  (target at most 3)\n", search / raw);
    std::printf("peak memory   %.1f MiB  (MFT bitmap %.2f MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024, bitmapMiB);
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    return 0;
}
