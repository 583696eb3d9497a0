#include "engine/fat/FatSubs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/DasdRead.h"
#include "platform/win/codepage.h"
#include "platform/fs/fat_format.h"
#include "platform/sources/fileio.h"
#include "platform/win/handles.h"
#include "platform/win/lasterror.h"

namespace FatSubs {
namespace {

constexpr std::size_t kListHeader = kExtentListHeaderSize + kExtentFileHeaderSize;  // 64
constexpr std::size_t kFileEntry = kExtentListHeaderSize;
constexpr DWORD kRetrievalNotFromStart = 0x20000001;

constexpr std::size_t kKeptPages = 16;

// Table entries, read a page (a cluster's worth of sectors) at a time; the last few pages read
// are kept.
class TablePage {
public:
    explicit TablePage(FatVolumeData& v) : v_(v) {}

    // The table entry of FAT cluster `cluster`; false when its page cannot be read. The page of
    // the last entry is remembered: a walk along a file's clusters stays on one page for
    // hundreds of entries.
    bool Entry(ULONGLONG cluster, ULONGLONG& value) {
        const std::size_t width = fat::TableEntryWidth(Kind(v_));
        const ULONGLONG perPage = v_.BytesPerCluster / width;
        const ULONGLONG page = cluster / perPage;
        if (page != lastPage_) {
            lastBytes_ = Page(page);
            lastPage_ = lastBytes_ != nullptr ? page : ~0ULL;
        }
        const BYTE* bytes = lastBytes_;
        if (bytes == nullptr) return false;
        const std::size_t at = static_cast<std::size_t>(cluster % perPage) * width;
        value = fat::TableEntry(Kind(v_), bytes + at, 0);
        return true;
    }

private:
    const BYTE* Page(ULONGLONG page) {
        for (const auto& kept : v_.TablePages) {
            if (kept.page == page) return kept.bytes.data();
        }
        const ULONGLONG firstSector = v_.FatOffset / v_.BytesPerSector + page * v_.SectorsPerCluster;
        OrvAlloc::OwnedBlock block(DasdRead::DasdAllocReadCluster(v_.VolumeHandle, firstSector, v_.SectorsPerCluster, v_.BytesPerSector));
        OrvAlloc::LockedBlock read(block.get());
        if (!read) {
            v_.UnreadablePages.insert(page);
            return nullptr;
        }
        FatVolumeData::TablePage* slot = nullptr;
        if (v_.TablePages.size() < kKeptPages) {
            slot = &v_.TablePages.emplace_back();
        } else {
            slot = &v_.TablePages[v_.NextPageSlot++ % kKeptPages];
        }
        slot->page = page;
        slot->bytes.assign(read.bytes(), read.bytes() + v_.BytesPerCluster);
        return slot->bytes.data();
    }
    FatVolumeData& v_;
    ULONGLONG lastPage_ = ~0ULL;
    const BYTE* lastBytes_ = nullptr;  // a kept page's bytes: valid until this reads another page
};

bool IsEndMark(const FatVolumeData& v, ULONGLONG value) { return fat::IsEndOfChain(Kind(v), static_cast<std::uint32_t>(value)); }

// Makes room for `runs` runs in the extent buffer (it stays locked).
bool ReserveRuns(FatVolumeData& v, ULONGLONG runs) {
    const std::size_t needed = kListHeader + static_cast<std::size_t>(runs) * kExtentSize;
    if (needed <= v.ExtentBufferSize) return true;
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    heap.Unlock(v.ExtentBuffer);
    v.ExtentPointer = nullptr;
    const OrvAlloc::HeapHandle grown = heap.Reallocate(v.ExtentBuffer, needed, OrvAlloc::GHND);
    if (grown != 0) {
        v.ExtentBuffer = grown;
        v.ExtentBufferSize = needed;
    }
    v.ExtentPointer = static_cast<BYTE*>(heap.Lock(v.ExtentBuffer));
    return grown != 0 && v.ExtentPointer != nullptr;
}

void ClearList(FatVolumeData& v) {
    if (v.ExtentPointer != nullptr) std::memset(v.ExtentPointer, 0, kListHeader);
    v.Extents.ListFragmented = 0;
    v.Extents.FragmentTotal = 0;
}

void WriteHeader(FatVolumeData& v, ULONGLONG runs) {
    BYTE* list = v.ExtentPointer;
    StoreLE<DWORD>(list + kFileCountAt, 1);
    StoreLE<DWORD>(list + kListOneAt, 1);
    StoreLE<ULONGLONG>(list + kListFragmentTotalAt, runs - 1);
    StoreLE<ULONGLONG>(list + kFileEntry + kExtentCountAt, runs);
    StoreLE<ULONGLONG>(list + kFileEntry + kFragmentCountAt, runs - 1);
}

void WriteRun(FatVolumeData& v, ULONGLONG index, ULONGLONG lcn, ULONGLONG clusters) {
    StoreLE<ULONGLONG>(v.ExtentPointer + kListHeader + index * kExtentSize + kExtentLcnAt, lcn);
    StoreLE<ULONGLONG>(v.ExtentPointer + kListHeader + index * kExtentSize + kExtentClustersAt, clusters);
}

}  // namespace

std::optional<ChainRuns> BuildFatChainExtents(FatVolumeData& v, ULONGLONG startLcn) {
    if (v.ExtentPointer == nullptr) return std::nullopt;
    ClearList(v);
    ULONGLONG runs = 0, visited = 0;
    if (startLcn != kNoCluster) {
        if (v.FsType != FS_FAT && v.FsType != FS_FAT32) return std::nullopt;
        if (v.BytesPerCluster / fat::TableEntryWidth(Kind(v)) == 0) return std::nullopt;
        TablePage page(v);
        const ULONGLONG last = v.TotalClusters + 1;  // the highest cluster number of the volume
        // First pass: count runs and clusters. A folder's chain is at most as long as the volume
        // has clusters and as a folder may be; a free entry, a value outside the table or a
        // longer walk means it is broken (and is not walked to its end for each garbage entry
        // of a damaged folder that names a cluster in a loop).
        const ULONGLONG longest = std::min<ULONGLONG>(
            v.TotalClusters, (fat::kMaxFolderEntries * fat::kDirEntrySize + v.BytesPerCluster - 1) / v.BytesPerCluster);
        runs = 1;
        ULONGLONG current = startLcn + fat::kFirstDataCluster;
        for (;;) {
            if (current < fat::kFirstDataCluster || current > last || visited >= longest) {
                runs = 0;
                break;
            }
            ULONGLONG entry = 0;
            if (!page.Entry(current, entry)) return std::nullopt;
            ++visited;
            if (entry == fat::kFreeCluster) {
                runs = 0;
                break;
            }
            if (IsEndMark(v, entry)) break;
            if (entry != current + 1) ++runs;
            current = entry;
        }
        if (runs > 0) {
            if (!ReserveRuns(v, runs)) return std::nullopt;
            WriteHeader(v, runs);
            // Second pass: the runs themselves. A table read again (its page no longer kept) that
            // no longer gives the same chain, as a mounted device may, leaves it broken: no run
            // ever points outside the volume.
            ULONGLONG index = 0, runStart = startLcn + fat::kFirstDataCluster;
            current = runStart;
            for (ULONGLONG step = 0; step < visited && index < runs; ++step) {
                ULONGLONG entry = 0;
                if (!page.Entry(current, entry)) return std::nullopt;
                if (entry == current + 1 && entry <= last) {
                    current = entry;
                    continue;
                }
                WriteRun(v, index++, runStart - fat::kFirstDataCluster, current - runStart + 1);
                if (IsEndMark(v, entry)) break;
                if (entry < fat::kFirstDataCluster || entry > last) break;
                runStart = current = entry;
            }
            if (index != runs) runs = 0;
        }
    }
    if (runs == 0) {
        std::memset(v.ExtentPointer, 0, v.ExtentBufferSize);
        visited = 0;
    }
    if (runs > 0) {
        StoreLE<ULONGLONG>(v.ExtentPointer + kFileEntry + kAllocatedAt, v.BytesPerCluster * visited);
        StoreLE<ULONGLONG>(v.ExtentPointer + kFileEntry + kFileSizeAt, v.BytesPerCluster * visited);
    }
    v.Extents.ListFragmented = runs >= 2 ? 1 : 0;
    return ChainRuns{runs, visited};
}

std::optional<ChainRuns> GetRetrievalExtents(FatVolumeData& v, const std::u16string& path) {
    const HANDLE target = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return std::nullopt;
    const platform::HandleCloser closer(target);
    if (v.ExtentPointer == nullptr) return std::nullopt;
    ClearList(v);
    std::size_t capacity = 256;
    std::vector<BYTE> answer;
    for (;;) {
        answer.assign((capacity + 2) * kRetrievalExtent, 0);
        LONGLONG start = 0;
        DWORD returned = 0;
        if (DeviceIoControl(target, FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start, answer.data(),
                            static_cast<DWORD>(answer.size()), &returned, nullptr)) {
            break;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA && capacity < (1u << 24)) {
            capacity *= 2;
            continue;
        }
        if (error == ERROR_HANDLE_EOF) {
            std::memset(v.ExtentPointer, 0, v.ExtentBufferSize);
            answer.assign(answer.size(), 0);
            break;
        }
        return std::nullopt;
    }
    const DWORD runs = LoadLE<DWORD>(answer.data());
    if (LoadLE<ULONGLONG>(answer.data() + 8) != 0) {
        SetLastError(kRetrievalNotFromStart);
        return std::nullopt;
    }
    if (runs == 0) return ChainRuns{};
    if (runs > capacity || !ReserveRuns(v, runs)) return std::nullopt;
    WriteHeader(v, runs);
    ULONGLONG previous = 0, clusters = 0;
    for (DWORD i = 0; i < runs; ++i) {
        const ULONGLONG next = LoadLE<ULONGLONG>(answer.data() + kRetrievalHeader + i * kRetrievalExtent);
        const ULONGLONG lcn = LoadLE<ULONGLONG>(answer.data() + kRetrievalHeader + i * kRetrievalExtent + 8);
        if (next <= previous) return std::nullopt;
        WriteRun(v, i, lcn, next - previous);
        clusters += next - previous;
        previous = next;
    }
    v.Extents.LowestLcn = static_cast<LONGLONG>(LoadLE<ULONGLONG>(answer.data() + kRetrievalHeader + 8));
    StoreLE<ULONGLONG>(v.ExtentPointer + kFileEntry + kAllocatedAt, v.BytesPerCluster * clusters);
    StoreLE<ULONGLONG>(v.ExtentPointer + kFileEntry + kFileSizeAt, v.BytesPerCluster * clusters);
    std::size_t used = kListHeader + runs * kExtentSize;
    if (!FsSubs::NormalizeExtentList(v.ExtentPointer, &used, v.Extents)) return std::nullopt;
    return ChainRuns{runs, clusters};
}

bool TableEntry(FatVolumeData& v, ULONGLONG cluster, ULONGLONG& value) {
    if (v.FsType != FS_FAT && v.FsType != FS_FAT32) return false;
    TablePage page(v);
    return page.Entry(cluster, value);
}

void ForgetTablePages(FatVolumeData& v) {
    for (auto& kept : v.TablePages) kept.page = ~0ULL;  // the memory stays for the pages to come
}

std::vector<Run> ListRuns(const FatVolumeData& v) {
    std::vector<Run> runs;
    if (v.ExtentPointer == nullptr) return runs;
    const auto count = LoadLE<ULONGLONG>(v.ExtentPointer + kFileEntry + kExtentCountAt);
    for (ULONGLONG i = 0; i < count && kListHeader + (i + 1) * kExtentSize <= v.ExtentBufferSize; ++i) {
        runs.push_back({LoadLE<ULONGLONG>(v.ExtentPointer + kListHeader + i * kExtentSize + kExtentLcnAt),
                        LoadLE<ULONGLONG>(v.ExtentPointer + kListHeader + i * kExtentSize + kExtentClustersAt)});
    }
    return runs;
}

bool ReadFatDirectory(FatVolumeData& v, LONG firstLcn, bool firstClusterOnly, OrvAlloc::HeapHandle& copy, ULONGLONG& count) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    copy = 0;
    count = 0;
    OrvAlloc::LockedBlock cluster(v.ClusterBuffer);
    if (!cluster) return false;
    if (firstLcn == static_cast<LONG>(kRootFolderKey)) {
        if (v.RootCopy == 0) return false;
        OrvAlloc::LockedBlock root(v.RootCopy);
        OrvAlloc::OwnedBlock out(heap.Allocate(OrvAlloc::GHND, v.RootCopySize));
        OrvAlloc::LockedBlock target(out.get());
        if (!root || !target) return false;
        std::memcpy(target.get(), root.get(), v.RootCopySize);
        count = v.RootCopySize;
        copy = out.release();
        return true;
    }
    if (firstLcn < 0) return false;
    if (!DasdRead::DasdReadCluster(v.VolumeHandle, static_cast<ULONGLONG>(firstLcn), 1, cluster.bytes(), v.BytesPerSector,
                                   v.BytesPerCluster)) {
        return false;
    }
    const bool opensFolder = fat::IsDotEntry(cluster.bytes()) && (cluster.bytes()[fat::kDirAttributes] & fat::kAttrDirectory) != 0;
    // Without "." it can only be a deleted folder's later cluster that the search found on its own.
    if (!opensFolder && (!firstClusterOnly || !HoldsStrayEntries(v, cluster.bytes()))) return false;
    ULONGLONG clusters = 1;
    if (firstClusterOnly) {
        // A deleted folder: its first cluster and the free ones after it that hold its entries,
        // as the search read it, so that its keys find the same entries.
        const auto first = static_cast<ULONGLONG>(firstLcn);
        clusters = opensFolder ? DeletedFolderClusters(v, first, cluster.bytes()) : StrayEntryClusters(v, first, cluster.bytes());
        ClearList(v);
        WriteHeader(v, 1);
        WriteRun(v, 0, static_cast<ULONGLONG>(firstLcn), clusters);
    } else {
        const auto chain = BuildFatChainExtents(v, static_cast<ULONGLONG>(firstLcn));
        if (!chain) return false;
        clusters = chain->clusters;
    }
    OrvAlloc::OwnedBlock out(heap.Allocate(OrvAlloc::GHND, static_cast<std::size_t>(v.BytesPerCluster * clusters + v.BytesPerSector)));
    OrvAlloc::LockedBlock target(out.get());
    if (!target) return false;
    // Sectors that cannot be read read as zeros (an end mark), as the search met them.
    bool gapsMet = false;
    if (!ReadRunsSalvaging(v, ListRuns(v), target.bytes(), gapsMet)) return false;
    count = clusters;
    copy = out.release();
    return true;
}

