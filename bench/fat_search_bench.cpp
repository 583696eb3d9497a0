// Times a full FAT search (everything listed) against a raw read of the same volume's table and
// folder clusters, both with the page cache warm, and reports the peak memory.
//
//   bench_fat_search IMAGE START:END     (the byte range make-large-fat32.py prints as raw=)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueRtns.h"
#include "platform/volumes.h"

int main(int argc, char** argv) {
    std::uint64_t start = 0, end = 0;
    if (argc != 3 || std::sscanf(argv[2], "%lu:%lu", &start, &end) != 2 || end <= start) {
        std::fprintf(stderr, "usage: bench_fat_search IMAGE START:END\n");
        return 2;
    }
    const std::string image = argv[1];
    std::string error;
    if (!platform::AttachVolume(u'X', image, 0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::vector<bench::Range> ranges = {{start, end - start}};
    auto search = [] { return bench::Search(FueDel::GetDeletedFileHeadersShell, 0); };
    bench::RawRead(image, ranges);
    search();
    double raw = 1e9, searched = 1e9;
    std::uint64_t bytes = 0;
    std::size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        auto at = std::chrono::steady_clock::now();
        bytes = bench::RawRead(image, ranges);
        raw = std::min(raw, bench::Seconds(at));
        at = std::chrono::steady_clock::now();
        found = search();
        searched = std::min(searched, bench::Seconds(at));
    }
    std::printf("listed %zu\n", found);
    std::printf("raw read of table and folders  %.4f s  (%.1f MiB)\n", raw, static_cast<double>(bytes) / (1 << 20));
    std::printf("full search                    %.4f s\n", searched);
    std::printf("ratio search / raw read  %.2f  (target at most 2)\n", searched / raw);
    double posting = 1e9;
    for (int round = 0; round < 3; ++round) posting = std::min(posting, bench::PostingFloor(found));
    std::printf("posting %zu reports alone  %.4f s  (%.2f x the raw read)\n", found, posting, posting / raw);
    std::printf("peak memory   %.1f MiB  (target at most 64)\n", bench::PeakMiB());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    return 0;
}
