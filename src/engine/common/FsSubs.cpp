#include "engine/common/FsSubs.h"

#include <cstring>
#include <string>

#include "platform/win/lasterror.h"
#include "platform/sources/volumes.h"
#include "platform/win/wstring.h"

namespace FsSubs {
namespace {

// Field offsets inside the list header and a file entry.

LONGLONG LcnAt(const BYTE* extents, ULONGLONG i) { return LoadLE<LONGLONG>(extents + i * kExtentSize); }
ULONGLONG CountAt(const BYTE* extents, ULONGLONG i) { return LoadLE<ULONGLONG>(extents + i * kExtentSize + kExtentClustersAt); }

// Where run a ends, in unsigned arithmetic so that hostile values wrap instead of overflowing.
ULONGLONG EndOf(LONGLONG lcn, ULONGLONG count) { return static_cast<ULONGLONG>(lcn) + count; }

bool InZone(LONGLONG lcn, const ExtentVolumeState& v) { return lcn >= v.MftZoneStart && lcn <= v.MftZoneEnd; }

// Checks that every file entry and its extents lie inside `used`; gives the offsets of the
// entries.
bool EntryOffsets(const BYTE* list, std::size_t used, std::vector<std::size_t>& offsets) {
    if (list == nullptr || used < kExtentListHeaderSize) return false;
    const DWORD files = LoadLE<DWORD>(list + kFileCountAt);
    std::size_t at = kExtentListHeaderSize;
    for (DWORD f = 0; f < files; ++f) {
        if (used - at < kExtentFileHeaderSize) return false;
        const auto count = LoadLE<ULONGLONG>(list + at + kExtentCountAt);
        if (count > (used - at - kExtentFileHeaderSize) / kExtentSize) return false;
        offsets.push_back(at);
        at += kExtentFileHeaderSize + static_cast<std::size_t>(count) * kExtentSize;
    }
    return true;
}

// The lowest cluster of one entry, or `current` when it has no run with clusters. A later run
// replaces the lowest when it is below it, and also (on NTFS) when the lowest so far lies inside
// the MFT zone; a run that itself lies inside the zone never does.
LONGLONG LowestOf(const BYTE* extents, ULONGLONG count, LONGLONG current, const ExtentVolumeState& v) {
    ULONGLONG i = 0;
    while (i < count && LcnAt(extents, i) == kNoClusters) ++i;
    if (i == count) return current;
    LONGLONG lowest = LcnAt(extents, i);
    for (++i; i < count; ++i) {
        const LONGLONG lcn = LcnAt(extents, i);
        if (lcn == kNoClusters) continue;
        if (lcn >= lowest && !(v.FsType == FS_NTFS && InZone(lowest, v))) continue;
        if (InZone(lcn, v)) continue;
        lowest = lcn;
    }
    return lowest;
}

}  // namespace

namespace {
// "%s\\" of a volume name, without doubling a backslash that is already there.
std::u16string RootOf(LPCWSTR name) {
    std::u16string root = name != nullptr ? name : u"";
    if (root.empty() || root.back() != u'\\') root += u'\\';
    return root;
}
}  // namespace

bool GetVolumeFileSystem(LPCWSTR volumeName, DWORD* fsType, WCHAR* label) {
    WCHAR volumeLabel[100] = {};
    WCHAR fsName[15] = {};
    if (!GetVolumeInformationW(RootOf(volumeName).c_str(), volumeLabel, 100, nullptr, nullptr, nullptr, fsName, 15)) {
        return false;
    }
    if (label != nullptr) lstrcpynW(label, volumeLabel, kLabelChars);
    const std::u16string name = fsName;
    if (fsType != nullptr) {
        *fsType = name == u"NTFS"    ? FS_NTFS
                  : name == u"FAT"   ? FS_FAT
                  : name == u"FAT32" ? FS_FAT32
                  : name == u"exFAT" ? FS_EXFAT
                                     : FS_NONE;
    }
    return true;
}

bool IsSupportedFileSystem(LPCWSTR volumeRoot) {
    const std::u16string root = RootOf(volumeRoot);
    WCHAR fsName[15] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, 15)) return false;
    std::u16string name = fsName;
    if (name == u"FAT") {
        DWORD spc = 0, bps = 0, free = 0, total = 0;
        if (!GetDiskFreeSpaceW(root.c_str(), &spc, &bps, &free, &total)) return false;
        if (total < 4087) {
            name = u"FAT12";
            SetLastError(ERROR_INVALID_DRIVE);
        }
    }
    return name == u"NTFS" || name == u"FAT" || name == u"FAT32" || name == u"exFAT";
}

std::vector<BYTE> BuildExtentList(ULONGLONG fileSize, ULONGLONG bytesPerCluster, const std::vector<Extent>& extents) {
    std::vector<BYTE> list(kExtentListHeaderSize + kExtentFileHeaderSize + extents.size() * kExtentSize, 0);
    StoreLE<DWORD>(list.data() + kFileCountAt, 1);
    StoreLE<DWORD>(list.data() + kListOneAt, 1);
    BYTE* entry = list.data() + kExtentListHeaderSize;
    ULONGLONG clusters = 0;
    for (const auto& e : extents) clusters += e.ClusterCount;
    StoreLE<ULONGLONG>(entry + kExtentCountAt, extents.size());
    StoreLE<ULONGLONG>(entry + kAllocatedAt, clusters * bytesPerCluster);
    StoreLE<ULONGLONG>(entry + kFileSizeAt, fileSize);
    for (std::size_t i = 0; i < extents.size(); ++i) {
        StoreLE<LONGLONG>(entry + kExtentFileHeaderSize + i * kExtentSize, extents[i].Lcn);
        StoreLE<ULONGLONG>(entry + kExtentFileHeaderSize + i * kExtentSize + kExtentClustersAt, extents[i].ClusterCount);
    }
    return list;
}

