#include "engine/ntfs/NueKestrun.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <memory>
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
    NtfsSubs::RunView runs;
    std::u16string name, folder;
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

DWORD RecoverOneFile(NtfsVolumeData& v, ULONGLONG number, RecoverShell::Target& target, std::u16string& fullName,
                     bool& bitmapLoaded) {
    // The MFT bitmap is loaded whole for the first file of a request; for each later one only
    // the part holding the file's own bit is read again, which is all that decides whether the
    // record was taken since.
    if (!(bitmapLoaded ? NueRtns::RefreshMftBitmapFor(v, number) : NueRtns::LoadMftBitmap(v))) return ENG_STATUS_NO_VOLUME;
    bitmapLoaded = true;
    NtfsSubs::MftReading reading(v, NtfsSubs::MftReading::Reads::OneRecord);
    if (!reading.ok()) return ENG_STATUS_NO_BUFFER;
    ULONGLONG got = number;
    const BYTE* found = nullptr;
    if (!NtfsSubs::ReadRecordNotInUse(v, got, found) || found == nullptr) return NTFS_STEP_NOT_DELETED_FILE;
    if (got != number) return NTFS_STEP_IN_USE_AGAIN;
    std::vector<BYTE> record(found, found + v.BytesPerFileRecord);  // the window moves on while names are built
    const NueDel::RecordCheck check = NueDel::CheckRecord(v, record.data());
    if (check.reason != 0) return NTFS_STEP_NOT_DELETED_FILE;
    FileJob job{v, record.data(), check.file, NtfsSubs::ReadRunTable(v), {}, {}};
    ULONGLONG parent = 0;
    if (!NtfsSubs::GetLongName(v, record.data(), job.name, parent)) return ENG_STATUS_FAILED;
    const NueDel::NameBuilt built = NueDel::BuildFullNameFor(v, job.folder, job.name, parent);
    if (built == NueDel::NameBuilt::No) return ENG_STATUS_FAILED;
    // The result's record carries names up to their first NUL: a name's own NUL shows as U+FFFD.
    fullName = v.FullName;
    std::replace(fullName.begin(), fullName.end(), u'\0', u'\uFFFD');
    if (built == NueDel::NameBuilt::FolderUnknown) job.folder = u"Unknown\\";
    if (const auto info = target.skipExisting() ? ntfs::RecordStandardInformation(job.record, static_cast<std::size_t>(v.BytesPerFileRecord))
                                                : std::nullopt;
        info && target.AlreadyThere(job.folder, job.name, job.file.dataSize, FileTimeFromTicks(info->modificationTime))) {
        return RESULT_SKIPPED;
    }
    if (!target.HasRoomFor(job.file.dataSize)) return RESULT_DEST_FULL;
    const DWORD kind = job.file.kind;
    if (kind != NueDel::KIND_NO_DATA && kind != NueDel::KIND_NON_RESIDENT) return NTFS_STEP_NOT_DELETED_FILE;
    if (kind == NueDel::KIND_NON_RESIDENT && NoDataPresent(v, job.runs)) return ENG_STATUS_FAILED;
    RecoverShell::OutputFile out(target, job.name);
    return kind == NueDel::KIND_NO_DATA                   ? WriteResident(job, out)
           : (!job.file.compressed && !job.file.sparse) ? WritePlain(job, out)
                                                          : WriteUnits(job, out);
}

// The chosen records of one request, each recovered by its number.
class NtfsFiles final : public RecoverShell::FileSteps {
public:
    NtfsFiles(NtfsVolumeData& v, const std::vector<NtfsRecoverEntry>& entries)
        : FileSteps("NueKestrun::KestrunFileShell"), v_(v), entries_(entries) {}
    std::size_t Count() const override { return entries_.size(); }
    DWORD Number(std::size_t index) const override { return entries_[index].FileRecordNumber; }
    LPCWSTR StartedText(std::size_t) const override { return u""; }
    DWORD Recover(std::size_t index, RecoverShell::Target& target) override {
        fullName_.clear();
        return RecoverOneFile(v_, entries_[index].FileRecordNumber, target, fullName_, bitmapLoaded_);
    }
    LPCWSTR OldName(std::size_t) const override { return fullName_.c_str(); }

private:
    NtfsVolumeData& v_;
    const std::vector<NtfsRecoverEntry>& entries_;
    std::u16string fullName_;
    bool bitmapLoaded_ = false;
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

DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink) {
    NtfsVolumeData& v = NueRtns::VolumeData();
    return RecoverShell::ReadToSink<NtfsRecoverRequest>(Controller::StateOf(Controller::Engine::Ntfs), request,
                                                        ParseNtfsRecoverPayload,
                                                        [&](const NtfsRecoverRequest& parsed) {
                                                            NueDel::ClearParentCache(v);
                                                            return NtfsFiles(v, parsed.Entries);
                                                        },
                                                        sink);
}

}  // namespace NueKestrun
