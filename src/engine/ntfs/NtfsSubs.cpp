#include "engine/ntfs/NtfsSubs.h"

#include <algorithm>
#include <bit>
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

// A $FILE_NAME value that names the file in a usable name space: POSIX, Win32, or both. The
// name is taken as the volume holds it: NTFS refuses only "/" in a name, and a "\", a NUL or a
// "C:\Windows" is still a file the user may want back. The callers never take its "\" for a
// separator (the record's posted path says where the name starts; a folder's own "\" is written
// otherwise in a path) and the host name is made safe where the file is written.
bool UsableName(std::span<const BYTE> value, std::u16string& name, ULONGLONG& parent) {
    const auto fileName = ntfs::ReadFileName(value);
    if (!fileName) return false;
    if (fileName->nameSpace != 0 && (fileName->nameSpace & ntfs::kNameSpaceWin32) == 0) return false;  // DOS-only names are passed over
    const std::size_t kept = std::min<std::size_t>(fileName->Chars(), kMaxNameChars);
    name.resize(kept);
    for (std::size_t i = 0; i < kept; ++i) name[i] = fileName->Char(i);
    parent = fileName->Parent();
    return true;
}

// The first usable name among a record's own $FILE_NAME attributes.
bool NameInRecord(const BYTE* record, std::size_t size, std::u16string& name, ULONGLONG& parent) {
    bool found = false;
    ntfs::WalkAttributes(record, size, [&](const ntfs::AttributeHeader& a) {
        if (a.type != ntfs::kAttrFileName) return false;
        found = UsableName(ntfs::ResidentBytes(record, size, a), name, parent);
        return found;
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
bool ReadListValue(NtfsVolumeData& v, const BYTE* record, std::size_t size, const ntfs::AttributeHeader& list,
                   std::vector<BYTE>& value) {
    std::vector<ntfs::Run> runs;
    if (!ntfs::AttributeRuns(record, size, list, runs) || !RunsInsideVolume(v, runs)) return false;
    const ULONGLONG dataSize = ntfs::ReadNonResident(record, size, list)->dataSize;  // checked by AttributeRuns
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
    const auto a = ntfs::FirstOfType(record, size, type);
    return a ? a->offset : 0;
}

// An attribute list's value, kept in the record or (for a record of many attributes) outside it.
bool ListValue(NtfsVolumeData& v, const BYTE* record, std::size_t size, const ntfs::AttributeHeader& list,
               std::vector<BYTE>& value) {
    if (list.nonResident) return ReadListValue(v, record, size, list, value);
    const auto resident = ntfs::ResidentBytes(record, size, list);
    if (resident.data() == nullptr) return false;
    value.assign(resident.begin(), resident.end());
    return true;
}

// The entries a search believes: the walk ends at an entry that does not fit and at a type
// that can only be an end marker.
template <typename Visit>
void WalkListEntries(const std::vector<BYTE>& value, Visit&& visit) {
    ntfs::WalkAttributeList(value, [&](const ntfs::ListEntry& e) { return e.type >= 0xFFFFFFFE || visit(e); });
}

bool GetLongName(NtfsVolumeData& v, const BYTE* record, std::u16string& name, ULONGLONG& parent) {
    const std::size_t size = static_cast<std::size_t>(v.BytesPerFileRecord);
    const auto list = ntfs::FindHeader(record, size, ntfs::kAttrAttributeList);
    if (!list) return NameInRecord(record, size, name, parent);
    // A record with many attributes (a folder whose index is scattered) keeps its list outside
    // the record, and its name in another record the list names.
    std::vector<BYTE> value;
    if (!ListValue(v, record, size, *list, value)) return false;
    std::vector<BYTE> holder(size);
    bool found = false;
    WalkListEntries(value, [&](const ntfs::ListEntry& e) {
        if (e.type > ntfs::kAttrFileName) return true;  // entries come in type order
        if (e.type != ntfs::kAttrFileName) return false;
        ULONGLONG number = e.Record();
        if (!FetchRecordInUse(v, number, holder.data()) || number != e.Record()) return false;
        found = NameInRecord(holder.data(), size, name, parent);
        return found;
    });
    return found;
}

std::optional<RunSummary> DecodeRuns(NtfsVolumeData& v, const BYTE* record, DWORD type, LPCWSTR name) {
    const std::size_t size = static_cast<std::size_t>(v.BytesPerFileRecord);
    // A record without its standard information is no file's record.
    if (!ntfs::RecordStandardInformation(record, size)) return std::nullopt;

    const std::u16string_view wanted = name != nullptr ? name : u"";
    std::vector<ntfs::Run>& runs = v.RunScratch;
    runs.clear();
    RunSummary summary;
    const auto list = ntfs::FindHeader(record, size, ntfs::kAttrAttributeList);
    if (!list) {
        // The attribute asked for, and its place among those of its type (the block key).
        DWORD seen = 0;
        const auto a = ntfs::WalkAttributes(record, size, [&](const ntfs::AttributeHeader& h) {
            if (h.type != type) return false;
            if (ntfs::NameIs(record, h, wanted)) return true;
            ++seen;
            return false;
        });
        if (!a || !ntfs::AttributeRuns(record, size, *a, runs)) return std::nullopt;
        summary.key = seen;
    } else {
        std::vector<BYTE> value;
        if (!ListValue(v, record, size, *list, value)) return std::nullopt;
        std::vector<BYTE> holder(size);
        bool found = false, failed = false;
        WalkListEntries(value, [&](const ntfs::ListEntry& e) {
            if (e.type != type || !e.NameIs(wanted)) return false;
            ULONGLONG number = e.Record();
            const auto a = FetchRecordInUse(v, number, holder.data()) && number == e.Record()
                               ? ntfs::FindHeader(holder.data(), size, type, wanted)
                               : std::nullopt;
            failed = !a || !ntfs::AttributeRuns(holder.data(), size, *a, runs);
            found = true;
            return failed;
        });
        if (!found || failed) return std::nullopt;
    }
    if (runs.empty() || !RunsInsideVolume(v, runs)) return std::nullopt;

    ULONGLONG count = 0, allocated = 0;
    if (!AppendRuns(v, runs, count)) return std::nullopt;
    for (const auto& r : runs) {
        summary.clusters += r.length;
        if (r.lcn != ntfs::kSparseLcn) allocated += r.length;
    }
    OrvAlloc::LockedBlock table(v.RunTable);
    if (!table) return std::nullopt;
    // (the runs went in above; the header follows)
    StoreLE<DWORD>(table.bytes() + kRunBlockKey, summary.key);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockCount, count);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockLastIndex, count - 1);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockAllocatedBytes, allocated * v.BytesPerCluster);
    StoreLE<ULONGLONG>(table.bytes() + kRunBlockCoveredBytes, summary.clusters * v.BytesPerCluster);
    summary.count = count;
    return summary;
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
    v_.RecordWindowPointer = nullptr;
    v_.MftBitmapPointer = nullptr;
    if (window_ != nullptr) OrvAlloc::Heap().Unlock(v_.RecordWindow);
}

