// The volume table's attachment of a whole disk: the input is the disk's first sectors. Its
// partition table is read (MBR with extended chains, GPT with its checksums), and every NTFS, FAT
// or exFAT partition it names is attached and described, then everything is detached again.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/sources/partitions.h"
#include "platform/sources/volumes.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = fuzz::ScratchDir() + "/disk.img";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    if (const auto disk = platform::VolumeSource::Open(file, &error)) {
        platform::PartitionTable table;
        platform::ReadPartitionTable(*disk, table, &error);
    }
    if (platform::AttachImage(file, &error) > 0) {
        for (const auto& volume : platform::ListVolumes()) {
            const std::u16string root{volume.letter, u':', u'\\'};
            WCHAR label[64], fileSystem[16];
            GetVolumeInformationW(root.c_str(), label, 64, nullptr, nullptr, nullptr, fileSystem, 16);
        }
    }
    platform::DetachAllVolumes();
    return 0;
}
