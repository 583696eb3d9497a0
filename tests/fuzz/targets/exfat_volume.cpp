// A whole exFAT volume: the small fuzz volume patched by the input (its folders' entry sets above
// all), searched, and every listed file the patches may have changed recovered.
#include <cstddef>
#include <cstdint>

#include "support.h"

namespace {
fuzz::PatchedVolume* volume = nullptr;
}  // namespace

// The set-up (the image unpacked, the fixture's listing learnt) before the first input, outside
// its time limit; the replay driver calls it as well.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzz::PatchedVolume exfat("exfat", Controller::Engine::ExFat);
    volume = &exfat;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    volume->SearchAndRecover(data, size);
    return 0;
}
