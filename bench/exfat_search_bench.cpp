// Times a full exFAT search (everything listed) against a raw read of the same volume's
// allocation bitmap and folder clusters (what the search cannot do without), both with the page
// cache warm, and reports the peak memory. The search is also run through the front end's
// hand-over (the engine on a worker thread, its reports taken by this thread in batches, as the
// programs run it) with a consumer that only counts them, and the posting of as many reports
// alone is timed: the floor of what a program can take for the search. Each figure is the
// fastest of several rounds, with the slowest beside it, and the processor time of the fastest
// (on a shared machine the wall times wait for the processor, the processor times less so).
//
//   bench_exfat_search IMAGE START:END [EXPECTED]   (the byte range and the `listed` count
//                                                    make-large-exfat.py prints)
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bench_support.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfRtns.h"
#include "frontend/EngineRun.h"
#include "frontend/SearchSetup.h"

namespace {

constexpr int kRounds = 7;

// The processor time of this process (all its threads) so far, in seconds.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs `work` once, adding its wall and processor time to the figures.
struct Spread {
    double least = 1e9, most = 0, cpu = 0, leastCpu = 1e9;
    template <typename Work>
    void Time(Work work) {
        const double cpuAt = CpuSeconds();
        const auto at = std::chrono::steady_clock::now();
        work();
        const double seconds = bench::Seconds(at), used = CpuSeconds() - cpuAt;
        if (seconds < least) cpu = used;
        least = std::min(least, seconds);
        most = std::max(most, seconds);
        leastCpu = std::min(leastCpu, used);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bench::Range folders{};
    if ((argc != 3 && argc != 4) || !bench::ParseRange(argv[2], folders)) {
        std::fprintf(stderr, "usage: bench_exfat_search IMAGE START:END [EXPECTED]\n");
        return 2;
    }
    const std::string image = argv[1];
    if (!bench::AttachAsX(image)) return 1;
    const std::vector<bench::Range> ranges = {folders};
    auto search = [] { return bench::Search(ExfDel::GetDeletedFileHeadersShell, 0); };
    bench::RawRead(image, ranges);
    std::size_t found = search();
    if (argc == 4 && found != std::strtoull(argv[3], nullptr, 10)) {
        std::fprintf(stderr, "the search listed %zu files, the volume holds %s deleted ones with data\n", found, argv[3]);
        return 1;
    }
    Spread raw, searched, handed;
    std::uint64_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        raw.Time([&] { bytes = bench::RawRead(image, ranges); });
        searched.Time([&] { found = search(); });
    }
    std::printf("listed %zu\n", found);
    SearchRequest request;
    request.SearchPath = u"\\";
    request.VolumeRoot = u"X:\\";
    const auto payload = BuildSearchPayload(request);
    std::size_t reports = 0;
    for (int round = 0; round < kRounds; ++round) {
        reports = 0;
        handed.Time([&] {
            EngineRun::Run(Controller::Engine::ExFat, ExfDel::GetDeletedFileHeadersShell, payload,
                           [&](UINT, std::span<const BYTE>) { ++reports; }, {});
        });
    }
    std::printf("search through the hand-over      %.4f s  (slowest %.4f; processor %.4f s, least %.4f; %zu reports)\n", handed.least,
                handed.most, handed.cpu, handed.leastCpu, reports);
    std::printf("raw read of bitmap and folders    %.4f s  (slowest %.4f; processor %.4f s, least %.4f; %.1f MiB)\n", raw.least, raw.most,
                raw.cpu, raw.leastCpu, static_cast<double>(bytes) / (1 << 20));
    std::printf("full search                       %.4f s  (slowest %.4f; processor %.4f s, least %.4f)\n", searched.least, searched.most,
                searched.cpu, searched.leastCpu);
    std::printf("ratio search / raw read  %.2f, in processor time %.2f  (target at most 2)\n", searched.least / raw.least,
                searched.leastCpu / raw.leastCpu);
    double posting = 1e9;
    for (int round = 0; round < kRounds; ++round) posting = std::min(posting, bench::PostingFloor(found));
    std::printf("posting %zu reports alone  %.4f s  (%.2f x the raw read)\n", found, posting, posting / raw.least);
    std::printf("peak memory   %.1f MiB  (target at most 64)\n", bench::PeakMiB());
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
    return 0;
}