bool ReadRunsSalvaging(FatVolumeData& v, const std::vector<Run>& runs, BYTE* out, bool& gapsMet) {
    std::size_t at = 0;
    for (const auto& run : runs) {
        std::vector<DasdRead::Gap> gaps;
        if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, run.lcn, run.clusters, out + at, v.BytesPerSector, v.BytesPerCluster,
                                         v.BytesPerSector, 0x00, gaps)) {
            return false;
        }
        gapsMet = gapsMet || !gaps.empty();
        at += static_cast<std::size_t>(run.clusters * v.BytesPerCluster);
    }
    return true;
}

bool FitsVolume(const FatVolumeData& v, ULONGLONG size) { return size <= v.TotalClusters * v.BytesPerCluster; }

FoundState DataState(FatVolumeData& v, const BYTE* entry) {
    const auto size = static_cast<ULONGLONG>(LoadLE<DWORD>(entry + fat::kDirFileSize));
    const ULONGLONG first = FirstCluster(v, entry);
    if (size == 0 || v.BytesPerCluster == 0 || first < fat::kFirstDataCluster || first > v.TotalClusters + 1) return FoundStateOf(0, 0);
    const ULONGLONG wanted = (size + v.BytesPerCluster - 1) / v.BytesPerCluster;
    if (v.FsType != FS_FAT && v.FsType != FS_FAT32) return {};
    TablePage table(v);
    ULONGLONG free = 0;
    for (ULONGLONG cluster = first; free < wanted && cluster <= v.TotalClusters + 1; ++cluster, ++free) {
        ULONGLONG value = 0;
        if (!table.Entry(cluster, value)) return {};
        if (value != fat::kFreeCluster) break;
    }
    return FoundStateOf(wanted, free);
}

