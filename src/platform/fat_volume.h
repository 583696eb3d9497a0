// Read-only FAT services over a raw volume, standing in for the FAT driver: layout from the boot
// sector, FAT12/16/32 decided by cluster count as Windows decides it, free clusters counted from
// the table (never trusted from FSInfo), the label, and the root folder's clusters. Cluster
// numbers handed out are LCNs: LCN 0 is the first cluster of the data area (FAT cluster 2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/volume_source.h"
#include "platform/wintypes.h"

namespace fat {

// Boot sector (BIOS parameter block) fields.
inline constexpr std::size_t kBootBytesPerSector = 0x0B;
inline constexpr std::size_t kBootSectorsPerCluster = 0x0D;
inline constexpr std::size_t kBootReservedSectors = 0x0E;
inline constexpr std::size_t kBootNumberOfFats = 0x10;
inline constexpr std::size_t kBootRootEntryCount = 0x11;
inline constexpr std::size_t kBootTotalSectors16 = 0x13;
inline constexpr std::size_t kBootFatSize16 = 0x16;
inline constexpr std::size_t kBootTotalSectors32 = 0x20;
inline constexpr std::size_t kBoot16Serial = 0x27;
inline constexpr std::size_t kBoot16Label = 0x2B;
inline constexpr std::size_t kBootFatSize32 = 0x24;
inline constexpr std::size_t kBootExtFlags = 0x28;
inline constexpr std::size_t kBootRootCluster = 0x2C;
inline constexpr std::size_t kBoot32Serial = 0x43;
inline constexpr std::size_t kBoot32Label = 0x47;

// Directory entries.
inline constexpr std::size_t kDirEntrySize = 32;
inline constexpr std::size_t kDirAttributes = 11;
inline constexpr std::size_t kDirFirstClusterHigh = 20;
inline constexpr std::size_t kDirWriteTime = 22;
inline constexpr std::size_t kDirWriteDate = 24;
inline constexpr std::size_t kDirFirstClusterLow = 26;
inline constexpr std::size_t kDirFileSize = 28;
inline constexpr BYTE kAttrReadOnly = 0x01;
inline constexpr BYTE kAttrHidden = 0x02;
inline constexpr BYTE kAttrSystem = 0x04;
inline constexpr BYTE kAttrVolumeLabel = 0x08;
inline constexpr BYTE kAttrDirectory = 0x10;
inline constexpr BYTE kAttrArchive = 0x20;
inline constexpr BYTE kAttrLongName = 0x0F;
inline constexpr BYTE kEntryFree = 0x00;
inline constexpr BYTE kEntryDeleted = 0xE5;

// Windows's rule: fewer than 4085 clusters is FAT12, fewer than 65525 FAT16, else FAT32.
enum class Kind { Fat12, Fat16, Fat32 };
Kind KindForClusterCount(std::uint64_t clusters);

struct Extent {
    std::uint64_t lcn;
    std::uint64_t clusters;
};

}  // namespace fat

namespace platform {

class FatVolume {
public:
    static std::shared_ptr<FatVolume> Open(std::shared_ptr<VolumeSource> source, std::string* error);

    fat::Kind Kind() const { return kind_; }
    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t SectorsPerCluster() const { return sectorsPerCluster_; }
    std::uint32_t BytesPerCluster() const { return bytesPerSector_ * sectorsPerCluster_; }
    std::uint64_t ClusterCount() const { return clusterCount_; }
    std::uint64_t FatOffset() const { return fatOffset_; }        // bytes, the FAT copy in use
    std::uint64_t DataAreaOffset() const { return dataOffset_; }  // bytes, FAT cluster 2
    std::uint32_t SerialNumber() const { return serial_; }

    // The table entry of FAT cluster `cluster` (2..ClusterCount+1), FAT32 entries masked to 28 bits.
    bool Entry(std::uint32_t cluster, std::uint32_t& value) const;
    // Counted from the table on every call.
    std::uint64_t FreeClusters() const;
    // The runs of the root folder: the FAT32 root chain; FAT12/16 roots lie outside the data area
    // and have none. False for a broken or looping chain.
    bool RootExtents(std::vector<fat::Extent>& extents) const;
    // The root folder's bytes: the fixed FAT12/16 region, or the FAT32 chain.
    bool ReadRoot(std::vector<BYTE>& bytes) const;
    std::u16string Label() const;

private:
    FatVolume() = default;
    bool Load(std::string* error);
    bool ReadFatBytes(std::uint64_t offset, BYTE* out, std::size_t size) const;

    std::shared_ptr<VolumeSource> source_;
    fat::Kind kind_ = fat::Kind::Fat16;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t sectorsPerCluster_ = 0;
    std::uint32_t reservedSectors_ = 0;
    std::uint32_t numberOfFats_ = 0;
    std::uint32_t rootEntryCount_ = 0;
    std::uint64_t fatSizeSectors_ = 0;
    std::uint64_t totalSectors_ = 0;
    std::uint64_t clusterCount_ = 0;
    std::uint64_t fatOffset_ = 0;
    std::uint64_t rootOffset_ = 0;  // FAT12/16 fixed root
    std::uint64_t dataOffset_ = 0;
    std::uint32_t rootCluster_ = 0;
    std::uint32_t serial_ = 0;
    std::string bootLabel_;
};

}  // namespace platform
