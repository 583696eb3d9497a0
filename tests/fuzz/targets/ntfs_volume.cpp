// A whole NTFS volume: the small fuzz volume patched by the input, searched, and every listed file
// the patches may have changed recovered.
#include <cstddef>
#include <cstdint>

#include "support.h"

namespace {
fuzz::PatchedVolume& Volume() {
    static fuzz::PatchedVolume volume("ntfs", Controller::Engine::Ntfs);
    return volume;
}
}  // namespace

// The set-up (the image unpacked, the fixture's listing learnt) before the first input, outside
// its time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Volume();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Volume().SearchAndRecover(data, size);
    return 0;
}
