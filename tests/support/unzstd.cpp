/*
 * Decompresses a zstd file into another file: the whole packed input is read into memory and fed
 * to one streaming decoder, and each filled output buffer is written out as it comes.
 */
#include "unzstd.h"

#include <zstd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace testsupport {

bool Decompress(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    const std::vector<char> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or empty source gives false before any decoder is made or the target is opened.
    if (packed.empty()) return false;
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_initDStream(stream);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{packed.data(), packed.size(), 0};
    bool ok = true;
    while (input.pos < input.size) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t rc = ZSTD_decompressStream(stream, &output, &input);
        if (ZSTD_isError(rc)) {
            ok = false;
            break;
        }
        out.write(buffer.data(), static_cast<std::streamsize>(output.pos));
    }
    ZSTD_freeDStream(stream);
    return ok && out.good();
}

}  // namespace testsupport