ULONGLONG FirstLcn(const FatVolumeData& v, const BYTE* entry) {
    const ULONGLONG cluster = FirstCluster(v, entry);
    return cluster < fat::kFirstDataCluster ? kNoCluster : cluster - fat::kFirstDataCluster;
}

namespace {

// Hands each character of an entry's name to `put`, by the naming rules of the walk. A long name
// that is empty, "." or ".." names no file or folder of its own (those are the folder's own
// links): the short name stands for it.
template <typename Put>
void VisitEntryName(const BYTE* start, const BYTE* entry, Put&& put) {
    if (entry - start >= static_cast<std::ptrdiff_t>(kEntrySize) && IsLongName(entry - kEntrySize)) {
        char16_t name[MAX_PATH];
        std::size_t length = 0, collected = 0;
        bool ended = false;  // a NUL ends the name; what follows it is padding
        bool cut = false;    // the pieces run into the start of what was read, the name's end unseen
        for (const BYTE* at = entry - kEntrySize;; at -= kEntrySize) {
            for (std::size_t unit = 0; unit < fat::kLongNameCharsPerEntry; ++unit) {
                const WCHAR c = fat::LongNameUnit(at, unit);
                ended = ended || c == 0;
                if (!ended && collected < MAX_PATH) name[length++] = c;
                ++collected;
            }
            // The entry that holds the end of the name ends the collection; a deleted name has
            // lost that mark, and is collected until its entries stop.
            if (fat::IsLastLongNamePiece(at) || collected >= MAX_PATH) break;
            if (at - start < static_cast<std::ptrdiff_t>(kEntrySize)) {
                // A folder's cluster read on its own (a stray one) may begin inside a name whose
                // end lay in the cluster before: without the end's mark or its NUL, the short
                // name (whole, with its extension) says more than the start of the long one.
                cut = !ended;
                break;
            }
            if (!IsLongName(at - kEntrySize)) break;
        }
        const bool dots = length <= 2 && (length == 0 || (name[0] == u'.' && (length == 1 || name[1] == u'.')));
        if (!dots && !cut) {
            for (std::size_t i = 0; i < length; ++i) put(name[i]);
            return;
        }
    }
    auto add = [&](BYTE c) {
        if (c != ' ') put(c == fat::kEntryDeleted ? u'~' : OemCharToUtf16(c));
    };
    for (std::size_t i = fat::kDirName; i < fat::kDirName + fat::kDirBaseNameLength; ++i) add(entry[i]);
    if (entry[fat::kDirExtension] != ' ') {
        put(u'.');
        for (std::size_t i = fat::kDirExtension; i < fat::kDirNameLength; ++i) add(entry[i]);
    }
}

}  // namespace

