#include "engine/ntfs/NtfsSubs.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/common/DasdRead.h"
#include "platform/win/lasterror.h"
#include "platform/sources/fileio.h"
#include "platform/fs/ntfs_format.h"

namespace NtfsSubs {
namespace {

constexpr int kMaxNameChars = 258;

bool InUse(const BYTE* bitmap, std::size_t bitmapBytes, ULONGLONG n) {
    // Bits the bitmap does not have count as in use: nothing is read for them.
    return n / 8 >= bitmapBytes || ((bitmap[n / 8] >> (n % 8)) & 1) != 0;
}

// Reads `size` bytes at byte `offset` of the MFT (through its runs, the extra run included) into
// `out`, whole sectors at a time. Returns how many bytes were read before the runs ran out.
std::size_t ReadMftBytes(NtfsVolumeData& v, const BYTE* runs, ULONGLONG offset, BYTE* out, std::size_t size) {
    std::size_t done = 0;
    ULONGLONG runStart = 0;
    for (ULONGLONG i = 0; i < v.MftRunCount && done < size; ++i) {
        const auto lcn = LoadLE<LONGLONG>(runs + i * kRunSize);
        const auto length = LoadLE<ULONGLONG>(runs + i * kRunSize + 8);
        const ULONGLONG runBytes = length * v.BytesPerCluster;
        const ULONGLONG at = offset + done;
        if (at < runStart + runBytes) {
            const ULONGLONG within = at - runStart;
            const std::size_t n = static_cast<std::size_t>(std::min<ULONGLONG>(size - done, runBytes - within));
            if (lcn < 0) return done;  // the MFT has no holes; a sparse run here ends the readable part
            const ULONGLONG sector = (static_cast<ULONGLONG>(lcn) * v.BytesPerCluster + within) / v.BytesPerSector;
            // Sectors that cannot be read become zeros (no record signature) and are noted, so
            // that only the records on them are lost.
            std::vector<DasdRead::Gap>& gaps = v.WindowGaps;
            std::vector<DasdRead::Gap> lost;
            if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, sector, n / v.BytesPerSector, out + done, v.BytesPerSector,
                                             v.BytesPerSector, v.BytesPerSector, 0x00, lost)) {
                return done;
            }
            for (const auto& g : lost) gaps.push_back({g.offset + done, g.length});
            done += n;
        }
        runStart += runBytes;
    }
    return done;
}

// A $FILE_NAME value that names the file in a usable name space: POSIX, Win32, or both.
bool UsableName(std::span<const BYTE> value, std::u16string& name, ULONGLONG& parent, bool& refused) {
    if (value.data() == nullptr || value.size() < ntfs::kNameText) return false;
    const BYTE nameSpace = value[ntfs::kNameSpace];
    if (nameSpace != 0 && (nameSpace & ntfs::kNameSpaceWin32) == 0) return false;  // DOS-only names are passed over
    const std::size_t chars = value[ntfs::kNameChars];
    if (ntfs::kNameText + 2 * chars > value.size()) return false;
    const std::size_t kept = std::min<std::size_t>(chars, kMaxNameChars);
    name.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        name[i] = LoadLE<WCHAR>(value.data() + ntfs::kNameText + 2 * i);
        if (name[i] == u'\\' || name[i] == 0) {
            refused = true;  // no path can be built from such a name
            return false;
        }
    }
    parent = ntfs::RecordNumberOf(LoadLE<ULONGLONG>(value.data() + ntfs::kNameParent));
    return true;
}

// The first usable name among a record's own $FILE_NAME attributes.
bool NameInRecord(const BYTE* record, std::size_t size, std::u16string& name, ULONGLONG& parent, bool& refused) {
    bool found = false;
    ntfs::WalkAttributes(record, size, [&](const ntfs::AttributeHeader& a) {
        if (a.type != ntfs::kAttrFileName) return false;
        found = UsableName(ntfs::ResidentBytes(record, size, a), name, parent, refused);
        return found || refused;
    });
    return found;
}

