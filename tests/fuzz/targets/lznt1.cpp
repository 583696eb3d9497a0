// LZNT1 decompression with every output size: the first two bytes of the input choose the
// output buffer's size, the rest is the compressed stream. Output past the buffer is caught by
// the sanitizer; the answer must never claim more than the buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/fs/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t outputSize = static_cast<std::size_t>(data[0] | data[1] << 8) * 4;
    std::vector<BYTE> output(outputSize);
    ULONG produced = 0;
    const NTSTATUS status = RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, output.data(), static_cast<ULONG>(output.size()),
                                                data + 2, static_cast<ULONG>(size - 2), &produced);
    if (status == 0 && produced > output.size()) std::abort();
    return 0;
}