std::size_t AppendEntryName(const BYTE* start, const BYTE* entry, std::u16string& out) {
    const std::size_t before = out.size();
    VisitEntryName(start, entry, [&](WCHAR c) { out += c; });
    return out.size() - before;
}

std::size_t EntryNameLength(const BYTE* start, const BYTE* entry) {
    if (entry - start < static_cast<std::ptrdiff_t>(kEntrySize) || !IsLongName(entry - kEntrySize)) {
        // A short name: its bytes other than spaces, and the dot when there is an extension.
        std::size_t length = entry[fat::kDirExtension] != ' ' ? 1 : 0;
        for (std::size_t i = fat::kDirName; i < fat::kDirNameLength; ++i) length += entry[i] != ' ';
        return length;
    }
    std::size_t length = 0;
    VisitEntryName(start, entry, [&](WCHAR) { ++length; });
    return length;
}

std::u16string EntryName(const BYTE* start, const BYTE* entry) {
    std::u16string name;
    AppendEntryName(start, entry, name);
    return name;
}

namespace {

// One 32-byte folder entry as a file system writes it: an end mark, or a long-name piece, or a
// short entry with allowed characters, known attribute bits, and a first cluster and size that
// lie inside the volume.
bool WellFormedEntry(const FatVolumeData& v, const BYTE* e) {
    const BYTE attributes = e[fat::kDirAttributes];
    if (attributes == fat::kAttrLongName) {
        const BYTE order = e[fat::kLongNameOrder];
        const BYTE piece = order & fat::kLongNameOrderMask;
        // A piece's order counts from 1; the top bit is never set (a deleted piece is 0xE5).
        return (order == fat::kEntryDeleted || (piece >= 1 && piece <= fat::kLongNameMaxPieces && (order & 0x80) == 0)) &&
               LoadLE<WORD>(e + fat::kDirFirstClusterLow) == 0;
    }
    if ((attributes & fat::kAttrReserved) != 0) return false;
    for (std::size_t i = fat::kDirName; i < fat::kDirNameLength; ++i) {
        const BYTE c = e[i];
        if (i == 0 && (c == fat::kEntryDeleted || c == fat::kEntryKanjiE5)) continue;
        if (c < 0x20 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) return false;
        if (c == fat::kEntryDot && !(i == 0 || (i == 1 && e[0] == fat::kEntryDot))) return false;  // only "." and ".."
    }
    const ULONGLONG cluster = FirstCluster(v, e);
    const auto size = static_cast<ULONGLONG>(LoadLE<DWORD>(e + fat::kDirFileSize));
    if (cluster == 1 || cluster > v.TotalClusters + 1 || !FitsVolume(v, size)) return false;
    return (attributes & fat::kAttrDirectory) == 0 || size == 0;
}

}  // namespace

