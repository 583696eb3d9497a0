// Read-only exFAT services over a raw volume, standing in for the exFAT driver: the layout from
// the boot region (the backup region when the main one fails its checksum or its checks), the
// allocation table, the allocation bitmap (read afresh on every request, as the FAT service
// counts its table afresh), the label, and the chains of the root folder and the bitmap.
// Cluster numbers are exFAT's own (2..ClusterCount+1); LCN i of the cluster bitmap is cluster
// i + 2, the bitmap's own bit order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/exfat_format.h"
#include "platform/sources/volume_source.h"
#include "platform/win/wintypes.h"

namespace platform {

class ExFatVolume {
public:
    static std::shared_ptr<ExFatVolume> Open(std::shared_ptr<VolumeSource> source, std::string* error);

    const exfat::BootLayout& Layout() const { return layout_; }
    std::uint32_t BytesPerSector() const { return layout_.BytesPerSector(); }
    std::uint32_t SectorsPerCluster() const { return layout_.SectorsPerCluster(); }
    std::uint64_t BytesPerCluster() const { return layout_.BytesPerCluster(); }
    std::uint64_t ClusterCount() const { return layout_.clusterCount; }
    std::uint32_t SerialNumber() const { return layout_.serial; }
    bool ReadFromBackup() const { return layout_.fromBackup; }

    // The allocation table entry of `cluster` (2..ClusterCount+1).
    bool Entry(std::uint32_t cluster, std::uint32_t& value) const;
    // The clusters of the chain from `first` through the table, in runs, stopping after `limit`
    // clusters (callers ask for what they need, or one more to see a chain too long). False for
    // a cluster out of range or an entry that is free, bad or unreadable inside the chain.
    bool ChainExtents(std::uint32_t first, std::uint64_t limit, std::vector<exfat::Extent>& extents) const;
    // `size` bytes of the allocation bitmap from byte `from`, read from the volume now; false
    // past the bitmap's end or on a read error.
    bool ReadBitmapBytes(std::uint64_t from, BYTE* out, std::size_t size) const;
    std::uint64_t BitmapBytes() const { return (std::uint64_t{layout_.clusterCount} + 7) / 8; }
    // Clusters the bitmap marks free, counted on every call (0 when it cannot be read).
    std::uint64_t FreeClusters() const;
    // The root folder's bytes, along its chain.
    bool ReadRoot(std::vector<BYTE>& bytes) const;
    std::u16string Label() const { return label_; }

private:
    ExFatVolume() = default;
    bool Load(std::string* error);
    bool ReadExtents(const std::vector<exfat::Extent>& extents, std::vector<BYTE>& bytes) const;

    std::shared_ptr<VolumeSource> source_;
    exfat::BootLayout layout_;
    std::vector<exfat::Extent> bitmap_;  // the allocation bitmap's clusters
    std::u16string label_;
};

}  // namespace platform
