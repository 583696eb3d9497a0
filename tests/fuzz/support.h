// What the fuzz targets share: a scratch folder, the fixture images, and a fixture volume that
// each input patches, attached as X: while the input runs and restored afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/Controller.h"

namespace fuzz {

// A folder for this process's files (in /dev/shm when there is one), removed at exit.
const std::string& ScratchDir();

// tests/fixtures/<name>.img.zst decompressed into the scratch folder (once per process).
const std::string& FixtureFile(const std::string& name);

// A private copy of one of the fuzz volumes (tests/fuzz/fixtures/<name>.img.zst: small volumes
// made by tests/fuzz/make-fixtures.py with one file of each kind worth fuzzing, so that an input's
// search and recovery stay short), held in memory and served to the volume table under a name of
// its own (no file on disk). An input is a list of patches, each a 32-bit offset (taken modulo
// the image's size), a 16-bit length and that many bytes (cut at the image's end), so the fuzzer
// mutates the real structures of a real volume in place. A patch at offset 0xFFFFFFFF carries no
// bytes: it cuts the copy to (its length x 512) modulo the image's size, as an interrupted copy
// leaves an image. Decompressed once per process; each input costs only the bytes it changes.
class PatchedVolume {
public:
    // `engine` reads the volume. Learns, once, what the unpatched volume lists and which bytes the
    // recovery of each listed file reads.
    PatchedVolume(const std::string& fixture, Controller::Engine engine);
    ~PatchedVolume();
    PatchedVolume(const PatchedVolume&) = delete;
    PatchedVolume& operator=(const PatchedVolume&) = delete;

    // Applies the input's patches and attaches the copy as X:, searches X:\ with every file
    // listed, recovers the listed files into a fresh folder of the scratch folder (removed
    // afterwards) and aborts when anything was written outside it; then detaches and puts every
    // byte back. A listed file is recovered unless it is listed as on the unpatched volume and no
    // byte its recovery read there was patched or cut off: its recovery would repeat, read for
    // read, the one made at set-up. The search always walks the whole volume.
    void SearchAndRecover(const std::uint8_t* data, std::size_t size);

private:
    struct Range {
        std::uint64_t offset;
        std::uint64_t end;
    };
    struct Listed {
        std::vector<std::uint8_t> report;  // the ENG_FILE_FOUND block as posted
        std::vector<Range> reads;          // what its recovery read, sorted and merged
    };
    bool Apply(const std::uint8_t* data, std::size_t size);
    void Undo();
    void Serve(std::uint64_t size);
    bool Touched(const std::vector<Range>& reads) const;
    void Learn();
    std::string name_;                 // what the volume table knows the copy by
    Controller::Engine engine_;
    std::vector<std::uint8_t> image_;  // the fixture as committed
    std::vector<std::uint8_t> copy_;   // what the engines read: the fixture with the patches
    std::vector<Range> changed_;       // the patched bytes of the current input
    std::uint64_t cut_ = 0;  // the copy's length while an input runs (the image's size when not cut)
    std::vector<Listed> listed_;       // the unpatched volume's listing
};

}  // namespace fuzz