namespace {
constexpr ULONGLONG kBitmapPartBits = 8ULL << 20;  // a mebibyte of bitmap

// The free clusters in [lcn, lcn + count), or nothing when the bitmap there cannot be read.
std::optional<ULONGLONG> FreeClustersIn(NtfsVolumeData& v, ULONGLONG lcn, ULONGLONG count) {
    ULONGLONG free = 0;
    for (ULONGLONG at = lcn, end = lcn + count; at < end;) {
        if (at >= v.TotalClusters) return std::nullopt;  // a run past the volume's end
        const ULONGLONG part = at / kBitmapPartBits;
        auto found = v.BitmapParts.find(part);
        if (found == v.BitmapParts.end()) {
            std::vector<BYTE> bits;
            ULONGLONG base = 0, known = 0;
            const ULONGLONG first = part * kBitmapPartBits;
            if (!GetClusterBitmapPart(v, first, std::min(kBitmapPartBits, v.TotalClusters - first), bits, base, known) ||
                base != first || known == 0) {
                return std::nullopt;
            }
            bits.resize(static_cast<std::size_t>((known + 7) / 8));
            found = v.BitmapParts.emplace(part, std::move(bits)).first;
        }
        const std::vector<BYTE>& bits = found->second;
        const ULONGLONG partEnd = std::min<ULONGLONG>(end, part * kBitmapPartBits + bits.size() * 8ULL);
        if (partEnd <= at) return std::nullopt;
        for (; at < partEnd; ++at) {
            const ULONGLONG bit = at - part * kBitmapPartBits;
            const BYTE byte = bits[static_cast<std::size_t>(bit / 8)];
            if (bit % 8 == 0 && at + 8 <= partEnd) {  // a whole byte at once
                free += 8 - static_cast<ULONGLONG>(std::popcount(byte));
                at += 7;
                continue;
            }
            free += (byte >> (bit % 8) & 1) == 0 ? 1 : 0;
        }
    }
    return free;
}
}  // namespace

FoundState DataStateOfRuns(NtfsVolumeData& v) {
    ULONGLONG wanted = 0, free = 0;
    // Read in place: a search asks this for every file it lists.
    OrvAlloc::LockedBlock table(v.RunTable);
    if (!table) return {};
    const ULONGLONG count = LoadLE<ULONGLONG>(table.bytes() + kRunBlockCount);
    for (ULONGLONG i = 0; i < count && kRunTableHeader + (i + 1) * kRunSize <= v.RunTableSize; ++i) {
        const auto lcn = LoadLE<LONGLONG>(table.bytes() + kRunTableHeader + i * kRunSize);
        const auto clusters = LoadLE<ULONGLONG>(table.bytes() + kRunTableHeader + i * kRunSize + 8);
        if (lcn == ntfs::kSparseLcn) continue;  // a hole holds nothing to lose
        if (lcn < 0) return {};
        const auto left = FreeClustersIn(v, static_cast<ULONGLONG>(lcn), clusters);
        if (!left) return {};
        wanted += clusters;
        free += *left;
    }
    return FoundStateOf(wanted, free);
}

void ForgetClusterBitmap(NtfsVolumeData& v) { v.BitmapParts.clear(); }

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
