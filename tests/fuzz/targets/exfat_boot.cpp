// An exFAT volume's boot region with its backup: the input's bytes after the first take the
// place of the exFAT test volume's first sectors (main region, backup region, and on into the
// tables when longer); the first byte cuts the volume short (0: whole; n: n/256 of it), so the
// geometry checks meet sources smaller than the volume they describe. The volume is opened by
// the platform's service and by the engine, and what both serve from the layout (free space,
// the bitmap, the root's chain and bytes, the label) is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/exfat/ExfRtns.h"
#include "platform/fs/exfat_format.h"
#include "platform/fs/exfat_volume.h"
#include "platform/sources/volume_source.h"
#include "platform/sources/volumes.h"
#include "support.h"

namespace {

struct Volume {
    std::vector<std::uint8_t> image, copy;
    std::string name;
};

Volume& TheVolume() {
    static Volume v = [] {
        Volume made;
        std::ifstream in(fuzz::FixtureFile("exfat"), std::ios::binary | std::ios::ate);
        made.image.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
        in.seekg(0);
        if (made.image.size() < exfat::kMaxBootRegionBytes * 2 ||
            !in.read(reinterpret_cast<char*>(made.image.data()), static_cast<std::streamsize>(made.image.size()))) {
            std::abort();
        }
        made.copy = made.image;
        made.name = fuzz::ScratchDir() + "/exfat-boot.img";  // served from memory, never written
        return made;
    }();
    return v;
}

void ReadWhatTheLayoutGives(const std::shared_ptr<platform::ExFatVolume>& volume) {
    std::vector<BYTE> root;
    volume->ReadRoot(root);
    volume->FreeClusters();
    volume->Label();
    BYTE bitmap[64];
    volume->ReadBitmapBytes(0, bitmap, std::min<std::uint64_t>(sizeof bitmap, volume->BitmapBytes()));
    std::vector<exfat::Extent> extents;
    volume->ChainExtents(volume->Layout().rootCluster, 64, extents);
    std::uint32_t value = 0;
    for (std::uint32_t cluster = exfat::kFirstDataCluster; cluster < exfat::kFirstDataCluster + 8; ++cluster) {
        volume->Entry(cluster, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheVolume();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Volume& v = TheVolume();
    const std::size_t n = std::min(size - 1, v.copy.size());
    std::memcpy(v.copy.data(), data + 1, n);
    std::string why;
    exfat::ParseBootSector(v.copy.data(), &why);  // the regions themselves are parsed by the opens below
    const std::uint64_t length = data[0] == 0 ? v.copy.size() : v.copy.size() / 256 * data[0] / 512 * 512;
    platform::volume_source_testing::ServeFromMemory(v.name, v.copy.data(), length);
    std::string error;
    if (auto source = platform::VolumeSource::Open(v.name, &error)) {
        if (auto volume = platform::ExFatVolume::Open(source, &error)) ReadWhatTheLayoutGives(volume);
    }
    if (platform::AttachVolume(u'X', v.name, 0, &error)) {
        WCHAR label[64], fileSystem[16];
        GetVolumeInformationW(u"X:\\", label, 64, nullptr, nullptr, nullptr, fileSystem, 16);
        DWORD sectors = 0, bytes = 0, freeClusters = 0, clusters = 0;
        GetDiskFreeSpaceW(u"X:\\", &sectors, &bytes, &freeClusters, &clusters);
        ExfRtns::SetupExfVolumeDataStructures(u"X:\\", ExfRtns::VolumeData());
        ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
        platform::DetachVolume(u'X');
    }
    std::memcpy(v.copy.data(), v.image.data(), n);
    return 0;
}
