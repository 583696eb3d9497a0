// A whole NTFS volume: the fixture image patched by the input, searched, and every listed file
// the patches may have changed recovered.
#include <cstddef>
#include <cstdint>

#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::PatchedVolume volume("ntfs", true);
    volume.SearchAndRecover(data, size);
    return 0;
}