std::vector<Extent> ReadExtents(const BYTE* list, std::size_t used, DWORD index) {
    std::vector<std::size_t> offsets;
    if (!EntryOffsets(list, used, offsets) || index >= offsets.size()) return {};
    const BYTE* entry = list + offsets[index];
    const auto count = LoadLE<ULONGLONG>(entry + kExtentCountAt);
    std::vector<Extent> out;
    for (ULONGLONG i = 0; i < count; ++i) {
        out.push_back({LcnAt(entry + kExtentFileHeaderSize, i), CountAt(entry + kExtentFileHeaderSize, i)});
    }
    return out;
}

bool NormalizeExtentList(BYTE* list, std::size_t* used, ExtentVolumeState& volume) {
    std::vector<std::size_t> offsets;
    if (used == nullptr || !EntryOffsets(list, *used, offsets)) return false;
    const DWORD files = LoadLE<DWORD>(list + kFileCountAt);
    std::size_t removedBytes = 0;  // how far the entries after the current one must move down
    for (std::size_t f = 0; f < offsets.size(); ++f) {
        BYTE* entry = list + offsets[f] - removedBytes;
        if (removedBytes > 0) {
            // Close the gap left by the entries before: this entry moves down as a whole.
            const auto count = LoadLE<ULONGLONG>(list + offsets[f] + kExtentCountAt);
            std::memmove(entry, list + offsets[f], kExtentFileHeaderSize + count * kExtentSize);
        }
        BYTE* extents = entry + kExtentFileHeaderSize;
        const auto count = LoadLE<ULONGLONG>(entry + kExtentCountAt);
        if (count > 0) volume.FragmentTotal = files;
        StoreLE<ULONGLONG>(entry + kFragmentCountAt, 0);

        // Merge runs that touch. The comparison uses each run as it stood before this pass;
        // runs without clusters never merge (their -1 is not a position, and folding real
        // clusters into a sparse run would lose them).
        ULONGLONG write = 1;
        if (count > 0) {
            LONGLONG prevLcn = LcnAt(extents, 0);
            ULONGLONG prevCount = CountAt(extents, 0);
            for (ULONGLONG i = 1; i < count; ++i) {
                const LONGLONG lcn = LcnAt(extents, i);
                const ULONGLONG clusters = CountAt(extents, i);
                if (prevLcn != kNoClusters && lcn != kNoClusters && EndOf(prevLcn, prevCount) == static_cast<ULONGLONG>(lcn)) {
                    BYTE* target = extents + (write - 1) * kExtentSize + kExtentClustersAt;
                    StoreLE<ULONGLONG>(target, LoadLE<ULONGLONG>(target) + clusters);
                } else {
                    StoreLE<LONGLONG>(extents + write * kExtentSize, lcn);
                    StoreLE<ULONGLONG>(extents + write * kExtentSize + kExtentClustersAt, clusters);
                    ++write;
                }
                prevLcn = lcn;
                prevCount = clusters;
            }
        }
        const ULONGLONG kept = count > 0 ? write : 0;
        if (kept != count) {
            StoreLE<ULONGLONG>(entry + kExtentCountAt, kept);
            removedBytes += static_cast<std::size_t>(count - kept) * kExtentSize;
        }

        // Count fragments among the runs that have clusters; runs without clusters are skipped
        // and do not break contiguity.
        ULONGLONG i = 0;
        while (i < kept && LcnAt(extents, i) == kNoClusters) ++i;
        if (i < kept) {
            ULONGLONG end = EndOf(LcnAt(extents, i), CountAt(extents, i));
            for (++i; i < kept; ++i) {
                const LONGLONG lcn = LcnAt(extents, i);
                if (lcn == kNoClusters) continue;
                if (static_cast<ULONGLONG>(lcn) != end) {
                    StoreLE<ULONGLONG>(list + kListFragmentTotalAt, LoadLE<ULONGLONG>(list + kListFragmentTotalAt) + 1);
                    StoreLE<ULONGLONG>(entry + kFragmentCountAt, LoadLE<ULONGLONG>(entry + kFragmentCountAt) + 1);
                    ++volume.FragmentTotal;
                }
                end = EndOf(lcn, CountAt(extents, i));
            }
        }
    }
    *used -= removedBytes;
    volume.ListFragmented = volume.FragmentTotal > files ? 1 : 0;
    return FindLowestLcn(list, *used, volume);
}

bool FindLowestLcn(const BYTE* list, std::size_t used, ExtentVolumeState& volume) {
    std::vector<std::size_t> offsets;
    if (!EntryOffsets(list, used, offsets)) return false;
    LONGLONG lowest = volume.LowestLcn;
    for (const std::size_t at : offsets) {
        const auto count = LoadLE<ULONGLONG>(list + at + kExtentCountAt);
        lowest = LowestOf(list + at + kExtentFileHeaderSize, count, lowest, volume);
    }
    volume.LowestLcn = lowest;
    return true;
}

}  // namespace FsSubs
