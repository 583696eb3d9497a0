#include "platform/fs/ntfs_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint32_t kMaxClusterSize = 2u << 20;
constexpr std::uint32_t kMaxRecordSize = 65536;
constexpr std::size_t kMaxAttributeListRecords = 4096;
// A cluster bitmap larger than this is not believed (a 16 TiB volume of 512-byte
// clusters needs 4 GiB; far past any volume this tool reads).
constexpr std::uint64_t kMaxBitmapBytes = 1ULL << 32;

}  // namespace

std::shared_ptr<NtfsVolume> NtfsVolume::Open(std::shared_ptr<VolumeSource> source, std::string* error) {
    std::shared_ptr<NtfsVolume> v(new NtfsVolume);
    v->source_ = std::move(source);
    if (!v->Load(error)) return nullptr;
    return v;
}

bool NtfsVolume::RunsInsideVolume(const std::vector<ntfs::Run>& runs) const {
    return ntfs::RunsInsideVolume(runs, totalClusters_);
}

bool NtfsVolume::Load(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "NTFS: " + why;
        return false;
    };
    BYTE boot[512];
    if (!source_->ReadAt(0, boot, sizeof boot)) return fail("boot sector unreadable");
    const auto fields = ntfs::ReadBootSector(boot);
    if (!fields || !fields->ntfsOemId) return fail("no NTFS boot sector");
    bytesPerSector_ = fields->bytesPerSector;
    if (bytesPerSector_ < 256 || bytesPerSector_ > 4096 || !std::has_single_bit(bytesPerSector_)) {
        return fail("bad bytes per sector");
    }
    const std::uint64_t sectorsPerCluster = ntfs::SectorsPerCluster(fields->sectorsPerClusterCode);
    if (sectorsPerCluster == 0 || !std::has_single_bit(sectorsPerCluster) ||
        sectorsPerCluster * bytesPerSector_ > kMaxClusterSize) {
        return fail("bad sectors per cluster");
    }
    bytesPerCluster_ = static_cast<std::uint32_t>(sectorsPerCluster * bytesPerSector_);
    const std::uint64_t recordSize = ntfs::RecordBytes(fields->clustersPerRecordCode, bytesPerCluster_);
    if (recordSize < 512 || recordSize > kMaxRecordSize || !std::has_single_bit(recordSize)) {
        return fail("bad file record size");
    }
    bytesPerRecord_ = static_cast<std::uint32_t>(recordSize);
    totalSectors_ = fields->totalSectors;
    if (totalSectors_ == 0 || totalSectors_ > source_->Length() / bytesPerSector_) {
        return fail("volume size in the boot sector exceeds the source");
    }
    totalClusters_ = totalSectors_ / sectorsPerCluster;
    mftLcn_ = fields->mftLcn;
    mftMirrLcn_ = fields->mftMirrorLcn;
    serial_ = fields->serialNumber;
    if (totalClusters_ == 0 || mftLcn_ >= totalClusters_ || mftMirrLcn_ >= totalClusters_) {
        return fail("MFT outside the volume");
    }

    // Record 0 describes the MFT itself; its first run starts where the boot sector says.
    std::vector<BYTE> record(bytesPerRecord_);
    const auto read = source_->ReadBytes(mftLcn_ * bytesPerCluster_, record.data(), record.size());
    if (read == VolumeSource::Read::Missing || read == VolumeSource::Read::Failed) {
        // The volume is NTFS, but its MFT cannot be read (an image that ends before it, a bad
        // sector): it is served with no records and no cluster known to be free.
        mftValidLength_ = 0;
        bitmapUnreadable_ = true;
        return true;
    }
    if (read != VolumeSource::Read::Ok || !ntfs::ApplyFixup(record.data(), record.size(), false)) {
        return fail("MFT record 0 unreadable or damaged");
    }
    const auto data = ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrData);
    if (!data || !data->nonResident || !ntfs::AttributeRuns(record.data(), record.size(), *data, mftRuns_) ||
        mftRuns_.empty() || mftRuns_.front().lcn != static_cast<LONGLONG>(mftLcn_)) {
        return fail("MFT data runs missing or damaged");
    }
    const auto dataSizes = ntfs::ReadNonResident(record.data(), record.size(), *data);  // checked by AttributeRuns
    const auto allocated = dataSizes->allocatedSize;
    mftValidLength_ = dataSizes->initializedSize;

    // A large, fragmented MFT continues its runs in extension records named by its attribute list.
    std::uint64_t mapped = 0;
    for (const auto& r : mftRuns_) mapped += r.length;
    if (mapped * bytesPerCluster_ < allocated) {
        const auto list = ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrAttributeList);
        const auto value = list ? ntfs::ResidentBytes(record.data(), record.size(), *list) : std::span<const BYTE>();
        if (value.data() == nullptr) return fail("MFT runs incomplete and no resident attribute list to complete them");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> extensions;  // lowest VCN, record
        ntfs::WalkAttributeList(value, [&](const ntfs::ListEntry& e) {
            if (e.type == ntfs::kAttrData && e.Record() != 0) extensions.emplace_back(e.lowestVcn, e.Record());
            return false;
        });
        std::sort(extensions.begin(), extensions.end());
        if (extensions.size() > kMaxAttributeListRecords) return fail("MFT attribute list too long");
        for (const auto& [vcn, ref] : extensions) {
            std::vector<BYTE> ext(bytesPerRecord_);
            std::vector<ntfs::Run> more;
            if (vcn != mapped || !ReadThroughRuns(mftRuns_, ref * bytesPerRecord_, ext.data(), ext.size()) ||
                !ntfs::ApplyFixup(ext.data(), ext.size(), false)) {
                return fail("MFT extension record unreadable");
            }
            const auto extData = ntfs::FindHeader(ext.data(), ext.size(), ntfs::kAttrData);
            if (!extData || !ntfs::AttributeRuns(ext.data(), ext.size(), *extData, more)) {
                return fail("MFT extension runs damaged");
            }
            for (const auto& r : more) mapped += r.length;
            mftRuns_.insert(mftRuns_.end(), more.begin(), more.end());
        }
    }
    if (!RunsInsideVolume(mftRuns_)) return fail("MFT runs reach past the volume");
    if (mftValidLength_ > mapped * bytesPerCluster_ || mftValidLength_ < 16ULL * bytesPerRecord_) {
        return fail("MFT size does not fit its runs");
    }
    // Runs without clusters, or the same clusters mapped over and over, can map more than the
    // volume holds; its records (and the bits that say which are in use) cannot.
    if (mftValidLength_ / bytesPerCluster_ > totalClusters_) return fail("MFT larger than the volume");

    const auto bitmap = ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrBitmap);
    // Bits that cannot be read say "not in use": such records are read and judged by their own
    // header instead of being passed over unseen.
    const BYTE notInUse = 0;
    // Only the bits of the records the MFT holds are read: a damaged header may declare a bitmap
    // of gigabytes over sparse or repeated runs.
    const std::uint64_t bitmapWanted = (RecordCount() + 63) / 64 * 8;
    if (!bitmap || !ReadAttributeData(record, *bitmap, mftBitmap_, bitmapWanted, &notInUse) ||
        mftBitmap_.size() * 8 < RecordCount()) {
        return fail("MFT bitmap missing or too short");
    }
    mftBitmapResident_ = !bitmap->nonResident;
    if (bitmap->nonResident && !ntfs::AttributeRuns(record.data(), record.size(), *bitmap, mftBitmapRuns_)) {
        return fail("MFT bitmap runs damaged");
    }

    std::vector<BYTE> bitmapRecord;
    DWORD code = 0;
    if (!ReadRecord(ntfs::kBitmapRecord, bitmapRecord, &code)) {
        if (code != ERROR_READ_FAULT) return fail("$Bitmap record damaged");
        bitmapUnreadable_ = true;  // nothing can be checked free: every cluster counts as in use
        return true;
    }
    const auto clusterBitmap = ntfs::FindHeader(bitmapRecord.data(), bitmapRecord.size(), ntfs::kAttrData);
    if (!clusterBitmap || !clusterBitmap->nonResident ||
        !ntfs::AttributeRuns(bitmapRecord.data(), bitmapRecord.size(), *clusterBitmap, bitmapRuns_) ||
        !RunsInsideVolume(bitmapRuns_)) {
        return fail("$Bitmap runs missing or damaged");
    }
    bitmapDataSize_ = ntfs::ReadNonResident(bitmapRecord.data(), bitmapRecord.size(), *clusterBitmap)->dataSize;
    if (bitmapDataSize_ * 8 < totalClusters_ || bitmapDataSize_ > kMaxBitmapBytes) return fail("$Bitmap too short");
    return true;
}

