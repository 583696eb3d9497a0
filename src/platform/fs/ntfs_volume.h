// Read-only NTFS services over a raw volume, standing in for the NTFS driver: geometry from the
// boot sector, the MFT's runs and bitmap, file records by number (fixed up), the cluster
// bitmap from $Bitmap, and the label from $Volume. Every field read from disk is checked; a
// volume whose structures do not hold together is refused when it is opened.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/ntfs_format.h"
#include "platform/sources/volume_source.h"

namespace platform {

class NtfsVolume {
public:
    static std::shared_ptr<NtfsVolume> Open(std::shared_ptr<VolumeSource> source, std::string* error);

    std::uint32_t BytesPerSector() const { return bytesPerSector_; }
    std::uint32_t BytesPerCluster() const { return bytesPerCluster_; }
    std::uint32_t SectorsPerCluster() const { return bytesPerCluster_ / bytesPerSector_; }
    std::uint32_t BytesPerRecord() const { return bytesPerRecord_; }
    std::uint64_t TotalSectors() const { return totalSectors_; }
    std::uint64_t TotalClusters() const { return totalClusters_; }
    std::uint64_t MftStartLcn() const { return mftLcn_; }
    std::uint64_t MftMirrorLcn() const { return mftMirrLcn_; }
    std::uint64_t MftValidDataLength() const { return mftValidLength_; }
    std::uint64_t RecordCount() const { return mftValidLength_ / bytesPerRecord_; }
    std::uint64_t SerialNumber() const { return serial_; }
    // The zone kept free for the MFT to grow into: the default eighth of the volume, from the
    // MFT's start, clamped to the volume.
    std::uint64_t MftZoneStart() const;
    std::uint64_t MftZoneEnd() const;
    const std::vector<ntfs::Run>& MftRuns() const { return mftRuns_; }

    // Reads record `number` straight from the MFT and fixes it up; false with an error code
    // (ERROR_FILE_CORRUPT, ERROR_READ_FAULT, ERROR_INVALID_PARAMETER) otherwise.
    bool ReadRecord(std::uint64_t number, std::vector<BYTE>& record, DWORD* error) const;
    // The record's bit as read when the volume was attached.
    bool RecordInUse(std::uint64_t number) const;
    // The record in use nearest at or below `number`, as the driver answers it: on a block
    // device by the bitmap as it is now.
    bool NearestRecordInUse(std::uint64_t number, std::uint64_t& found, std::vector<BYTE>& record, DWORD* error) const;

    // A fresh read of the cluster bitmap (one bit per cluster, 1 = in use), ceil(clusters/8) bytes.
    bool ReadClusterBitmap(std::vector<BYTE>& bitmap) const;
    // `count` bytes of the cluster bitmap from byte `from` on.
    bool ReadClusterBitmapBytes(std::uint64_t from, BYTE* out, std::size_t count) const;
    std::uint64_t FreeClusters() const;
    std::u16string Label() const;

private:
    NtfsVolume() = default;
    bool Load(std::string* error);
    // Reads `size` bytes at byte `offset` of an attribute whose clusters are `runs`; runs
    // without clusters read as zeros.
    // With a `fill`, sectors that cannot be read (a bad sector, the missing end of an image) are
    // filled with it instead of failing the read.
    bool ReadThroughRuns(const std::vector<ntfs::Run>& runs, std::uint64_t offset, BYTE* out, std::size_t size,
                         const BYTE* fill = nullptr) const;
    bool ReadSalvaging(std::uint64_t offset, BYTE* out, std::size_t size, BYTE fill) const;
    // Reads the first `wanted` bytes of an attribute's value (all of it when it is shorter).
    bool ReadAttributeData(const std::vector<BYTE>& record, const ntfs::AttributeHeader& a, std::vector<BYTE>& data,
                           std::uint64_t wanted, const BYTE* fill = nullptr) const;
    bool RunsInsideVolume(const std::vector<ntfs::Run>& runs) const;
    bool MftBitmapNow(std::uint64_t from, BYTE* out, std::size_t count) const;

    std::shared_ptr<VolumeSource> source_;
    std::uint32_t bytesPerSector_ = 0;
    std::uint32_t bytesPerCluster_ = 0;
    std::uint32_t bytesPerRecord_ = 0;
    std::uint64_t totalSectors_ = 0;
    std::uint64_t totalClusters_ = 0;
    std::uint64_t mftLcn_ = 0;
    std::uint64_t mftMirrLcn_ = 0;
    std::uint64_t mftValidLength_ = 0;
    std::uint64_t serial_ = 0;
    std::vector<ntfs::Run> mftRuns_;
    std::vector<BYTE> mftBitmap_;  // as read at attach
    std::vector<ntfs::Run> mftBitmapRuns_;
    bool mftBitmapResident_ = false;
    std::vector<ntfs::Run> bitmapRuns_;
    std::uint64_t bitmapDataSize_ = 0;
    bool bitmapUnreadable_ = false;  // $Bitmap's record could not be read: every cluster counts as in use
};

}  // namespace platform
