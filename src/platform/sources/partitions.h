// Partition tables of a whole-disk image or device: MBR (with extended partitions) and GPT.
// Partition numbers count as Linux counts them: MBR primaries 1-4, logical partitions from 5 in
// chain order; GPT entries from 1 in table order (empty entries keep their numbers unused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sources/volume_source.h"

namespace platform {

struct Partition {
    int number = 0;
    std::uint64_t offset = 0;  // bytes from the start of the disk
    std::uint64_t length = 0;  // bytes
};

enum class PartitionScheme { None, Mbr, Gpt };

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::None;
    std::vector<Partition> partitions;
};

// Reads the table of `disk`. A source whose first sector is a file system's boot sector has no
// table (scheme None, no error). A damaged table (entries outside the disk, a looping chain, a
// GPT whose checksums fail) gives false and the reason in `error`.
bool ReadPartitionTable(const VolumeSource& disk, PartitionTable& table, std::string* error);

}  // namespace platform