bool NtfsVolume::ReadSalvaging(std::uint64_t offset, BYTE* out, std::size_t size, BYTE fill) const {
    if (source_->ReadAt(offset, out, size)) return true;
    for (std::size_t at = 0; at < size; at += bytesPerSector_) {
        const std::size_t n = std::min<std::size_t>(bytesPerSector_, size - at);
        const auto read = source_->ReadBytes(offset + at, out + at, n);
        if (read == VolumeSource::Read::Outside) return false;
        if (read == VolumeSource::Read::Ok) continue;
        if (read == VolumeSource::Read::Failed && source_->ReadAt(offset + at, out + at, n)) continue;  // once more
        std::memset(out + at, fill, n);
    }
    return true;
}

bool NtfsVolume::ReadThroughRuns(const std::vector<ntfs::Run>& runs, std::uint64_t offset, BYTE* out, std::size_t size,
                                 const BYTE* fill) const {
    std::uint64_t runStart = 0;  // byte offset of the current run within the attribute
    for (const auto& r : runs) {
        if (size == 0) break;
        const std::uint64_t runBytes = r.length * bytesPerCluster_;
        if (offset < runStart + runBytes) {
            const std::uint64_t within = offset - runStart;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, runBytes - within));
            const std::uint64_t at = static_cast<std::uint64_t>(r.lcn) * bytesPerCluster_ + within;
            if (r.lcn == ntfs::kSparseLcn) {
                std::memset(out, 0, n);
            } else if (fill != nullptr ? !ReadSalvaging(at, out, n, *fill) : !source_->ReadAt(at, out, n)) {
                return false;
            }
            out += n;
            offset += n;
            size -= n;
        }
        runStart += runBytes;
    }
    return size == 0;
}