bool IsFolderStart(const FatVolumeData& v, ULONGLONG lcn, const BYTE* cluster) {
    const auto perCluster = static_cast<std::size_t>(v.BytesPerCluster / fat::kDirEntrySize);
    if (perCluster < 2) return false;
    const BYTE* dot = cluster;
    const BYTE* dotDot = cluster + fat::kDirEntrySize;
    if (std::memcmp(dot, fat::kDotName, fat::kDirNameLength) != 0 || std::memcmp(dotDot, fat::kDotDotName, fat::kDirNameLength) != 0) {
        return false;
    }
    if (!IsFolder(dot) || !IsFolder(dotDot) || FirstCluster(v, dot) != lcn + fat::kFirstDataCluster) return false;
    for (std::size_t i = 0; i < perCluster; ++i) {
        const BYTE* e = cluster + i * fat::kDirEntrySize;
        if (e[0] == fat::kEntryFree) break;
        if (!WellFormedEntry(v, e)) return false;
    }
    return true;
}

bool MayBeginEntries(const FatVolumeData& v, const BYTE* bytes, std::size_t length) {
    if (length < fat::kDirEntrySize || bytes[0] == fat::kEntryFree) return false;
    for (std::size_t at = 0; at + fat::kDirEntrySize <= length; at += fat::kDirEntrySize) {
        if (bytes[at] == fat::kEntryFree) break;
        if (!WellFormedEntry(v, bytes + at)) return false;
    }
    return true;
}

