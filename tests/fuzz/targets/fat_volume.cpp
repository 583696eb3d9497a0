// A whole FAT16 or FAT32 volume (the input's first byte picks which): the fixture image patched
// by the rest of the input, searched, and every listed file the patches may have changed
// recovered.
#include <cstddef>
#include <cstdint>

#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::PatchedVolume fat16("fat16", false);
    static fuzz::PatchedVolume fat32("fat32", false);
    if (size == 0) return 0;
    fuzz::PatchedVolume& volume = (data[0] & 1) != 0 ? fat32 : fat16;
    volume.SearchAndRecover(data + 1, size - 1);
    return 0;
}