bool NtfsVolume::ReadAttributeData(const std::vector<BYTE>& record, const ntfs::AttributeHeader& a, std::vector<BYTE>& data,
                                   std::uint64_t wanted, const BYTE* fill) const {
    if (!a.nonResident) {
        const auto value = ntfs::ResidentBytes(record.data(), record.size(), a);
        if (value.data() == nullptr) return false;
        data.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(value.size(), wanted)));
        return true;
    }
    std::vector<ntfs::Run> runs;
    if (!ntfs::AttributeRuns(record.data(), record.size(), a, runs) || !RunsInsideVolume(runs)) return false;
    const auto size = std::min(ntfs::ReadNonResident(record.data(), record.size(), a)->dataSize, wanted);  // checked by AttributeRuns
    // The runs must hold the bytes read: a damaged header declaring more than its runs map would
    // have them allocated and cleared before the read came up short.
    std::uint64_t mapped = 0;
    for (const auto& r : runs) {
        if (mapped >= size) break;
        mapped += std::min<std::uint64_t>(r.length, size) * bytesPerCluster_;
    }
    if (mapped < size) return false;
    data.assign(static_cast<std::size_t>(size), 0);
    return ReadThroughRuns(runs, 0, data.data(), data.size(), fill);
}

bool NtfsVolume::ReadRecord(std::uint64_t number, std::vector<BYTE>& record, DWORD* error) const {
    if (number >= RecordCount()) {
        if (error != nullptr) *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    record.assign(bytesPerRecord_, 0);
    if (!ReadThroughRuns(mftRuns_, number * bytesPerRecord_, record.data(), record.size())) {
        if (error != nullptr) *error = ERROR_READ_FAULT;
        return false;
    }
    if (!ntfs::ApplyFixup(record.data(), record.size(), false)) {
        if (error != nullptr) *error = ERROR_FILE_CORRUPT;
        return false;
    }
    return true;
}

bool NtfsVolume::RecordInUse(std::uint64_t number) const {
    return number < RecordCount() && (mftBitmap_[number / 8] >> (number % 8) & 1) != 0;
}

// A block device may hold a mounted file system that changes after it was attached, so there the
// bits are read again for each question, a sector of the bitmap at a time; an image is taken as
// it was when attached. Bytes that cannot be read again keep what was read at attach.
bool NtfsVolume::MftBitmapNow(std::uint64_t from, BYTE* out, std::size_t count) const {
    if (!source_->IsBlockDevice()) {
        std::memcpy(out, mftBitmap_.data() + from, count);
        return true;
    }
    if (!mftBitmapResident_) return ReadThroughRuns(mftBitmapRuns_, from, out, count);
    std::vector<BYTE> record;
    if (!ReadRecord(ntfs::kMftRecord, record, nullptr)) return false;
    const auto bitmap = ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrBitmap);
    if (!bitmap || bitmap->nonResident) return false;
    const auto value = ntfs::ResidentBytes(record.data(), record.size(), *bitmap);
    if (value.data() == nullptr || value.size() < from + count) return false;
    std::memcpy(out, value.data() + from, count);
    return true;
}

