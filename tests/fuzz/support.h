// What the fuzz targets share: a scratch folder, the fixture images, and a fixture volume that
// each input patches, attached as X: while the input runs and restored afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A folder for this process's files (in /dev/shm when there is one), removed at exit.
const std::string& ScratchDir();

// tests/fixtures/<name>.img.zst decompressed into the scratch folder (once per process).
const std::string& FixtureFile(const std::string& name);

// A private copy of a fixture image. An input is a list of patches, each a 32-bit offset (taken
// modulo the image's size), a 16-bit length and that many bytes (cut at the image's end), so the
// fuzzer mutates the real structures of a real volume in place. A patch at offset 0xFFFFFFFF
// carries no bytes: it cuts the copy to (its length x 512) modulo the image's size, as an
// interrupted copy leaves an image.
class PatchedVolume {
public:
    explicit PatchedVolume(const std::string& fixture);
    // Applies the patches, attaches the copy as X:, runs `body`, then detaches and puts every
    // byte back.
    template <typename Body>
    void Run(const std::uint8_t* data, std::size_t size, Body&& body) {
        if (Apply(data, size)) body();
        Undo();
    }
    std::uint64_t Size() const { return image_.size(); }

private:
    bool Apply(const std::uint8_t* data, std::size_t size);
    void Undo();
    std::string path_;
    std::vector<std::uint8_t> image_;
    struct Changed {
        std::uint64_t offset;
        std::size_t length;
    };
    std::vector<Changed> changed_;
    std::uint64_t cut_ = 0;  // the copy's length while an input runs (the image's size when not cut)
    int fd_ = -1;
};

// Runs a search of X:\ with every file listed, then recovers every listed file into a fresh
// folder of the scratch folder (removed afterwards); `ntfs` picks the engine.
void SearchAndRecoverEverything(bool ntfs);

}  // namespace fuzz