// Appends runs to the run table's first block, growing the table 64 KiB at a time.
bool AppendRuns(NtfsVolumeData& v, const std::vector<ntfs::Run>& runs, ULONGLONG& count) {
    OrvAlloc::HandleHeap& heap = OrvAlloc::Heap();
    const std::size_t needed = kRunTableHeader + (count + runs.size()) * kRunSize;
    while (v.RunTableSize < needed) {
        const OrvAlloc::HeapHandle grown = heap.Reallocate(v.RunTable, v.RunTableSize + kRunTableGrowth, OrvAlloc::GHND);
        if (grown == 0) return false;
        v.RunTable = grown;
        v.RunTableSize += kRunTableGrowth;
    }
    OrvAlloc::LockedBlock table(v.RunTable);
    if (!table) return false;
    for (const auto& r : runs) {
        StoreLE<LONGLONG>(table.bytes() + kRunTableHeader + count * kRunSize, r.lcn);
        StoreLE<ULONGLONG>(table.bytes() + kRunTableHeader + count * kRunSize + 8, r.length);
        ++count;
    }
    return true;
}

bool RunsInsideVolume(const NtfsVolumeData& v, const std::vector<ntfs::Run>& runs) {
    return ntfs::RunsInsideVolume(runs, v.TotalClusters);
}

// Reads a non-resident attribute list in full through its own runs.
bool ReadListValue(NtfsVolumeData& v, const BYTE* record, std::size_t size, const ntfs::Attribute& list,
                   std::vector<BYTE>& value) {
    std::vector<ntfs::Run> runs;
    if (!ntfs::AttributeRuns(record, size, list, runs) || !RunsInsideVolume(v, runs)) return false;
    const auto dataSize = LoadLE<ULONGLONG>(record + list.offset + ntfs::kAttrDataSize);
    if (dataSize > (1u << 24)) return false;  // an attribute list of more than 16 MiB is not believed
    // Only the clusters that hold the value are read: the runs may claim far more (a sparse run
    // of any length, or many runs), and the buffer is sized by what is needed.
    const ULONGLONG needed = (dataSize + v.BytesPerCluster - 1) / v.BytesPerCluster;
    std::vector<BYTE> bytes(static_cast<std::size_t>(needed * v.BytesPerCluster + v.BytesPerSector));
    ULONGLONG have = 0;
    for (const auto& r : runs) {
        if (have == needed) break;
        if (r.lcn == ntfs::kSparseLcn) return false;
        const ULONGLONG take = std::min<ULONGLONG>(r.length, needed - have);
        if (!DasdRead::DasdReadCluster(v.VolumeHandle, static_cast<ULONGLONG>(r.lcn), take,
                                       bytes.data() + have * v.BytesPerCluster, v.BytesPerSector, v.BytesPerCluster)) {
            return false;
        }
        have += take;
    }
    if (have < needed) return false;
    value.assign(bytes.begin(), bytes.begin() + static_cast<long>(dataSize));
    return true;
}

struct ListEntry {
    DWORD type;
    ULONGLONG record;
    std::u16string name;
};

std::vector<ListEntry> ListEntries(const std::vector<BYTE>& value) {
    std::vector<ListEntry> entries;
    for (std::size_t at = 0; at + ntfs::kListEntryMinimum <= value.size();) {
        const DWORD type = LoadLE<DWORD>(value.data() + at + ntfs::kListEntryType);
        const std::size_t length = LoadLE<WORD>(value.data() + at + ntfs::kListEntryLength);
        if (length < ntfs::kListEntryMinimum || length > value.size() - at || type >= 0xFFFFFFFE) break;
        ListEntry e{type, ntfs::RecordNumberOf(LoadLE<ULONGLONG>(value.data() + at + ntfs::kListEntryRecord)), {}};
        const std::size_t nameChars = value[at + ntfs::kListEntryNameChars];
        const std::size_t nameOffset = value[at + ntfs::kListEntryNameOffset];
        if (nameOffset + 2 * nameChars > length) break;
        for (std::size_t i = 0; i < nameChars; ++i) e.name += LoadLE<WCHAR>(value.data() + at + nameOffset + 2 * i);
        entries.push_back(std::move(e));
        at += length;
    }
    return entries;
}

}  // namespace