namespace {
bool HasEndMark(const FatVolumeData& v, const BYTE* cluster) {
    const auto perCluster = static_cast<std::size_t>(v.BytesPerCluster / fat::kDirEntrySize);
    for (std::size_t i = 0; i < perCluster; ++i) {
        if (cluster[i * fat::kDirEntrySize] == fat::kEntryFree) return true;
    }
    return false;
}

// The first cluster and the free clusters right after it that `belongs` takes as more of the same
// folder, up to an end mark. A folder's chain is gone once it is deleted, but the clusters it grew
// into usually follow each other.
template <typename Belongs>
ULONGLONG FollowingFolderClusters(FatVolumeData& v, ULONGLONG firstLcn, const BYTE* firstCluster, Belongs&& belongs) {
    if (v.BytesPerCluster < fat::kDirEntrySize || HasEndMark(v, firstCluster)) return 1;
    std::vector<BYTE> next(static_cast<std::size_t>(v.BytesPerCluster + v.BytesPerSector));
    BYTE* cluster = OrvAlloc::AlignUp(next.data(), v.BytesPerSector);
    ULONGLONG count = 1;
    while (count < kMaxDeletedFolderClusters) {
        const ULONGLONG lcn = firstLcn + count;
        ULONGLONG entry = 0;
        if (lcn >= v.TotalClusters || !TableEntry(v, lcn + fat::kFirstDataCluster, entry) || entry != fat::kFreeCluster) break;
        if (!DasdRead::DasdReadCluster(v.VolumeHandle, lcn, 1, cluster, v.BytesPerSector, v.BytesPerCluster)) break;
        if (!belongs(cluster)) break;
        ++count;
        if (HasEndMark(v, cluster)) break;
    }
    return count;
}

bool ValidDate(WORD date) {
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F;
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool ValidTime(WORD time) { return (time & 0x1F) < 30 && ((time >> 5) & 0x3F) < 60 && (time >> 11) < 24; }

// A short entry as a folder's own writer leaves it: what WellFormedEntry asks, and every field
// a writer fills in range. Creation and access dates may be zero (not every writer keeps them).
bool StrictShortEntry(const FatVolumeData& v, const BYTE* e) {
    if (e[0] == fat::kEntryDot || e[0] == ' ' || !WellFormedEntry(v, e)) return false;
    if ((e[fat::kDirAttributes] & fat::kAttrVolumeLabel) != 0 || (e[fat::kDirCaseFlags] & ~fat::kCaseFlagBits) != 0) return false;
    if (e[fat::kDirCreateTenths] > fat::kMaxCreateTenths) return false;
    const WORD created = LoadLE<WORD>(e + fat::kDirCreateDate), accessed = LoadLE<WORD>(e + fat::kDirAccessDate);
    if (!ValidDate(LoadLE<WORD>(e + fat::kDirWriteDate)) || !ValidTime(LoadLE<WORD>(e + fat::kDirWriteTime))) return false;
    if ((created != 0 && !ValidDate(created)) || !ValidTime(LoadLE<WORD>(e + fat::kDirCreateTime))) return false;
    if (accessed != 0 && !ValidDate(accessed)) return false;
    return LoadLE<DWORD>(e + fat::kDirFileSize) == 0 || FirstCluster(v, e) >= fat::kFirstDataCluster;
}

bool AllZero(const BYTE* bytes, std::size_t length) {
    return std::all_of(bytes, bytes + length, [](BYTE b) { return b == 0; });
}
}  // namespace

ULONGLONG DeletedFolderClusters(FatVolumeData& v, ULONGLONG firstLcn, const BYTE* firstCluster) {
    const auto perCluster = static_cast<std::size_t>(v.BytesPerCluster / fat::kDirEntrySize);
    return FollowingFolderClusters(v, firstLcn, firstCluster, [&](const BYTE* cluster) {
        bool wellFormed = true, ended = false;
        for (std::size_t i = 0; i < perCluster && wellFormed && !ended; ++i) {
            const BYTE* e = cluster + i * fat::kDirEntrySize;
            ended = e[0] == fat::kEntryFree;
            wellFormed = ended || WellFormedEntry(v, e);
        }
        // A cluster that opens with a "." entry is the first cluster of another folder.
        return wellFormed && cluster[0] != fat::kEntryFree && !fat::IsDotEntry(cluster);
    });
}

bool HoldsStrayEntries(const FatVolumeData& v, const BYTE* cluster) {
    const auto perCluster = static_cast<std::size_t>(v.BytesPerCluster / fat::kDirEntrySize);
    bool any = false, ended = false;
    // The long-name pieces in hand: whether there are any, whether they are a deleted name's
    // (their order is gone then), the order the next live piece must have (0: the short entry
    // comes next) and the checksum they all carry.
    bool inName = false, deletedName = false;
    int nextOrder = 0;
    BYTE checksum = 0;
    for (std::size_t i = 0; i < perCluster; ++i) {
        const BYTE* e = cluster + i * fat::kDirEntrySize;
        if (ended || e[0] == fat::kEntryFree) {
            // After the end mark a folder's cluster holds nothing; a name cut by it is no name.
            // (Most free clusters are zeros: they fail at once, for want of an entry.)
            if (!any || inName || !AllZero(e, fat::kDirEntrySize)) return false;
            ended = true;
            continue;
        }
        if (!WellFormedEntry(v, e)) return false;
        if (IsLongName(e)) {
            const BYTE order = e[fat::kLongNameOrder];
            if (e[fat::kDirCaseFlags] != 0 || (inName && e[fat::kLongNameChecksum] != checksum)) return false;
            if (order == fat::kEntryDeleted) {
                if (inName && !deletedName) return false;
                deletedName = true;
            } else {
                const int piece = order & fat::kLongNameOrderMask;
                // A name begins with its last piece, or at the cluster's start where it began in
                // the cluster before; its pieces then count down by one.
                if (inName ? deletedName || fat::IsLastLongNamePiece(e) || piece != nextOrder
                           : !fat::IsLastLongNamePiece(e) && i != 0) {
                    return false;
                }
                nextOrder = piece - 1;
            }
            inName = true;
            checksum = e[fat::kLongNameChecksum];
            continue;
        }
        if (!StrictShortEntry(v, e)) return false;
        if (inName) {
            // A deleted entry's first byte is gone, and with it what its checksum was made from.
            if (deletedName ? e[0] != fat::kEntryDeleted : nextOrder != 0 || fat::ShortNameChecksum(e) != checksum) return false;
        }
        inName = deletedName = false;
        any = true;
    }
    return any;
}

ULONGLONG StrayEntryClusters(FatVolumeData& v, ULONGLONG firstLcn, const BYTE* firstCluster) {
    return FollowingFolderClusters(v, firstLcn, firstCluster, [&](const BYTE* cluster) { return HoldsStrayEntries(v, cluster); });
}

std::vector<BYTE> OpenNameAtEnd(const BYTE* entries, std::size_t bytes) {
    const std::size_t count = bytes / kEntrySize;
    std::size_t pieces = 0;
    while (pieces < count && pieces < fat::kLongNameMaxPieces && IsLongName(entries + (count - 1 - pieces) * kEntrySize)) ++pieces;
    if (pieces == 0 || pieces == count) return {};
    const BYTE* first = entries + (count - pieces) * kEntrySize;
    for (std::size_t i = 1; i < pieces; ++i) {
        if (first[i * kEntrySize + fat::kLongNameChecksum] != first[fat::kLongNameChecksum]) return {};
    }
    return {first, first + pieces * kEntrySize};
}

bool ContinuesName(const FatVolumeData& v, const std::vector<BYTE>& open, const BYTE* cluster) {
    const auto perCluster = static_cast<std::size_t>(v.BytesPerCluster / kEntrySize);
    if (open.empty() || open.size() % kEntrySize != 0) return false;
    std::vector<const BYTE*> pieces;  // as stored: the name's last piece first
    for (std::size_t at = 0; at < open.size(); at += kEntrySize) pieces.push_back(open.data() + at);
    std::size_t slot = 0;
    while (slot < perCluster && IsLongName(cluster + slot * kEntrySize)) pieces.push_back(cluster + slot++ * kEntrySize);
    if (slot == perCluster || pieces.size() > fat::kLongNameMaxPieces) return false;
    const BYTE* shortEntry = cluster + slot * kEntrySize;
    if (shortEntry[0] == fat::kEntryFree || IsVolumeLabel(shortEntry) || !StrictShortEntry(v, shortEntry)) return false;
    const BYTE checksum = pieces.front()[fat::kLongNameChecksum];
    const bool deleted = pieces.front()[fat::kLongNameOrder] == fat::kEntryDeleted;
    const std::size_t n = pieces.size();
    for (std::size_t i = 0; i < n; ++i) {
        const BYTE* piece = pieces[i];
        if (piece[fat::kLongNameChecksum] != checksum || (piece[fat::kLongNameOrder] == fat::kEntryDeleted) != deleted) return false;
        if (!deleted && piece[fat::kLongNameOrder] != static_cast<BYTE>((n - i) | (i == 0 ? fat::kLongNameLast : 0))) return false;
        bool ended = false;
        for (std::size_t unit = 0; unit < fat::kLongNameCharsPerEntry; ++unit) {
            const char16_t c = fat::LongNameUnit(piece, unit);
            if (ended ? c != 0xFFFF : c == 0xFFFF) return false;
            if (c == 0) {
                if (i != 0) return false;  // only the name's last piece holds its end
                ended = true;
            }
        }
    }
    if (!deleted) return shortEntry[0] != fat::kEntryDeleted && fat::ShortNameChecksum(shortEntry) == checksum;
    if (shortEntry[0] != fat::kEntryDeleted) return false;
    const char16_t first = fat::LongNameUnit(pieces.back(), 0);
    const bool letter = (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z') || (first >= u'0' && first <= u'9');
    if (!letter) return false;
    BYTE name[fat::kDirNameLength];
    std::memcpy(name, shortEntry, sizeof name);
    name[0] = static_cast<BYTE>(first >= u'a' && first <= u'z' ? first - u'a' + u'A' : first);
    return fat::ShortNameChecksum(name) == checksum;
}

}  // namespace FatSubs
