// Read-only FAT services over a raw volume, standing in for the FAT driver: layout from the boot
// sector, FAT12/16/32 decided by cluster count as Windows decides it, free clusters counted from
// the table (never trusted from FSInfo), the label, and the root folder's clusters. Cluster
// numbers handed out are LCNs: LCN 0 is the first cluster of the data area (FAT cluster 2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs/fat_format.h"
#include "platform/sources/volume_source.h"
#include "platform/win/wintypes.h"


namespace platform {

class FatVolume {
public:
    static std::shared_ptr<FatVolume> Open(std::shared_ptr<VolumeSource> source, std::string* error);

    const fat::BootLayout& Layout() const { return layout_; }
    fat::Kind Kind() const { return layout_.kind; }
    std::uint32_t BytesPerSector() const { return layout_.bytesPerSector; }
    std::uint32_t SectorsPerCluster() const { return layout_.sectorsPerCluster; }
    std::uint32_t BytesPerCluster() const { return layout_.bytesPerSector * layout_.sectorsPerCluster; }
    std::uint64_t ClusterCount() const { return layout_.clusterCount; }
    std::uint64_t FatOffset() const { return layout_.fatOffset; }        // bytes, the FAT copy in use
    std::uint64_t DataAreaOffset() const { return layout_.dataOffset; }  // bytes, FAT cluster 2
    std::uint32_t SerialNumber() const { return layout_.serial; }

    // The table entry of FAT cluster `cluster` (2..ClusterCount+1), FAT32 entries masked to 28 bits.
    bool Entry(std::uint32_t cluster, std::uint32_t& value) const;
    // Counted from the table on every call.
    std::uint64_t FreeClusters() const;
    // The runs of the root folder: the FAT32 root chain; FAT12/16 roots lie outside the data area
    // and have none. False for a broken or looping chain.
    bool RootExtents(std::vector<fat::Extent>& extents) const;
    std::u16string Label() const;

private:
    // Visits the FAT32 root folder's clusters along its chain, at most `most` of them, while
    // `visit` (taking the cluster number) says true. True: the chain ended with its end mark.
    template <typename Visit>
    bool WalkRootChain(std::uint64_t most, Visit&& visit) const;
    FatVolume() = default;
    bool Load(std::string* error);
    bool ReadFatBytes(std::uint64_t offset, BYTE* out, std::size_t size) const;

    std::shared_ptr<VolumeSource> source_;
    fat::BootLayout layout_;
};

}  // namespace platform
