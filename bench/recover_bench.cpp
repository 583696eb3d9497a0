// Times NTFS recovery of the three deleted files of the recovery volume (one run, many fragments,
// compressed units) against `cp` of an equal file, with the page cache warm for both, and reports
// the peak memory beyond what the search's volume set-up holds.
//
//   bench_recover IMAGE OUTDIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace {

// A deleted record to recover and the name its file is expected to have once written into the
// output folder.
struct Target {
    DWORD record;
    const char* name;
};

// Recovers one record into `folder`; the result code it reports.
DWORD Recover(DWORD record, const std::string& folder) {
    // Stays 0 when no ENG_FILE_RESULT arrives or its block does not decode.
    DWORD result = 0;
    HWND window = platform::CreateMessageWindow([&](const MSG& m) {
        // The block of every posted message is taken, whatever its kind, not only the result's.
        const auto block = OrvAlloc::TakeBlock(static_cast<OrvAlloc::HeapHandle>(m.lParam));
        if (m.wParam == ENG_FILE_RESULT) {
            if (const auto r = DecodeFileResult(block.data(), block.size())) result = r->resultCode;
        }
    });
    // The main window is set before the shell runs and cleared before the window is destroyed, as
    // bench::Search does.
    Controller::SetMainWindow(window);
    NtfsRecoverRequest request;
    request.DestinationFolder = Utf8ToUtf16(folder);
    request.Entries.push_back({record, 0});
    OwnedRequest packed = PackRequest(BuildRecoverPayload(request));
    RequestBuffer buffer = packed.Buffer();
    NueKestrun::KestrunFileShell(&buffer);
    Controller::SetMainWindow(nullptr);
    platform::DestroyMessageWindow(window);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_recover IMAGE OUTDIR\n");
        return 2;
    }
    const std::string image = argv[1], out = argv[2];
    std::string error;
    if (!platform::AttachVolume(u'X', image, 0, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::size_t listed = bench::Search(NueDel::GetDeletedFileHeadersShell, SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER);
    // The baseline subtracted at the end, so the final figure counts only what recovery adds
    // beyond the search's volume set-up.
    const double setUpMiB = bench::PeakMiB();
    std::printf("listed %zu deleted files; peak after the search %.1f MiB\n", listed, setUpMiB);
    const Target targets[] = {{40, "plain.bin"}, {41, "frag.bin"}, {42, "comp.bin"}};
    // Paired with targets by index: plain.bin 1.5, frag.bin 2, comp.bin 3, printed as the target
    // ratio.
    const double goals[] = {1.5, 2, 3};
    for (std::size_t t = 0; t < 3; ++t) {
        double recover = 1e9, copy = 1e9, copySync = 1e9;
        DWORD result = 0;
        std::uintmax_t bytes = 0;
        // Round 0 is timed but skipped by the minima below, so only rounds 1 and 2 count.
        for (int round = 0; round < 3; ++round) {  // the first round warms the page cache
            // Each round recovers into an emptied folder, so the earlier round's file never meets
            // the new one.
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            auto start = std::chrono::steady_clock::now();
            result = Recover(targets[t].record, out);
            const double r = bench::Seconds(start);
            const std::string written = out + "/" + targets[t].name;
            bytes = std::filesystem::file_size(written);
            start = std::chrono::steady_clock::now();
            // A failed cp or sync ends the whole run with exit code 1.
            if (std::system(("cp '" + written + "' '" + out + "/copy'").c_str()) != 0) return 1;
            const double c = bench::Seconds(start);
            if (std::system(("sync '" + out + "/copy'").c_str()) != 0) return 1;
            // Measured from the same start as cp, so this is cp and sync together: cs is at least
            // c.
            const double cs = bench::Seconds(start);
            if (round > 0) recover = std::min(recover, r), copy = std::min(copy, c), copySync = std::min(copySync, cs);
        }
        std::printf("%-9s %6.0f MiB  result %u  recover %.3f s  cp %.3f s  cp+sync %.3f s  ratio to cp %.2f, to cp+sync %.2f "
                    "(target %.1f)\n",
                    targets[t].name, static_cast<double>(bytes) / (1 << 20), result, recover, copy, copySync, recover / copy,
                    recover / copySync, goals[t]);
    }
    // Both figures come from the peak resident size, which never falls, so the difference is what
    // recovery pushed the peak up by.
    std::printf("peak memory %.1f MiB, %.1f MiB beyond the search's (target at most 64)\n", bench::PeakMiB(),
                bench::PeakMiB() - setUpMiB);
    std::filesystem::remove_all(out);
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    return 0;
}
