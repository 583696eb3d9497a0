#include "platform/fs/decompress.h"

#include <cstring>

#include "platform/win/modules.h"

namespace {

constexpr std::size_t kChunkOutput = 4096;

// One compressed chunk into at most `room` bytes at `out`; the bytes produced, or -1 when the
// chunk is damaged.
long DecompressChunk(const BYTE* in, std::size_t inSize, BYTE* out, std::size_t room) {
    const std::size_t limit = room < kChunkOutput ? room : kChunkOutput;
    std::size_t i = 0, o = 0;
    while (i < inSize && o < limit) {
        const BYTE flags = in[i++];
        for (int bit = 0; bit < 8 && i < inSize && o < limit; ++bit) {
            if ((flags & (1u << bit)) == 0) {
                out[o++] = in[i++];
                continue;
            }
            if (inSize - i < 2 || o == 0) return -1;
            const WORD token = LoadLE<WORD>(in + i);
            i += 2;
            // The further into the chunk, the more bits the displacement needs.
            unsigned displacementShift = 12;
            WORD lengthMask = 0x0FFF;
            for (std::size_t at = o - 1; at >= 0x10; at >>= 1) {
                --displacementShift;
                lengthMask >>= 1;
            }
            const std::size_t displacement = (static_cast<std::size_t>(token) >> displacementShift) + 1;
            std::size_t length = (token & lengthMask) + 3u;
            if (displacement > o) return -1;
            if (length > limit - o) length = limit - o;
            // Byte by byte: a reference may overlap the bytes it produces.
            for (std::size_t k = 0; k < length; ++k, ++o) out[o] = out[o - displacement];
        }
    }
    return static_cast<long>(o);
}

}  // namespace

NTSTATUS RtlDecompressBuffer(WORD format, BYTE* output, ULONG outputSize, const BYTE* input, ULONG inputSize,
                             ULONG* finalSize) {
    if (finalSize != nullptr) *finalSize = 0;
    if (format == COMPRESSION_FORMAT_NONE || format == COMPRESSION_FORMAT_DEFAULT) return STATUS_INVALID_PARAMETER;
    if (format != COMPRESSION_FORMAT_LZNT1) return STATUS_UNSUPPORTED_COMPRESSION;
    if ((output == nullptr && outputSize > 0) || (input == nullptr && inputSize > 0)) return STATUS_INVALID_PARAMETER;
    std::size_t i = 0, o = 0;
    while (inputSize - i >= 2 && o < outputSize) {
        const WORD header = LoadLE<WORD>(input + i);
        if (header == 0) break;
        const std::size_t size = (header & 0x0FFF) + 1u;  // the chunk's bytes after its header
        i += 2;
        if (size > inputSize - i) return STATUS_BAD_COMPRESSION_BUFFER;
        const std::size_t room = outputSize - o;
        std::size_t produced = 0;
        if ((header & 0x8000) != 0) {
            const long n = DecompressChunk(input + i, size, output + o, room);
            if (n < 0) return STATUS_BAD_COMPRESSION_BUFFER;
            produced = static_cast<std::size_t>(n);
        } else {
            produced = size < room ? size : room;
            std::memcpy(output + o, input + i, produced);
        }
        i += size;
        o += produced;
        // A chunk stands for 4096 bytes of output; when more chunks follow, what it did not
        // produce is zeros.
        const bool more = inputSize - i >= 2 && LoadLE<WORD>(input + i) != 0;
        if (more && produced < kChunkOutput) {
            const std::size_t gap = kChunkOutput - produced < outputSize - o ? kChunkOutput - produced : outputSize - o;
            std::memset(output + o, 0, gap);
            o += gap;
        }
    }
    if (finalSize != nullptr) *finalSize = static_cast<ULONG>(o);
    return 0;
}

namespace {
[[maybe_unused]] const bool kExported = platform::RegisterModuleExports("ntdll", {platform::Export("RtlDecompressBuffer", &RtlDecompressBuffer)});
}  // namespace
