#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "collect.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/win/messages.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"
#include "unzstd.h"

namespace fuzz {
namespace fs = std::filesystem;

const std::string& ScratchDir() {
    static const std::string dir = [] {
        const std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string pattern = base + "/kestrex-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] { std::error_code ec; fs::remove_all(toRemove, ec); });
        // The engines' message boxes are expected on damaged volumes: keep them quiet.
        platform::SetMessageBoxPresenter([](HWND, LPCWSTR, LPCWSTR, UINT) { return IDOK; });
        return pattern;
    }();
    return dir;
}

const std::string& FixtureFile(const std::string& name) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string image = ScratchDir() + "/" + name + ".img";
    if (!testsupport::Decompress(std::string(KESTREX_FIXTURES_DIR) + "/" + name + ".img.zst", image)) std::abort();
    return made.emplace(name, image).first->second;
}

PatchedVolume::PatchedVolume(const std::string& fixture) {
    path_ = ScratchDir() + "/" + fixture + "-patched.img";
    if (!testsupport::Decompress(std::string(KESTREX_FIXTURES_DIR) + "/" + fixture + ".img.zst", path_)) std::abort();
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) std::abort();
    image_.resize(static_cast<std::size_t>(fs::file_size(path_)));
    if (image_.empty() || pread(fd_, image_.data(), image_.size(), 0) != static_cast<ssize_t>(image_.size())) std::abort();
    cut_ = image_.size();
}

bool PatchedVolume::Apply(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 6 <= size && changed_.size() < 64) {
        std::uint32_t offset = 0;
        std::uint16_t length = 0;
        std::memcpy(&offset, data + at, 4);
        std::memcpy(&length, data + at + 4, 2);
        at += 6;
        if (offset == 0xFFFFFFFFu) {  // a cut, not a patch
            cut_ = std::min<std::uint64_t>(cut_, (std::uint64_t{length} * 512) % image_.size());
            continue;
        }
        const std::uint64_t start = offset % image_.size();
        std::size_t n = std::min<std::size_t>({length, size - at, static_cast<std::size_t>(image_.size() - start)});
        if (n > 0 && pwrite(fd_, data + at, n, static_cast<off_t>(start)) != static_cast<ssize_t>(n)) std::abort();
        changed_.push_back({start, n});
        at += n;
    }
    if (cut_ < image_.size() && ftruncate(fd_, static_cast<off_t>(cut_)) != 0) std::abort();
    std::string error;
    return platform::AttachVolume(u'X', path_, 0, &error);
}

void PatchedVolume::Undo() {
    platform::DetachVolume(u'X');
    if (cut_ < image_.size()) {
        const std::size_t tail = static_cast<std::size_t>(image_.size() - cut_);
        if (ftruncate(fd_, static_cast<off_t>(image_.size())) != 0 ||
            pwrite(fd_, image_.data() + cut_, tail, static_cast<off_t>(cut_)) != static_cast<ssize_t>(tail)) {
            std::abort();
        }
    }
    cut_ = image_.size();
    for (const Changed& c : changed_) {
        if (c.length > 0 && pwrite(fd_, image_.data() + c.offset, c.length, static_cast<off_t>(c.offset)) !=
                                static_cast<ssize_t>(c.length)) {
            std::abort();
        }
    }
    changed_.clear();
}

void SearchAndRecoverEverything(bool ntfs) {
    const std::string destination = ScratchDir() + "/recovered";
    testsupport::SearchAndRecoverAll(ntfs, destination);
    // Whatever the names on the volume, nothing may land outside the destination.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(destination, ec)) {
        const std::string path = fs::weakly_canonical(entry.path()).string();
        if (path.rfind(destination + "/", 0) != 0) std::abort();
    }
    fs::remove_all(destination, ec);
    // Nothing of this volume may stay in the engines for the next input.
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

}  // namespace fuzz