bool NtfsVolume::NearestRecordInUse(std::uint64_t number, std::uint64_t& found, std::vector<BYTE>& record,
                                    DWORD* error) const {
    if (RecordCount() == 0) {  // an MFT that could not be read
        if (error != nullptr) *error = ERROR_READ_FAULT;
        return false;
    }
    constexpr std::uint64_t kPiece = 512;
    BYTE piece[kPiece];
    std::uint64_t pieceFrom = ~0ULL;
    std::uint64_t n = std::min(number, RecordCount() - 1);
    for (;; --n) {
        const std::uint64_t byte = n / 8;
        if (byte - byte % kPiece != pieceFrom) {
            pieceFrom = byte - byte % kPiece;
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, mftBitmap_.size() - pieceFrom));
            if (!MftBitmapNow(pieceFrom, piece, count)) std::memcpy(piece, mftBitmap_.data() + pieceFrom, count);
        }
        if ((piece[byte - pieceFrom] >> (n % 8) & 1) != 0) break;
        if (n == 0) {
            if (error != nullptr) *error = ERROR_FILE_NOT_FOUND;
            return false;
        }
    }
    found = n;
    return ReadRecord(n, record, error);
}

// Bitmap bytes that cannot be read count their clusters as in use: a recovery never takes data
// for free that could not be checked.
bool NtfsVolume::ReadClusterBitmap(std::vector<BYTE>& bitmap) const {
    bitmap.assign(static_cast<std::size_t>((totalClusters_ + 7) / 8), 0);
    return ReadClusterBitmapBytes(0, bitmap.data(), bitmap.size());
}

bool NtfsVolume::ReadClusterBitmapBytes(std::uint64_t from, BYTE* out, std::size_t count) const {
    constexpr BYTE kInUse = 0xFF;
    if (bitmapUnreadable_) {
        std::memset(out, kInUse, count);
        return true;
    }
    return ReadThroughRuns(bitmapRuns_, from, out, count, &kInUse);
}

// Counted a piece at a time: the bitmap of a large volume (or of a damaged boot sector that
// declares one) is never held whole for a count.
std::uint64_t NtfsVolume::FreeClusters() const {
    if (bitmapUnreadable_) return 0;
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<BYTE> piece;
    const std::uint64_t bytes = (totalClusters_ + 7) / 8;
    std::uint64_t used = 0;
    for (std::uint64_t from = 0; from < bytes; from += kPiece) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, bytes - from)));
        if (!ReadClusterBitmapBytes(from, piece.data(), piece.size())) return 0;
        if (from + piece.size() == bytes && totalClusters_ % 8 != 0) {
            piece.back() &= static_cast<BYTE>((1u << (totalClusters_ % 8)) - 1);
        }
        for (const BYTE b : piece) used += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(b)));
    }
    return totalClusters_ - used;
}

std::u16string NtfsVolume::Label() const {
    std::vector<BYTE> record;
    DWORD code = 0;
    if (!ReadRecord(ntfs::kVolumeRecord, record, &code)) return {};
    const auto name = ntfs::FindHeader(record.data(), record.size(), ntfs::kAttrVolumeName);
    const auto value = name ? ntfs::ResidentBytes(record.data(), record.size(), *name) : std::span<const BYTE>();
    std::u16string label;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) label += LoadLE<WCHAR>(value.data() + i);
    return label;
}

std::uint64_t NtfsVolume::MftZoneStart() const { return std::min(mftLcn_, totalClusters_ - 1); }

std::uint64_t NtfsVolume::MftZoneEnd() const {
    return std::min(mftLcn_ + totalClusters_ / 8, totalClusters_ - 1);
}

}  // namespace platform