bool FetchRecordInUse(NtfsVolumeData& v, ULONGLONG& number, BYTE* destination) {
    v.FetchBuffer.resize(kFileRecordAnswerSize);
    ULONGLONG asked = number;
    DWORD returned = 0;
    if (!DeviceIoControl(v.VolumeHandle, FSCTL_GET_NTFS_FILE_RECORD, &asked, sizeof asked, v.FetchBuffer.data(),
                         static_cast<DWORD>(v.FetchBuffer.size()), &returned, nullptr) ||
        returned < kFileRecordAnswerHeader + v.BytesPerFileRecord) {
        return false;
    }
    number = LoadLE<ULONGLONG>(v.FetchBuffer.data());
    std::memcpy(destination, v.FetchBuffer.data() + kFileRecordAnswerHeader, static_cast<std::size_t>(v.BytesPerFileRecord));
    return true;
}

void ClearRecordWindow(NtfsVolumeData& v) { v.WindowStart = v.WindowEnd = 0; }

bool CheckUpdateSequence(BYTE* record, std::size_t size) { return ntfs::ApplyFixup(record, size, true); }

bool ReadRecordNotInUse(NtfsVolumeData& v, ULONGLONG& number, const BYTE*& record) {
    record = nullptr;
    ULONGLONG n = number;
    {
        OrvAlloc::LockedBlock bitmap(v.MftBitmapPointer == nullptr ? v.MftBitmap : 0);
        const BYTE* bits = v.MftBitmapPointer != nullptr ? v.MftBitmapPointer : bitmap.bytes();
        if (bits == nullptr) return false;
        // Whole bytes of records in use are passed at once.
        while (n < v.MftRecordCount && InUse(bits, v.MftBitmapSize, n)) {
            n = (n % 8 == 0 && n / 8 < v.MftBitmapSize && bits[n / 8] == 0xFF) ? n + 8 : n + 1;
        }
    }
    number = n;
    if (n >= v.MftRecordCount) return true;
    const std::size_t recordSize = static_cast<std::size_t>(v.BytesPerFileRecord);
    if (v.RecordWindowPointer == nullptr) return false;
    if (n < v.WindowStart || n >= v.WindowEnd) {
        // The read starts on a cluster, or, for clusters larger than the window, on a multiple of
        // the window, so that the record asked for always lies inside what is read.
        const std::size_t readBytes = std::min(v.WindowReadBytes, kRecordWindowBytes);
        const ULONGLONG alignBytes = std::min<ULONGLONG>(std::max(v.BytesPerCluster, v.BytesPerFileRecord), readBytes);
        const ULONGLONG perRead = std::max<ULONGLONG>(1, alignBytes / v.BytesPerFileRecord);
        const ULONGLONG start = n - n % perRead;
        OrvAlloc::LockedBlock runs(v.MftRuns);
        if (!runs) return false;
        v.WindowGaps.clear();
        const std::size_t read = ReadMftBytes(v, runs.bytes(), start * v.BytesPerFileRecord, v.RecordWindowPointer, readBytes);
        v.WindowStart = start;
        v.WindowEnd = start + read / recordSize;
        if (n >= v.WindowEnd) return false;
    }
    BYTE* at = v.RecordWindowPointer + (n - v.WindowStart) * recordSize;
    if (!v.WindowGaps.empty() && DasdRead::MeetsGap(v.WindowGaps, (n - v.WindowStart) * recordSize, recordSize)) {
        v.UnreadableRecords.insert(n);
        return false;
    }
    if (!CheckUpdateSequence(at, recordSize)) return false;
    record = at;
    return true;
}

std::size_t FindAttribute(DWORD type, const BYTE* record, std::size_t size) {
    const auto a = ntfs::WalkAttributes(record, size, [type](const ntfs::AttributeHeader& h) { return h.type == type; });
    return a ? a->offset : 0;
}

// An attribute list's value, kept in the record or (for a record of many attributes) outside it.
bool ListValue(NtfsVolumeData& v, const BYTE* record, std::size_t size, const ntfs::Attribute& list,
               std::vector<BYTE>& value) {
    if (list.nonResident) return ReadListValue(v, record, size, list, value);
    auto resident = ntfs::ResidentValue(record, size, list);
    if (!resident) return false;
    value = std::move(*resident);
    return true;
}

