// Times a full FAT search (everything listed) against a raw read of the same volume's table and
// folder clusters, both with the page cache warm, and reports the peak memory. Then times the
// scan of free clusters for lost folders, and counts the bytes it reads, against a raw read of
// those same clusters, warm and cold, beside the scan reading every free cluster whole. The search is
// also run through the front end's hand-over (the engine on a worker thread, its reports taken
// by this thread in batches, as the programs run it) with a consumer that only counts them: the
// floor of what a program can take for the search.
//
//   bench_fat_search IMAGE START:END     (the byte range make-large-fat32.py prints as raw=)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "engine/fat/FatLostFolders.h"
#include "engine/fat/FatSubs.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueRtns.h"
#include "platform/sources/volumes.h"
#include "frontend/EngineRun.h"
#include "frontend/SearchSetup.h"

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
    auto search = [](WORD options = 0) { return bench::Search(FueDel::GetDeletedFileHeadersShell, options); };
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
    {  // the same search through the front end's hand-over, the reports only counted
        SearchRequest request;
        request.SearchPath = u"\\";
        request.VolumeRoot = u"X:\\";
        const auto payload = BuildSearchPayload(request);
        double handed = 1e9;
        std::size_t n = 0;
        for (int round = 0; round < 5; ++round) {
            n = 0;
            const auto at = std::chrono::steady_clock::now();
            EngineRun::Run(Controller::Engine::Fat, FueDel::GetDeletedFileHeadersShell, payload, [&](UINT, std::span<const BYTE>) { ++n; }, {});
            handed = std::min(handed, bench::Seconds(at));
        }
        std::printf("search through the hand-over  %.4f s  (%zu reports)\n", handed, n);
    }
    std::printf("raw read of table and folders  %.4f s  (%.1f MiB)\n", raw, static_cast<double>(bytes) / (1 << 20));
    std::printf("full search                    %.4f s\n", searched);
    std::printf("ratio search / raw read  %.2f  (target at most 2)\n", searched / raw);
    double posting = 1e9;
    for (int round = 0; round < 3; ++round) posting = std::min(posting, bench::PostingFloor(found));
    std::printf("posting %zu reports alone  %.4f s  (%.2f x the raw read)\n", found, posting, posting / raw);
    std::printf("peak memory   %.1f MiB  (target at most 64)\n", bench::PeakMiB());

    // The lost-folder scan: the free clusters of the data area, as byte ranges of the image.
    FatVolumeData& v = FueRtns::VolumeData();
    std::vector<bench::Range> free;
    for (ULONGLONG lcn = 0; lcn < v.TotalClusters; ++lcn) {
        ULONGLONG value = 0;
        if (!FatSubs::TableEntry(v, lcn + 2, value) || value != 0) continue;
        const std::uint64_t at = v.DataAreaOffset + lcn * v.BytesPerCluster;
        if (!free.empty() && free.back().start + free.back().length == at) {
            free.back().length += v.BytesPerCluster;
        } else {
            free.push_back({at, v.BytesPerCluster});
        }
    }
    // The scan as it reads by default (measuring which way costs less), reading every free cluster
    // whole, and reading first sectors whatever the cluster size, each
    // against the raw read: first with the page cache warm, then cold (the image's pages dropped
    // before each read), as a device is read.
    using Counts = FatLostFolders::ReadCounts;
    std::size_t folders = 0, foundWithScan = 0;
    const auto runScan = [&](FatLostFolders::Reading how, Counts& counts) {
        std::vector<FatLostFolders::Found> clusters;
        counts = {};
        FatSubs::ForgetTablePages(v);
        const auto at = std::chrono::steady_clock::now();
        FatLostFolders::FindFolderClusters(v, clusters, [](DWORD) {}, [] { return false; }, how, &counts);
        const double seconds = bench::Seconds(at);
        folders = clusters.size();
        return seconds;
    };
    double rawFree = 1e9, scan = 1e9, whole = 1e9, sectors = 1e9, withScan = 1e9, coldRaw = 1e9, coldScan = 1e9, coldWhole = 1e9,
           coldSectors = 1e9;
    std::uint64_t freeBytes = 0;
    Counts gathered, wholeCounts, sectorCounts, coldCounts, unused;
    std::size_t foldersGathered = 0, foldersWhole = 0, foldersSectors = 0;
    bench::RawRead(image, free);
    for (int round = 0; round < 3; ++round) {
        auto at = std::chrono::steady_clock::now();
        freeBytes = bench::RawRead(image, free);
        rawFree = std::min(rawFree, bench::Seconds(at));
        scan = std::min(scan, runScan(FatLostFolders::Reading::Measured, gathered));
        foldersGathered = folders;
        whole = std::min(whole, runScan(FatLostFolders::Reading::WholeClusters, wholeCounts));
        foldersWhole = folders;
        sectors = std::min(sectors, runScan(FatLostFolders::Reading::FirstSectors, sectorCounts));
        foldersSectors = folders;
        at = std::chrono::steady_clock::now();
        foundWithScan = search(SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER | SEARCH_OPTION_LOST_FOLDERS);
        withScan = std::min(withScan, bench::Seconds(at));
    }
    for (int round = 0; round < 3; ++round) {
        bench::Evict(image);
        auto at = std::chrono::steady_clock::now();
        bench::RawRead(image, free);
        coldRaw = std::min(coldRaw, bench::Seconds(at));
        bench::Evict(image);
        coldScan = std::min(coldScan, runScan(FatLostFolders::Reading::Measured, coldCounts));
        bench::Evict(image);
        coldWhole = std::min(coldWhole, runScan(FatLostFolders::Reading::WholeClusters, unused));
        bench::Evict(image);
        coldSectors = std::min(coldSectors, runScan(FatLostFolders::Reading::FirstSectors, unused));
    }
    const auto mib = [](std::uint64_t b) { return static_cast<double>(b) / (1 << 20); };
    std::printf("cluster size %lu bytes\n", static_cast<unsigned long>(v.BytesPerCluster));
    std::printf("raw read of the free clusters  %.4f s  (%.1f MiB in %zu runs; cold %.4f s)\n", rawFree, mib(freeBytes), free.size(),
                coldRaw);
    std::printf("lost-folder scan               %.4f s  (%.1f MiB in %lu reads; cold %.4f s, %.1f MiB in %lu reads; %zu folder clusters found)\n",
                scan, mib(gathered.bytes), static_cast<unsigned long>(gathered.reads), coldScan, mib(coldCounts.bytes),
                static_cast<unsigned long>(coldCounts.reads), foldersGathered);
    std::printf("scan reading clusters whole    %.4f s  (%.1f MiB in %lu reads; cold %.4f s; %zu folder clusters found)\n", whole,
                mib(wholeCounts.bytes), static_cast<unsigned long>(wholeCounts.reads), coldWhole, foldersWhole);
    std::printf("scan reading first sectors     %.4f s  (%.1f MiB in %lu reads; cold %.4f s; %zu folder clusters found)\n", sectors,
                mib(sectorCounts.bytes), static_cast<unsigned long>(sectorCounts.reads), coldSectors, foldersSectors);
    std::printf("ratio scan / raw read  time %.2f, bytes %.3f (cold: time %.2f, bytes %.3f)  (target at most 0.2 at 32 KiB clusters)\n",
                scan / rawFree, static_cast<double>(gathered.bytes) / static_cast<double>(freeBytes), coldScan / coldRaw,
                static_cast<double>(coldCounts.bytes) / static_cast<double>(freeBytes));
    std::printf("search with the scan           %.4f s  (listed %zu)\n", withScan, foundWithScan);
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    return 0;
}
