#include "engine/ntfs/NueKestrun.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "engine/common/Controller.h"
#include "engine/common/DasdRead.h"
#include "engine/common/RecoverShell.h"
#include "engine/common/Reports.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/fs/decompress.h"
#include "platform/sources/fileio.h"
#include "platform/host/hostfiles.h"
#include "platform/sources/volumes.h"
#include "platform/win/modules.h"
#include "platform/win/wintime.h"

namespace NueKestrun {
namespace {

constexpr WORD kControlDaclPresent = 0x04;
constexpr WORD kControlSaclPresent = 0x10;

// What the writers need of one file.
struct FileJob {
    NtfsVolumeData& v;
    const BYTE* record;
    NueDel::FileInformation file;
    const NtfsSubs::RunView& runs;
    const std::u16string& name;
    const std::u16string& folder;
};

// The record's security descriptor onto the new file: owner, group, then the lists it holds.
// Set through the open file: its path may lead elsewhere by now.
bool CopySecurity(const NtfsVolumeData& v, HANDLE file, const BYTE* record) {
    const auto size = static_cast<std::size_t>(v.BytesPerFileRecord);
    const auto attribute = ntfs::FirstOfType(record, size, ntfs::kAttrSecurityDescriptor);
    const auto sd = attribute ? ntfs::ResidentBytes(record, size, *attribute) : std::span<const BYTE>();
    // A descriptor carries no length of its own, only offsets: one whose parts lie outside the
    // attribute (a damaged or hostile record) would be read past it.
    if (sd.size() < 4 || SecurityDescriptorLength(sd.data(), static_cast<DWORD>(sd.size())) == 0) return false;
    const WORD control = LoadLE<WORD>(sd.data() + 2);
    if (!platform::SetFileSecurityOfHandle(file, OWNER_SECURITY_INFORMATION, sd.data())) return false;
    if (!platform::SetFileSecurityOfHandle(file, GROUP_SECURITY_INFORMATION, sd.data())) return false;
    if ((control & kControlSaclPresent) != 0 && !platform::SetFileSecurityOfHandle(file, SACL_SECURITY_INFORMATION, sd.data())) {
        return false;
    }
    return (control & kControlDaclPresent) == 0 || platform::SetFileSecurityOfHandle(file, DACL_SECURITY_INFORMATION, sd.data());
}

// Reads `clusters` clusters from `lcn`, each stretch free in `bitmap` (bits from cluster `base`
// on) in one read, each stretch in use now (or outside the bitmap), and each sector that cannot
// be read, as "*".
bool ReadClustersChecked(const NtfsVolumeData& v, const std::vector<BYTE>& bitmap, ULONGLONG base, ULONGLONG bits,
                         ULONGLONG lcn, ULONGLONG clusters, BYTE* buffer, bool& inUse) {
    const auto taken = [&](ULONGLONG c) {
        return c < base || c - base >= bits || (bitmap[(c - base) / 8] >> ((c - base) % 8) & 1) != 0;
    };
    while (clusters > 0) {
        const bool used = taken(lcn);
        ULONGLONG stretch = 1;
        while (stretch < clusters && taken(lcn + stretch) == used) ++stretch;
        const auto bytes = static_cast<std::size_t>(stretch * v.BytesPerCluster);
        if (used) {
            std::memset(buffer, kFill, bytes);
            inUse = true;
        } else {
            // Sectors that cannot be read are written as "*" too, exactly where they lie.
            std::vector<DasdRead::Gap> gaps;
            if (!DasdRead::DasdReadSalvaging(v.VolumeHandle, lcn, stretch, buffer, v.BytesPerSector, v.BytesPerCluster,
                                             v.BytesPerSector, kFill, gaps)) {
                return false;
            }
            inUse = inUse || !gaps.empty();
        }
        buffer += bytes;
        lcn += stretch;
        clusters -= stretch;
    }
    return true;
}

// A written file takes the deleted file's modification time and its security (best effort both).
DWORD Finish(const FileJob& job, RecoverShell::OutputFile& out, DWORD status) {
    if (status != RESULT_WRITTEN && status != RESULT_WRITTEN_FILLED) return status;
    const auto info = ntfs::RecordStandardInformation(job.record, static_cast<std::size_t>(job.v.BytesPerFileRecord));
    if (info) out.KeepTime(FileTimeFromTicks(info->modificationTime));
    CopySecurity(job.v, out.handle(), job.record);
    return status;
}

DWORD WriteResident(FileJob& job, RecoverShell::OutputFile& out) {
    OrvAlloc::LockedBlock transfer(job.v.TransferBuffer);
    if (!transfer) return ENG_STATUS_NO_BUFFER;
    if (out.Create(job.folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    if (job.file.dataSize != 0) {
        const auto size = static_cast<std::size_t>(job.v.BytesPerFileRecord);
        const auto attribute = ntfs::FindHeader(job.record, size, ntfs::kAttrData);
        const auto data = attribute ? ntfs::ResidentBytes(job.record, size, *attribute) : std::span<const BYTE>();
        if (!out.Write(data.data(), data.size())) return ENG_STATUS_DEST_NOT_CREATED;
    }
    return Finish(job, out, RESULT_WRITTEN);
}

// The data in steps of `step` bytes (a whole number of clusters): each step is read into `input`
// and handed to `emit`, which writes it (false: a write failed).
template <typename Emit>
DWORD CopySteps(FileJob& job, RecoverShell::OutputFile& out, std::size_t step, BYTE* input, bool& inUse, bool stopAfterStep,
                Emit&& emit) {
    return out.CopySteps(job.file.dataSize, step, stopAfterStep, [&](ULONGLONG offset, std::size_t length) {
        return ReadFileBytes(job.v, job.runs, offset, length, input, inUse) && emit(offset, length);
    });
}

DWORD WritePlain(FileJob& job, RecoverShell::OutputFile& out) {
    OrvAlloc::LockedBlock transfer(job.v.TransferBuffer);
    if (!transfer) return ENG_STATUS_NO_BUFFER;
    BYTE* buffer = transfer.AlignedBytes(job.v.BytesPerSector);
    if (out.Create(job.folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    bool inUse = false;
    const auto chunk = static_cast<std::size_t>(std::max<ULONGLONG>(kChunk, job.v.BytesPerCluster));
    const DWORD status = CopySteps(job, out, chunk, buffer, inUse, false,
                                   [&](ULONGLONG, std::size_t length) { return out.Write(buffer, length); });
    if (status != ENG_STATUS_COMPLETED) return status;
    return Finish(job, out, inUse ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN);
}

using DecompressEntry = NTSTATUS (*)(WORD, BYTE*, ULONG, const BYTE*, ULONG, ULONG*);

// The native decompression entry, bound on first use and kept.
DecompressEntry Decompressor() {
    static HMODULE module = nullptr;
    static DecompressEntry entry = nullptr;
    if (entry == nullptr) {
        if (module == nullptr) module = LoadLibraryW(u"ntdll.dll");
        if (module != nullptr) entry = reinterpret_cast<DecompressEntry>(GetProcAddress(module, "RtlDecompressBuffer"));
    }
    return entry;
}

// How many clusters of [vcn, vcn + count) the runs leave unallocated.
ULONGLONG SparseClusters(const NtfsSubs::RunView& runs, ULONGLONG vcn, ULONGLONG count) {
    ULONGLONG start = 0, sparse = 0, covered = 0;
    for (const auto& [lcn, clusters] : runs.runs) {
        const ULONGLONG from = std::max(start, vcn), to = std::min(start + clusters, vcn + count);
        if (from < to) {
            covered += to - from;
            if (lcn < 0) sparse += to - from;
        }
        start += clusters;
    }
    return sparse + (count - covered);
}

// Compressed or sparse files, a compression unit at a time. A whole unit of a compressed file is
// stored compressed only when some of its clusters are left unallocated; a unit with all its
// clusters is stored as it stands and one with none reads zeros. The last unit of a file is
// shorter: when its clusters cannot hold the bytes left as they are, it is compressed; when they
// can, it holds either plain bytes (data that did not compress, or a few bytes that compression
// would only grow) or LZNT1 data in as many clusters, and only LZNT1 data that gives back
// exactly the bytes left is taken for compressed.
DWORD WriteUnits(FileJob& job, RecoverShell::OutputFile& out) {
    NtfsVolumeData& v = job.v;
    const auto unit = static_cast<std::size_t>(kClustersPerUnit * v.BytesPerCluster);
    OrvAlloc::LockedBlock transfer(v.TransferBuffer);
    // Up to 32 MiB each with the largest clusters: memory that cannot be had is status 80, never
    // an exception that would end the worker thread and the program with it.
    const std::unique_ptr<BYTE[]> ownInput(unit <= kChunk ? nullptr : new (std::nothrow) BYTE[unit + v.BytesPerSector]);
    const std::unique_ptr<BYTE[]> outputBytes(new (std::nothrow) BYTE[unit]);
    if (outputBytes == nullptr) return ENG_STATUS_NO_BUFFER;
    const std::span<BYTE> output(outputBytes.get(), unit);
    BYTE* input = nullptr;
    if (unit <= kChunk) {
        if (!transfer) return ENG_STATUS_NO_BUFFER;
        input = transfer.AlignedBytes(v.BytesPerSector);
    } else {
        if (ownInput == nullptr) return ENG_STATUS_NO_BUFFER;
        input = OrvAlloc::AlignUp(ownInput.get(), v.BytesPerSector);
    }
    if (out.Create(job.folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    ULONGLONG decompressed = 0, failed = 0;
    bool inUse = false;
    const DWORD status = CopySteps(job, out, unit, input, inUse, true, [&](ULONGLONG offset, std::size_t length) {
        const ULONGLONG allocated = kClustersPerUnit - SparseClusters(job.runs, offset / v.BytesPerCluster, kClustersPerUnit);
        const ULONGLONG needed = (length + v.BytesPerCluster - 1) / v.BytesPerCluster;
        if (!job.file.compressed || allocated == 0 || allocated == kClustersPerUnit) return out.Write(input, length);
        const bool compressed = allocated < needed;  // else a short last unit that may be either
        const DecompressEntry decompress = Decompressor();
        ULONG produced = 0;
        const auto stored = static_cast<ULONG>(std::min(allocated, needed) * v.BytesPerCluster);
        const bool ok = decompress != nullptr &&
                        decompress(COMPRESSION_FORMAT_LZNT1, output.data(), static_cast<ULONG>(output.size()), input, stored,
                                   &produced) == 0;
        if (!compressed) {
            if (!ok || produced != length) return out.Write(input, length);
            ++decompressed;
            return out.Write(output.data(), length);
        }
        ++(ok ? decompressed : failed);
        // Past what the unit held, and for a unit that cannot be decompressed, zeros.
        std::fill(output.begin() + (ok ? std::min<std::size_t>(produced, length) : 0), output.end(), BYTE{0});
        return out.Write(output.data(), length);
    });
    if (status == ENG_STATUS_COMPLETED && failed > 0 && decompressed == 0) return ENG_STATUS_FAILED;
    if (status != ENG_STATUS_COMPLETED) return status;
    return Finish(job, out, failed > 0 || inUse ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN);
}

// "\\?\X:\out" is measured at "X:\out".
// A file of an image cut short whose every cluster lies past the image's end: nothing of it
// exists to be written.
bool NoDataPresent(const NtfsVolumeData& v, const NtfsSubs::RunView& runs) {
    const ULONGLONG present = platform::PresentBytes(v.DevicePath);
    bool clusters = false;
    for (const auto& [lcn, length] : runs.runs) {
        if (lcn < 0 || length == 0) continue;
        clusters = true;
        if (static_cast<ULONGLONG>(lcn) < present / v.BytesPerCluster) return false;
    }
    return clusters;
}

// What is learned of one file before its output file is made: read ahead of the file's turn
// while the files before it are written, or at its turn.
struct Prepared {
    ULONGLONG number = 0;
    DWORD status = 0;     // a status decided before the room check (0: none)
    DWORD afterRoom = 0;  // one decided after the room check, before the output file (0: none)
    bool checkAtTurn = false;  // the record's bit of the MFT bitmap is to be read again at its turn
    bool bitTaken = false;     // the bitmap held in memory had the bit set when the record was read
    bool dataAtTurn = false;   // the data is read at the file's turn (the volume is needed then)
    std::u16string fullName;
    std::vector<BYTE> record;
    NueDel::FileInformation file;
    NtfsSubs::RunView runs;
    std::u16string name, folder;
    // Plain data read ahead: the first `chunksRead` steps of the copy (all of them unless a read
    // failed), from `bytes`.
    std::vector<BYTE> data;
    BYTE* bytes = nullptr;
    std::size_t chunksRead = 0;
    bool inUse = false;
};

// Plain data up to this size is read ahead of its file's turn; larger, compressed and sparse
// data is read at the turn, step by step, as it is written.
constexpr ULONGLONG kReadAheadBytes = 128 * 1024;

std::size_t PlainStep(const NtfsVolumeData& v) { return static_cast<std::size_t>(std::max<ULONGLONG>(kChunk, v.BytesPerCluster)); }

// The record read again and checked, its names built, and (with `readAhead`) its plain data read
// when small. The MFT bitmap is loaded whole for the first file of a request; for each later one
// only the part holding the file's own bit is read again (with `refresh`), which is all that
// decides whether the record was taken since.
void Prepare(NtfsVolumeData& v, ULONGLONG number, bool& bitmapLoaded, bool refresh, bool readAhead, Prepared& p) {
    // `p` may have served another file: its buffers are kept, everything else starts again.
    p.number = number;
    p.status = p.afterRoom = 0;
    p.bitTaken = p.dataAtTurn = p.inUse = false;
    p.fullName.clear();
    p.name.clear();
    p.folder.clear();
    p.file = {};
    p.runs = {};
    p.bytes = nullptr;
    p.chunksRead = 0;
    p.checkAtTurn = bitmapLoaded && !refresh;
    if (!(bitmapLoaded ? !refresh || NueRtns::RefreshMftBitmapFor(v, number) : NueRtns::LoadMftBitmap(v))) {
        p.status = ENG_STATUS_NO_VOLUME;
        return;
    }
    bitmapLoaded = true;
    NtfsSubs::MftReading reading(v, NtfsSubs::MftReading::Reads::OneRecord);
    if (!reading.ok()) {
        p.status = ENG_STATUS_NO_BUFFER;
        return;
    }
    ULONGLONG got = number;
    const BYTE* found = nullptr;
    const bool read = NtfsSubs::ReadRecordNotInUse(v, got, found);
    p.bitTaken = got != number;  // the record looked for was passed over as in use
    if (!read || found == nullptr) {
        p.status = NTFS_STEP_NOT_DELETED_FILE;
        return;
    }
    if (got != number) {
        p.status = NTFS_STEP_IN_USE_AGAIN;
        return;
    }
    p.record.assign(found, found + v.BytesPerFileRecord);  // the window moves on while names are built
    const NueDel::RecordCheck check = NueDel::CheckRecord(v, p.record.data());
    if (check.reason != 0) {
        p.status = NTFS_STEP_NOT_DELETED_FILE;
        return;
    }
    p.file = check.file;
    p.runs = NtfsSubs::ReadRunTable(v);
    ULONGLONG parent = 0;
    if (!NtfsSubs::GetLongName(v, p.record.data(), p.name, parent)) {
        p.status = ENG_STATUS_FAILED;
        return;
    }
    const NueDel::NameBuilt built = NueDel::BuildFullNameFor(v, p.folder, p.name, parent);
    if (built == NueDel::NameBuilt::No) {
        p.status = ENG_STATUS_FAILED;
        return;
    }
    // The result's record carries names up to their first NUL: a name's own NUL shows as U+FFFD.
    p.fullName = v.FullName;
    std::replace(p.fullName.begin(), p.fullName.end(), u'\0', u'\uFFFD');
    if (built == NueDel::NameBuilt::FolderUnknown) p.folder = u"Unknown\\";
    const DWORD kind = p.file.kind;
    if (kind != NueDel::KIND_NO_DATA && kind != NueDel::KIND_NON_RESIDENT) {
        p.afterRoom = NTFS_STEP_NOT_DELETED_FILE;
        return;
    }
    if (kind == NueDel::KIND_NO_DATA) return;
    if (NoDataPresent(v, p.runs)) {
        p.afterRoom = ENG_STATUS_FAILED;
        return;
    }
    p.dataAtTurn = !readAhead || p.file.compressed || p.file.sparse || p.file.dataSize > kReadAheadBytes;
    if (p.dataAtTurn) return;
    // The steps the copy takes, each read as it would be at the turn, until one fails.
    const std::size_t step = PlainStep(v);
    const auto size = static_cast<std::size_t>(p.file.dataSize);
    const auto cluster = static_cast<std::size_t>(v.BytesPerCluster);
    p.data.resize((size + cluster - 1) / cluster * cluster + static_cast<std::size_t>(v.BytesPerSector));
    p.bytes = OrvAlloc::AlignUp(p.data.data(), v.BytesPerSector);
    for (std::size_t offset = 0; offset < size; offset += step) {
        if (!ReadFileBytes(v, p.runs, offset, std::min(step, size - offset), p.bytes + offset, p.inUse)) break;
        ++p.chunksRead;
    }
}

// Plain data read ahead, written as WritePlain writes it: the same steps, progress and failure.
DWORD WriteReadAhead(FileJob& job, RecoverShell::OutputFile& out, const Prepared& p) {
    OrvAlloc::LockedBlock transfer(job.v.TransferBuffer);
    if (!transfer) return ENG_STATUS_NO_BUFFER;
    if (out.Create(job.folder) != ENG_STATUS_COMPLETED) return ENG_STATUS_DEST_NOT_CREATED;
    const std::size_t step = PlainStep(job.v);
    const DWORD status = out.CopySteps(job.file.dataSize, step, false, [&](ULONGLONG offset, std::size_t length) {
        return offset / step < p.chunksRead && out.Write(p.bytes + offset, length);
    });
    if (status != ENG_STATUS_COMPLETED) return status;
    return Finish(job, out, p.inUse ? RESULT_WRITTEN_FILLED : RESULT_WRITTEN);
}

// The prepared file written into `target`; the volume is read only for data left to the turn.
DWORD WritePrepared(NtfsVolumeData& v, Prepared& p, RecoverShell::Target& target, std::u16string& fullName) {
    fullName = p.fullName;
    if (p.status != 0) return p.status;
    if (const auto info = target.skipExisting()
                              ? ntfs::RecordStandardInformation(p.record.data(), static_cast<std::size_t>(v.BytesPerFileRecord))
                              : std::nullopt;
        info && target.AlreadyThere(p.folder, p.name, p.file.dataSize, FileTimeFromTicks(info->modificationTime))) {
        return RESULT_SKIPPED;
    }
    if (!target.HasRoomFor(p.file.dataSize)) return RESULT_DEST_FULL;
    if (p.afterRoom != 0) return p.afterRoom;
    FileJob job{v, p.record.data(), p.file, p.runs, p.name, p.folder};
    RecoverShell::OutputFile out(target, job.name);
    return job.file.kind == NueDel::KIND_NO_DATA                 ? WriteResident(job, out)
           : !p.dataAtTurn                                        ? WriteReadAhead(job, out, p)
           : (!job.file.compressed && !job.file.sparse) ? WritePlain(job, out)
                                                          : WriteUnits(job, out);
}

// Reads the bit of a record in the MFT bitmap as the device holds it at this moment, through a
// handle only it uses (the reader's reads of the volume go on beside it rather than wait for it),
// into a buffer of its own (the volume record is only read): the sector holding the bit, with the
// one before it unless the last read ended there. No read starts where the last one ended, so the
// platform never takes these reads for a sequential scan and answers them from a window it read
// ahead earlier: every answer is the device's own.
class BitAtTurn {
public:
    explicit BitAtTurn(const NtfsVolumeData& v)
        : v_(v),
          device_(CreateFileW(v.DevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~BitAtTurn() {
        if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    }
    BitAtTurn(const BitAtTurn&) = delete;
    BitAtTurn& operator=(const BitAtTurn&) = delete;

    // True when the bit reads free; false when it is set or cannot be read (the file's turn then
    // reads the bitmap the whole way, as RefreshMftBitmapFor does).
    bool Free(ULONGLONG number) {
        const ULONGLONG sector = v_.BytesPerSector, cluster = v_.BytesPerCluster;
        if (device_ == INVALID_HANDLE_VALUE || sector == 0 || cluster == 0 || cluster % sector != 0) return false;
        const ULONGLONG byte = number / 8, vcn = byte / cluster;
        ULONGLONG start = 0;
        for (const auto& [lcn, length] : v_.MftBitmapRuns) {
            if (vcn >= start + length) {
                start += length;
                continue;
            }
            // What RefreshMftBitmapFor would refuse is left to it.
            if (lcn < 0 || (vcn + 1) * cluster > v_.MftBitmapSize) return false;
            const ULONGLONG at = (static_cast<ULONGLONG>(lcn) + (vcn - start)) * cluster + byte % cluster;
            const ULONGLONG holding = at - at % sector;
            const ULONGLONG from = holding >= sector && holding - sector != lastEnd_ ? holding - sector : holding;
            const auto count = static_cast<DWORD>(holding + sector - from);
            buffer_.resize(static_cast<std::size_t>(2 * sector + sector));
            BYTE* bytes = OrvAlloc::AlignUp(buffer_.data(), sector);
            OVERLAPPED position{};
            position.Offset = static_cast<DWORD>(from);
            position.OffsetHigh = static_cast<DWORD>(from >> 32);
            DWORD read = 0;
            if (!ReadFile(device_, bytes, count, &read, &position) || read != count) return false;
            lastEnd_ = from + count;
            return (bytes[at - from] >> (number % 8) & 1) == 0;
        }
        return false;
    }

private:
    const NtfsVolumeData& v_;
    HANDLE device_;
    ULONGLONG lastEnd_ = ~0ULL;
    std::vector<BYTE> buffer_;
};

// The chosen records of one request, each recovered by its number. On a thread of their own,
// the files ahead are read (record, names, small plain data) while the one in hand is written;
// the volume record is that thread's alone until a file's turn needs the volume itself (data
// read at the turn, a record whose bit changed since it was read ahead): that thread then
// pauses between files. Whether a record was taken since is decided by its bit at its turn.
class NtfsFiles final : public RecoverShell::FileSteps {
public:
    NtfsFiles(NtfsVolumeData& v, const std::vector<NtfsRecoverEntry>& entries)
        : FileSteps("NueKestrun::KestrunFileShell"), v_(v), entries_(entries) {}
    NtfsFiles(const NtfsFiles&) = delete;
    NtfsFiles& operator=(const NtfsFiles&) = delete;
    ~NtfsFiles() override {
        if (reader_ == nullptr) return;
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        readerWake_.notify_one();
        WaitForSingleObject(reader_, INFINITE);
        CloseHandle(reader_);
    }
    std::size_t Count() const override { return entries_.size(); }
    DWORD Number(std::size_t index) const override { return entries_[index].FileRecordNumber; }
    LPCWSTR StartedText(std::size_t) const override { return u""; }
    DWORD Recover(std::size_t index, RecoverShell::Target& target) override {
        fullName_.clear();
        if (index == 0 && reader_ == nullptr && entries_.size() > 1) Start();
        if (reader_ == nullptr) return RecoverAtTurn(index, target);
        if (index != taken_) {  // not the file the reader has ready: this one the whole way now
            const Paused paused(*this);
            return RecoverAtTurn(index, target);
        }
        Prepared& p = Take();
        // Read again at its turn when its bit was taken when read ahead, or is taken now.
        const bool again = p.checkAtTurn && (p.bitTaken || !bits_->Free(p.number));
        if (again || HoldsReader(p)) {
            // The volume is needed now: the reader stays between files until this one is done.
            const Paused paused(*this);
            return again ? RecoverAtTurn(index, target) : WritePrepared(v_, p, target, fullName_);
        }
        return WritePrepared(v_, p, target, fullName_);
    }
    LPCWSTR OldName(std::size_t) const override { return fullName_.c_str(); }

private:
    // Files read ahead at most; the reader, once they are all read, sleeps until only a quarter
    // are left, and the writer, once it has taken them all, until a batch is ready: neither
    // thread wakes the other for every file.
    static constexpr std::size_t kAhead = 64;
    static constexpr std::size_t kBatch = 8;

    static bool HoldsReader(const Prepared& p) { return p.dataAtTurn && p.status == 0 && p.afterRoom == 0; }

    // The whole file at its turn, its bit read again: how every file goes without the reader.
    DWORD RecoverAtTurn(std::size_t index, RecoverShell::Target& target) {
        Prepared p;
        Prepare(v_, entries_[index].FileRecordNumber, bitmapLoaded_, true, false, p);
        return WritePrepared(v_, p, target, fullName_);
    }

    void Start() {
        bits_ = std::make_unique<BitAtTurn>(v_);
        reader_ = CreateThread(nullptr, 0, ReadAhead, this, 0, nullptr);  // none: every file at its turn
    }

    static DWORD ReadAhead(LPVOID self) {
        static_cast<NtfsFiles*>(self)->ReadAll();
        return 0;
    }

    void ReadAll() {
        Prepared next;
        std::unique_lock lock(mutex_);
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            const std::size_t room = ready_.size() >= kAhead ? kAhead / 4 : kAhead - 1;
            readerWake_.wait(lock, [&] { return stop_ || (!pause_ && !holding_ && ready_.size() <= room); });
            if (stop_) break;
            reading_ = true;
            lock.unlock();
            Prepare(v_, entries_[index].FileRecordNumber, bitmapLoaded_, false, true, next);
            lock.lock();
            reading_ = false;
            // A file whose data is read at its turn holds the reader until it is written.
            holding_ = HoldsReader(next);
            ready_.push_back(std::move(next));
            // The next file reuses the buffers of one already written, when there is one.
            next = Prepared();
            if (!spare_.empty()) {
                next = std::move(spare_.back());
                spare_.pop_back();
            }
            if (writerWaits_ && (ready_.size() >= kBatch || holding_ || pause_)) writerWake_.notify_one();
        }
        reading_ = false;
        done_ = true;
        if (writerWaits_) writerWake_.notify_one();
    }

    // The next file read ahead, kept in `inHand_` until the next Take, which gives its buffers
    // back to the reader.
    Prepared& Take() {
        std::unique_lock lock(mutex_);
        if (taken_ > 0 && spare_.size() < kBatch * 2) spare_.push_back(std::move(inHand_));
        WaitForWriter(lock, [&] { return !ready_.empty() && (ready_.size() >= kBatch || holding_ || done_); });
        inHand_ = std::move(ready_.front());
        ready_.pop_front();
        ++taken_;
        if (ready_.size() <= kAhead / 4) readerWake_.notify_one();
        return inHand_;
    }

    template <typename Ready>
    void WaitForWriter(std::unique_lock<std::mutex>& lock, Ready&& ready) {
        writerWaits_ = true;
        writerWake_.wait(lock, ready);
        writerWaits_ = false;
    }

    // Keeps the reader between files for a scope; a held reader goes on after it.
    class Paused {
    public:
        explicit Paused(NtfsFiles& files) : files_(files) {
            std::unique_lock lock(files_.mutex_);
            files_.pause_ = true;
            files_.WaitForWriter(lock, [&] { return !files_.reading_; });
        }
        ~Paused() {
            {
                const std::lock_guard lock(files_.mutex_);
                files_.pause_ = false;
                files_.holding_ = false;
            }
            files_.readerWake_.notify_one();
        }
        Paused(const Paused&) = delete;
        Paused& operator=(const Paused&) = delete;

    private:
        NtfsFiles& files_;
    };

    NtfsVolumeData& v_;
    const std::vector<NtfsRecoverEntry>& entries_;
    std::u16string fullName_;
    bool bitmapLoaded_ = false;
    std::unique_ptr<BitAtTurn> bits_;
    HANDLE reader_ = nullptr;
    std::size_t taken_ = 0;  // files taken from the reader
    std::mutex mutex_;
    std::condition_variable readerWake_, writerWake_;
    std::deque<Prepared> ready_;
    std::vector<Prepared> spare_;
    Prepared inHand_;
    bool stop_ = false, pause_ = false, holding_ = false, reading_ = false;
    bool writerWaits_ = false;  // the reader wakes the writer only when it waits
    bool done_ = false;         // the reader has read every file (or stopped)
};

}  // namespace

bool ReadFileBytes(NtfsVolumeData& v, const NtfsSubs::RunView& runs, ULONGLONG offset, std::size_t count, BYTE* buffer,
                   bool& inUse) {
    if (v.BytesPerCluster == 0) return false;
    ULONGLONG vcn = offset / v.BytesPerCluster;
    ULONGLONG wanted = (count + v.BytesPerCluster - 1) / v.BytesPerCluster;
    ULONGLONG start = 0;
    std::vector<BYTE> bitmap;
    for (const auto& [lcn, clusters] : runs.runs) {
        if (wanted == 0) break;
        if (vcn >= start + clusters) {
            start += clusters;
            continue;
        }
        const ULONGLONG take = std::min(start + clusters - vcn, wanted);
        const auto bytes = static_cast<std::size_t>(take * v.BytesPerCluster);
        if (lcn < 0) {
            std::memset(buffer, 0, bytes);  // a hole reads zeros
        } else {
            // The allocation of just these clusters, as it is at this moment.
            const ULONGLONG first = static_cast<ULONGLONG>(lcn) + (vcn - start);
            ULONGLONG base = 0, bits = 0;
            if (!NtfsSubs::GetClusterBitmapPart(v, first, take, bitmap, base, bits) ||
                !ReadClustersChecked(v, bitmap, base, bits, first, take, buffer, inUse)) {
                return false;
            }
        }
        buffer += bytes;
        vcn += take;
        wanted -= take;
        start += clusters;
    }
    if (wanted > 0) {  // the runs end before the data: nothing to read it from
        std::memset(buffer, kFill, static_cast<std::size_t>(wanted * v.BytesPerCluster));
        inUse = true;
    }
    return true;
}

BOOL KestrunFileShell(RequestBuffer* request) {
    NtfsVolumeData& v = NueRtns::VolumeData();
    if (!NueRtns::LookUpCurrentUser(v)) return FALSE;
    return RecoverShell::Serve<NtfsRecoverRequest>(Controller::StateOf(Controller::Engine::Ntfs), request,
                                                   ParseNtfsRecoverPayload, [&](const NtfsRecoverRequest& parsed) {
                                                       NueDel::ClearParentCache(v);
                                                       return NtfsFiles(v, parsed.Entries);
                                                   });
}

}  // namespace NueKestrun
