#include "platform/fs/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/win/codepage.h"


namespace platform {
namespace {
constexpr std::size_t kFatChunk = 1 << 16;  // the table is read 64 KiB at a time
}

std::shared_ptr<FatVolume> FatVolume::Open(std::shared_ptr<VolumeSource> source, std::string* error) {
    std::shared_ptr<FatVolume> v(new FatVolume);
    v->source_ = std::move(source);
    if (!v->Load(error)) return nullptr;
    return v;
}

bool FatVolume::Load(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = "FAT: " + why;
        return false;
    };
    BYTE boot[fat::kBootSectorSize];
    if (!source_->ReadAt(0, boot, sizeof boot)) return fail("boot sector unreadable");
    std::string why;
    const auto layout = fat::ParseBootSector(boot, &why);
    if (!layout) return fail(why);
    if (layout->totalSectors > source_->Length() / layout->bytesPerSector) {
        return fail("volume size in the boot sector exceeds the source");
    }
    layout_ = *layout;
    return true;
}

bool FatVolume::ReadFatBytes(std::uint64_t offset, BYTE* out, std::size_t size) const {
    if (offset > layout_.fatSizeSectors * layout_.bytesPerSector || size > layout_.fatSizeSectors * layout_.bytesPerSector - offset) return false;
    return source_->ReadAt(layout_.fatOffset + offset, out, size);
}

bool FatVolume::Entry(std::uint32_t cluster, std::uint32_t& value) const {
    if (cluster < 2 || cluster > layout_.clusterCount + 1) return false;
    BYTE raw[4] = {};
    const std::uint64_t at = fat::TableEntryOffset(layout_.kind, cluster);
    if (layout_.kind == fat::Kind::Fat12) {
        if (!ReadFatBytes(at, raw, 2)) return false;  // the two bytes the entry straddles
        value = fat::TableEntry12(raw, cluster);
        return true;
    }
    const std::size_t width = fat::TableEntryWidth(layout_.kind);
    if (!ReadFatBytes(at, raw, width)) return false;
    value = fat::TableEntry(layout_.kind, raw, 0);
    return true;
}

std::uint64_t FatVolume::FreeClusters() const {
    if (layout_.kind == fat::Kind::Fat12) {
        std::uint64_t free = 0;
        for (std::uint32_t c = fat::kFirstDataCluster; c < layout_.clusterCount + fat::kFirstDataCluster; ++c) {
            std::uint32_t v = 1;
            if (Entry(c, v) && v == fat::kFreeCluster) ++free;
        }
        return free;
    }
    const std::size_t width = fat::TableEntryWidth(layout_.kind);
    std::uint64_t free = 0;
    std::uint64_t cluster = fat::kFirstDataCluster;
    const std::uint64_t end = layout_.clusterCount + fat::kFirstDataCluster;
    // No bigger than the table, and not cleared first: every byte counted is read into it.
    const std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[static_cast<std::size_t>(std::min<std::uint64_t>(kFatChunk, (end - cluster) * width))]);
    if (chunk == nullptr) return 0;
    while (cluster < end) {
        const std::uint64_t count = std::min<std::uint64_t>(end - cluster, kFatChunk / width);
        if (!ReadFatBytes(cluster * width, chunk.get(), static_cast<std::size_t>(count * width))) return 0;
        // Free entries are zeros, and most of a table is runs of them or of entries in use: a
        // block of zero bytes counts its entries at once.
        static constexpr BYTE kZeros[64] = {};
        constexpr std::size_t kBlock = sizeof kZeros;
        for (std::uint64_t i = 0; i < count;) {
            const std::size_t at = static_cast<std::size_t>(i * width);
            if (at % kBlock == 0 && (count - i) * width >= kBlock && std::memcmp(chunk.get() + at, kZeros, kBlock) == 0) {
                free += kBlock / width;
                i += kBlock / width;
                continue;
            }
            if (fat::TableEntry(layout_.kind, chunk.get(), i) == fat::kFreeCluster) ++free;
            ++i;
        }
        cluster += count;
    }
    return free;
}

template <typename Visit>
bool FatVolume::WalkRootChain(std::uint64_t most, Visit&& visit) const {
    std::uint32_t cluster = layout_.rootCluster;
    for (std::uint64_t steps = 0; steps < most; ++steps) {
        if (cluster < fat::kFirstDataCluster || cluster > layout_.clusterCount + 1) return false;  // free, reserved or past the table
        if (!visit(cluster)) return false;
        std::uint32_t next = 0;
        if (!Entry(cluster, next)) return false;
        if (fat::IsEndOfChain(fat::Kind::Fat32, next)) return true;
        cluster = next;
    }
    return false;  // longer than allowed: for the volume's cluster count, a loop
}

bool FatVolume::RootExtents(std::vector<fat::Extent>& extents) const {
    extents.clear();
    if (layout_.kind != fat::Kind::Fat32) return true;
    // Bounded: a chain never visits more clusters than the volume has.
    return WalkRootChain(layout_.clusterCount + 1, [&](std::uint32_t cluster) {
        const std::uint64_t lcn = cluster - std::uint64_t{fat::kFirstDataCluster};
        if (!extents.empty() && extents.back().lcn + extents.back().clusters == lcn) {
            ++extents.back().clusters;
        } else {
            extents.push_back({lcn, 1});
        }
        return true;
    });
}

std::u16string FatVolume::Label() const {
    auto trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
        return OemToUtf16(s);
    };
    // The root folder's label entry is the one Windows shows; the boot sector's is a copy. The
    // root is read a piece at a time (a cluster, or 4 KiB of the fixed FAT12/16 root), only as
    // far as its label or its end: a long root is not read whole for a name near its start.
    std::optional<std::string> found;
    std::vector<BYTE> piece;
    // False: stop here (the label, the end of the entries, or a piece that cannot be read).
    const auto scan = [&](std::uint64_t offset, std::size_t size) {
        piece.resize(size);
        if (!source_->ReadAt(offset, piece.data(), size)) return false;
        for (std::size_t at = 0; at + fat::kDirEntrySize <= size; at += fat::kDirEntrySize) {
            const BYTE first = piece[at];
            if (first == fat::kEntryFree) return false;
            const BYTE attr = piece[at + fat::kDirAttributes];
            if (first == fat::kEntryDeleted || (attr & fat::kAttrLongName) == fat::kAttrLongName) continue;
            if ((attr & fat::kAttrVolumeLabel) != 0) {
                found.emplace(reinterpret_cast<const char*>(piece.data() + at + fat::kDirName), fat::kDirNameLength);
                return false;
            }
        }
        return true;
    };
    if (layout_.kind != fat::Kind::Fat32) {
        constexpr std::uint64_t kPiece = 4096;
        for (std::uint64_t done = 0; done < layout_.RootBytes(); done += kPiece) {
            if (!scan(layout_.rootOffset + done, static_cast<std::size_t>(std::min(kPiece, layout_.RootBytes() - done)))) break;
        }
    } else {
        // Along the chain, for at most as many clusters as a folder may fill.
        const std::uint64_t most = std::max<std::uint64_t>(1, fat::kMaxFolderEntries * fat::kDirEntrySize / BytesPerCluster());
        WalkRootChain(most, [&](std::uint32_t cluster) {
            const std::uint64_t lcn = cluster - std::uint64_t{fat::kFirstDataCluster};
            return scan(layout_.dataOffset + lcn * BytesPerCluster(), static_cast<std::size_t>(BytesPerCluster()));
        });
    }
    if (found) return trimmed(*found);
    if (layout_.label == fat::kNoLabel) return {};
    return trimmed(layout_.label);
}

}  // namespace platform
