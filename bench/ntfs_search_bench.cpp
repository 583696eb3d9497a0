// Times a full NTFS search (everything listed) against a plain sequential read of the MFT's
// bytes on the same volume, both with the page cache warm, and reports the peak memory.
//
//   bench_ntfs_search IMAGE
#include <cstdio>

#include "bench_support.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/fs/ntfs_volume.h"
#include "platform/sources/volumes.h"

namespace {

// The MFT's extents, as far as its valid data goes.
std::vector<bench::Range> MftRanges(const platform::NtfsVolume& volume) {
    std::vector<bench::Range> ranges;
    std::uint64_t left = volume.MftValidDataLength();
    for (const auto& run : volume.MftRuns()) {
        const std::uint64_t bytes = std::min<std::uint64_t>(run.length * volume.BytesPerCluster(), left);
        ranges.push_back({static_cast<std::uint64_t>(run.lcn) * volume.BytesPerCluster(), bytes});
        left -= bytes;
    }
    return ranges;
}

std::size_t Search() { return bench::Search(NueDel::GetDeletedFileHeadersShell, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER); }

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
    const auto ranges = MftRanges(*volume);
    bench::RawRead(image, ranges);
    Search();
    double raw = 1e9, search = 1e9;
    std::uint64_t bytes = 0;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        if (!searchOnly) bytes = bench::RawRead(image, ranges);
        raw = std::min(raw, bench::Seconds(start));
        start = std::chrono::steady_clock::now();
        found = Search();
        search = std::min(search, bench::Seconds(start));
    }
    const double bitmapMiB = static_cast<double>(volume->RecordCount()) / 8 / (1 << 20);
    std::printf("records %llu, listed %zu\n", static_cast<unsigned long long>(volume->RecordCount()), found);
    std::printf("raw MFT read  %.3f s  (%.0f MiB, %.2f GB/s)\n", raw, static_cast<double>(bytes) / (1 << 20),
                static_cast<double>(bytes) / raw / 1e9);
    std::printf("full search   %.3f s  (%.0f ns a record)\n", search, search * 1e9 / static_cast<double>(volume->RecordCount()));
    std::printf("ratio search / raw read  %.2f  (target at most 3)\n", search / raw);
    double posting = 1e9;
    for (int round = 0; round < 3; ++round) posting = std::min(posting, bench::PostingFloor(found));
    std::printf("posting %zu reports alone  %.3f s  (%.2f x the raw read)\n", found, posting, posting / raw);
    std::printf("peak memory   %.1f MiB  (MFT bitmap %.2f MiB)\n", bench::PeakMiB(), bitmapMiB);
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    return 0;
}