bool GetLongName(NtfsVolumeData& v, const BYTE* record, std::u16string& name, ULONGLONG& parent) {
    const std::size_t size = static_cast<std::size_t>(v.BytesPerFileRecord);
    bool refused = false;
    const auto list = ntfs::FindAttribute(record, size, ntfs::kAttrAttributeList);
    if (!list) return NameInRecord(record, size, name, parent, refused);
    // A record with many attributes (a folder whose index is scattered) keeps its list outside
    // the record, and its name in another record the list names.
    std::vector<BYTE> value;
    if (!ListValue(v, record, size, *list, value)) return false;
    std::vector<BYTE> holder(size);
    for (const auto& e : ListEntries(value)) {
        if (e.type > ntfs::kAttrFileName) break;  // entries come in type order
        if (e.type != ntfs::kAttrFileName) continue;
        ULONGLONG number = e.record;
        if (!FetchRecordInUse(v, number, holder.data()) || number != e.record) continue;
        if (NameInRecord(holder.data(), size, name, parent, refused)) return true;
        if (refused) return false;
    }
    return false;
}

bool DecodeRuns(NtfsVolumeData& v, const BYTE* record, DWORD type, LPCWSTR name) {
    const std::size_t size = static_cast<std::size_t>(v.BytesPerFileRecord);
    v.RunCount = v.RunClusters = v.AllocatedClusters = 0;
    v.Fragmented = 0;
    std::vector<BYTE> fetched;
    if (record == nullptr) {
        fetched.resize(size);
        ULONGLONG number = v.CurrentRecordNumber;
        if (!FetchRecordInUse(v, number, fetched.data()) || number != v.CurrentRecordNumber) return false;
        record = fetched.data();
    }
    const auto info = ntfs::WalkAttributes(record, size, [](const ntfs::AttributeHeader& h) {
        return h.type == ntfs::kAttrStandardInformation;
    });
    const auto infoValue = info ? ntfs::ResidentBytes(record, size, *info) : std::span<const BYTE>();
    if (infoValue.data() == nullptr || infoValue.size() < ntfs::kInfoMinimum) return false;
    const DWORD attributes = LoadLE<DWORD>(infoValue.data() + ntfs::kInfoFileAttributes);
    v.Compressed = (attributes & ntfs::kFileAttributeCompressed) != 0;
    v.Sparse = (attributes & ntfs::kFileAttributeSparse) != 0;
    v.Directory = (LoadLE<WORD>(record + ntfs::kRecFlags) & ntfs::kRecordDirectory) != 0;

    const std::u16string_view wanted = name != nullptr ? name : u"";
    std::vector<ntfs::Run>& runs = v.RunScratch;
    runs.clear();
    DWORD key = 0;
    const auto list = ntfs::FindAttribute(record, size, ntfs::kAttrAttributeList);
    if (!list) {
        // The attribute asked for, and its place among those of its type (the block key).
        DWORD seen = 0;
        const auto a = ntfs::WalkAttributes(record, size, [&](const ntfs::AttributeHeader& h) {
            if (h.type != type) return false;
            if (ntfs::NameIs(record, h, wanted)) return true;
            ++seen;
            return false;
        });
        if (!a || !a->nonResident) return false;
        const std::size_t runsOffset = LoadLE<WORD>(record + a->offset + ntfs::kAttrRunsOffset);
        if (runsOffset < ntfs::kNonResidentHeaderSize || runsOffset > a->length ||
            !ntfs::DecodeMappingPairs(record + a->offset + runsOffset, a->length - runsOffset, runs)) {
            return false;
        }
        key = seen;
    } else {
        std::vector<BYTE> value;
        if (!ListValue(v, record, size, *list, value)) return false;
        std::vector<BYTE> holder(size);
        bool found = false;
        for (const auto& e : ListEntries(value)) {
            if (e.type != type || std::u16string_view(e.name) != wanted) continue;
            ULONGLONG number = e.record;
            if (!FetchRecordInUse(v, number, holder.data()) || number != e.record) return false;
            const auto a = ntfs::FindAttribute(holder.data(), size, type, wanted);
            if (!a || !a->nonResident || !ntfs::AttributeRuns(holder.data(), size, *a, runs)) return false;
            found = true;
        }
        if (!found) return false;
    }
    if (runs.empty() || !RunsInsideVolume(v, runs)) return false;

    ULONGLONG count = 0;
    if (!AppendRuns(v, runs, count)) return false;
    for (const auto& r : runs) {
        v.RunClusters += r.length;
        if (r.lcn != ntfs::kSparseLcn) v.AllocatedClusters += r.length;
    }
    OrvAlloc::LockedBlock table(v.RunTable);
    if (!table) return false;
    // (the runs went in above; the header follows)
    StoreLE<DWORD>(table.bytes() + kRunBlockKey, key);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockCount, count);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockLastIndex, count - 1);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockAllocatedBytes, v.AllocatedClusters * v.BytesPerCluster);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockCoveredBytes, v.RunClusters * v.BytesPerCluster);
    v.RunCount = (v.Compressed || v.Sparse) ? count : LoadLE<ULONGLONG>(table.bytes() + kRunBlockLastIndex) + 1;
    v.Fragmented = count >= 2 ? 1 : 0;
    return true;
}

