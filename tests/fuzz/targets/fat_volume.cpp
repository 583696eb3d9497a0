// A whole FAT16 or FAT32 volume (the input's first byte picks which): the small fuzz volume patched
// by the rest of the input, searched, and every listed file the patches may have changed
// recovered.
#include <cstddef>
#include <cstdint>

#include "support.h"

namespace {
fuzz::PatchedVolume& Volume(bool fat32) {
    static fuzz::PatchedVolume fat16("fat16", Controller::Engine::Fat);
    static fuzz::PatchedVolume fat32Volume("fat32", Controller::Engine::Fat);
    return fat32 ? fat32Volume : fat16;
}
}  // namespace

// The set-up (the images unpacked, the fixtures' listings learnt) before the first input,
// outside its time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Volume(false);
    Volume(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Volume((data[0] & 1) != 0).SearchAndRecover(data + 1, size - 1);
    return 0;
}