bool GetClusterBitmapPart(NtfsVolumeData& v, ULONGLONG lcn, ULONGLONG count, std::vector<BYTE>& bitmap, ULONGLONG& base,
                          ULONGLONG& bits) {
    base = lcn & ~7ULL;
    bits = 0;
    if (lcn >= v.TotalClusters) return true;
    const auto bytes = static_cast<std::size_t>((lcn - base + count + 7) / 8);
    bitmap.assign(kVolumeBitmapHeader + bytes, 0);
    auto start = static_cast<LONGLONG>(lcn);
    DWORD returned = 0;
    if (!DeviceIoControl(v.VolumeHandle, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, bitmap.data(),
                         static_cast<DWORD>(bitmap.size()), &returned, nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {  // more of the volume follows: expected
        return false;
    }
    if (returned < kVolumeBitmapHeader || LoadLE<ULONGLONG>(bitmap.data()) != base) return false;
    bits = std::min<ULONGLONG>(LoadLE<ULONGLONG>(bitmap.data() + 8), (returned - kVolumeBitmapHeader) * 8ULL);
    bitmap.erase(bitmap.begin(), bitmap.begin() + kVolumeBitmapHeader);
    return true;
}

MftReading::MftReading(NtfsVolumeData& v, Reads reads)
    : v_(v), window_(static_cast<BYTE*>(OrvAlloc::Heap().Lock(v.RecordWindow))), bitmap_(v.MftBitmap) {
    if (!ok()) return;
    v.WindowReadBytes = reads == Reads::Window ? kRecordWindowBytes
                                               : static_cast<std::size_t>(std::max(v.BytesPerCluster, v.BytesPerFileRecord));
    v.MftBitmapPointer = bitmap_.bytes();
    v.RecordWindowPointer = OrvAlloc::AlignUp(window_, v.BytesPerSector);
    ClearRecordWindow(v);
}

MftReading::~MftReading() {
    v_.CurrentRecord = nullptr;
    v_.RecordWindowPointer = nullptr;
    v_.MftBitmapPointer = nullptr;
    if (window_ != nullptr) OrvAlloc::Heap().Unlock(v_.RecordWindow);
}

RunView ReadRunTable(const NtfsVolumeData& v) {
    RunView view;
    OrvAlloc::LockedBlock table(v.RunTable);
    if (!table) return view;
    view.count = LoadLE<ULONGLONG>(table.bytes() + kRunBlockCount);
    for (ULONGLONG i = 0; i < view.count && kRunTableHeader + (i + 1) * kRunSize <= v.RunTableSize; ++i) {
        view.runs.emplace_back(LoadLE<LONGLONG>(table.bytes() + kRunTableHeader + i * kRunSize),
                               LoadLE<ULONGLONG>(table.bytes() + kRunTableHeader + i * kRunSize + 8));
    }
    return view;
}

}  // namespace NtfsSubs
