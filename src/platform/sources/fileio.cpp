/*
 * Answers the Win32 and native file calls (ReadFile, GetFileSize, DeviceIoControl,
 * NtQueryVolumeInformationFile) for volumes attached from a source. OpenSourceVolume turns a path
 * into one of two handle objects: a VolumeDevice for the device path or a RootFolder for a FAT
 * volume's root. Each call looks up its handle's object, sets the last error through Fail when it
 * refuses, and otherwise gets its answer from the volume's NTFS, FAT or exFAT reader. The answer
 * is written in the little-endian layouts the Windows structures use. Device reads go through a
 * per-handle ReadAhead under the handle's mutex, and every DeviceIoControl on a device empties
 * that read-ahead first.
 */
#include "platform/sources/fileio.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/fs/ntfs_format.h"
#include "platform/sources/volumes.h"
#include "platform/win/modules.h"

namespace platform {
namespace {

#ifdef KESTREX_TEST_SEAMS
// Counts OpenSourceVolume calls that ask for GENERIC_WRITE; the source itself is opened read-only
// either way.
std::atomic<DWORD> g_writeRequests{0};  // fileio_testing: tests see the engines ask for write access
#endif

// Small reads that follow each other (a folder walk reading cluster after cluster) are served
// from one larger read ahead of them: a system call per 4 KiB costs more than the copy. Only reads
// that continue the previous one start a read-ahead, large reads never use it, and any driver
// request on the handle drops it, so what a caller reads is never older than its own last reads.
class ReadAhead {
public:
    // Reads of this size or more go straight to the source: for them a system call costs less
    // than the second copy (the NTFS search reads its MFT window 64 KiB at a time).
    static constexpr std::size_t kSmallRead = 64 * 1024;
    // The most read ahead at once: a sequential 4 KiB read at 1 MiB fills 256 KiB from 1 MiB, and
    // the next 63 such reads are copied from data_ without a system call.
    static constexpr std::size_t kWindow = 256 * 1024;

    // Serves a read from the window when it lies wholly inside it, reads large or non-sequential
    // reads directly, and refills the window only for a small read that continues the previous
    // one.
    VolumeSource::Read Read(const VolumeSource& source, std::uint64_t offset, BYTE* out, std::size_t bytes) {
        // Taken before lastEnd_ is overwritten, and lastEnd_ is updated on every path, including
        // large reads, so a small read after a large one still counts as continuing.
        const bool sequential = offset == lastEnd_;
        lastEnd_ = offset + bytes;
        if (bytes >= kSmallRead) return source.ReadBytes(offset, out, bytes);
        // A read inside the window is copied whether or not it is sequential, so reading back
        // within the last 256 KiB costs no system call.
        if (offset >= start_ && offset + bytes <= start_ + size_) {
            std::memcpy(out, data_.data() + (offset - start_), bytes);
            return VolumeSource::Read::Ok;
        }
        if (!sequential) return source.ReadBytes(offset, out, bytes);
        // The window stays within what the source holds (an image may be cut short).
        const std::uint64_t end = source.Present();
        // Clipped to what the source holds: with 100 KiB present past offset, the window is 100
        // KiB; at or past the end it is 0, which is smaller than any read and sends it to
        // ReadBytes.
        const std::size_t window = offset >= end ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, end - offset));
        // Always sized to the full window so the buffer is allocated once and reused by later
        // refills.
        data_.resize(kWindow);
        // When the window cannot hold the read or the bulk read fails, the read is retried on its
        // own through ReadBytes, which reports Missing or Failed as a Read value.
        if (window < bytes || !source.ReadAt(offset, data_.data(), window)) {
            Drop();
            return source.ReadBytes(offset, out, bytes);
        }
        start_ = offset;
        size_ = window;
        std::memcpy(out, data_.data(), bytes);
        return VolumeSource::Read::Ok;
    }
    // With size_ at 0 no read of one byte or more fits the window; lastEnd_ is kept, so the next
    // continuing read refills it.
    void Drop() { size_ = 0; }

private:
    std::vector<BYTE> data_;
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    // All bits set so the first read of a handle never counts as continuing one.
    std::uint64_t lastEnd_ = ~0ULL;
};

// The object behind a device handle: position serves reads without an OVERLAPPED, and unbuffered
// makes ReadFile demand sector-aligned offsets, sizes and buffers.
class VolumeDevice : public KernelObject {
public:
    VolumeDevice(std::shared_ptr<AttachedVolume> v, bool noBuffering) : volume(std::move(v)), unbuffered(noBuffering) {}
    std::shared_ptr<AttachedVolume> volume;
    bool unbuffered;
    std::uint64_t position = 0;
    std::mutex mutex;  // a handle may be read from two threads
    ReadAhead ahead;
};

// The object behind a root-folder handle; OpenSourceVolume makes one only for a FAT volume, and it
// answers GetFileSize and FSCTL_GET_RETRIEVAL_POINTERS.
class RootFolder : public KernelObject {
public:
    explicit RootFolder(std::shared_ptr<AttachedVolume> v) : volume(std::move(v)) {}
    std::shared_ptr<AttachedVolume> volume;
};

// "\\.\X:" or "\\?\Volume{...}" without the backslash: the device itself.
bool IsDevicePath(std::u16string_view name) {
    if (name.substr(0, 4) == u"\\\\.\\" && name.size() == 6 && name[5] == u':') return true;
    return name.substr(0, 11) == u"\\\\?\\Volume{" && name.back() == u'}';
}

// "X:\", "\\.\X:\" or "\\?\Volume{...}\": the root folder.
bool IsRootPath(std::u16string_view name) {
    // A root path must end in a backslash; without it, "X:" or a device form is tested.
    if (name.empty() || name.back() != u'\\') return false;
    name.remove_suffix(1);
    return (name.size() == 2 && name[1] == u':') || IsDevicePath(name);
}

template <typename T>
T* Out(LPVOID out, DWORD outSize) {
    return outSize >= sizeof(T) ? static_cast<T*>(out) : nullptr;
}

// Sets the thread's last error and returns FALSE, so a refusal is a single return Fail(code).
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Fills an NTFS volume data answer from the NTFS reader; a volume of any other kind gets
// ERROR_INVALID_FUNCTION.
BOOL NtfsVolumeData(AttachedVolume& v, LPVOID out, DWORD outSize, DWORD* returned) {
    const auto n = v.Ntfs();
    if (n == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    if (out == nullptr || outSize < ntfs::kVolumeDataSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    ntfs::VolumeData data;
    data.serialNumber = n->SerialNumber();
    data.numberSectors = n->TotalSectors();
    data.totalClusters = n->TotalClusters();
    data.freeClusters = n->FreeClusters();
    data.bytesPerSector = n->BytesPerSector();
    data.bytesPerCluster = n->BytesPerCluster();
    data.bytesPerFileRecord = n->BytesPerRecord();
    // Zero when a record is smaller than a cluster: 1024-byte records in 4096-byte clusters give
    // 0, while 4096-byte records in 512-byte clusters give 8.
    data.clustersPerFileRecord = n->BytesPerRecord() >= n->BytesPerCluster() ? n->BytesPerRecord() / n->BytesPerCluster() : 0;
    data.mftValidDataLength = n->MftValidDataLength();
    data.mftStartLcn = n->MftStartLcn();
    data.mftMirrorStartLcn = n->MftMirrorLcn();
    data.mftZoneStart = n->MftZoneStart();
    data.mftZoneEnd = n->MftZoneEnd();
    // Built in a fixed local buffer and copied whole, so exactly kVolumeDataSize bytes are written
    // into out.
    BYTE answer[ntfs::kVolumeDataSize] = {};
    ntfs::StoreVolumeData(data, answer);
    std::memcpy(out, answer, sizeof answer);
    if (returned != nullptr) *returned = sizeof answer;
    return TRUE;
}

// Reads the 8-byte file reference from in, takes its record number and answers the nearest record
// in use: the found number at 0, the record's length at 8, then the record after the header.
BOOL NtfsFileRecord(AttachedVolume& v, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
    const auto n = v.Ntfs();
    if (n == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    if (in == nullptr || inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    // The output must hold the header and one whole record, whatever size the found record turns
    // out to be.
    if (out == nullptr || outSize < kFileRecordAnswerHeader + n->BytesPerRecord()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const std::uint64_t asked = ntfs::RecordNumberOf(LoadLE<std::uint64_t>(in));
    std::uint64_t found = 0;
    std::vector<BYTE> record;
    DWORD error = 0;
    if (!n->NearestRecordInUse(asked, found, record, &error)) return Fail(error);
    auto* bytes = static_cast<BYTE*>(out);
    StoreLE<std::uint64_t>(bytes, found);
    StoreLE<DWORD>(bytes + 8, static_cast<DWORD>(record.size()));
    std::memcpy(bytes + kFileRecordAnswerHeader, record.data(), record.size());
    if (returned != nullptr) *returned = static_cast<DWORD>(kFileRecordAnswerHeader + record.size());
    return TRUE;
}

// The cluster allocation of a FAT volume as a bitmap: LCN i is FAT cluster i + 2.
bool FatClusterBitmap(const FatVolume& f, std::vector<BYTE>& bitmap) {
    // One bit per cluster, rounded up to whole bytes: 10 clusters give 2 bytes.
    bitmap.assign(static_cast<std::size_t>((f.ClusterCount() + 7) / 8), 0);
    for (std::uint64_t lcn = 0; lcn < f.ClusterCount(); ++lcn) {
        std::uint32_t value = 0;
        // An entry that cannot be read counts its cluster as in use: never free data unchecked.
        if (!f.Entry(static_cast<std::uint32_t>(lcn + 2), value) || value != 0) bitmap[lcn / 8] |= static_cast<BYTE>(1u << (lcn % 8));
    }
    return true;
}

// Answers a slice of the cluster bitmap of an NTFS, FAT or exFAT volume, starting at the LCN that
// in gives.
BOOL VolumeBitmap(AttachedVolume& v, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
    if (in == nullptr || inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    if (out == nullptr || outSize < kVolumeBitmapHeader + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const auto n = v.Ntfs();
    const auto f = v.Fat();
    const auto e = v.ExFat();
    if (n == nullptr && f == nullptr && e == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    const std::uint64_t clusters = n != nullptr ? n->TotalClusters() : f != nullptr ? f->ClusterCount() : e->ClusterCount();
    const auto start = static_cast<std::uint64_t>(LoadLE<LONGLONG>(in)) & ~7ULL;  // whole bytes only
    if (start >= clusters) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t from = start / 8;
    // With 100 clusters and a start of 13, start becomes 8, from is byte 1, and wanted is 13 - 1 =
    // 12 bytes.
    const std::size_t wanted = static_cast<std::size_t>((clusters + 7) / 8 - from);
    // The size check above leaves at least one byte of room, so this subtraction cannot wrap.
    const std::size_t copied = std::min<std::size_t>(wanted, outSize - kVolumeBitmapHeader);
    auto* bytes = static_cast<BYTE*>(out);
    // Only the part asked for is read: callers look at a few clusters at a time.
    if (n != nullptr) {
        if (!n->ReadClusterBitmapBytes(from, bytes + kVolumeBitmapHeader, copied)) return Fail(ERROR_READ_FAULT);
    } else if (e != nullptr) {
        // exFAT keeps the bitmap itself, bit 0 for cluster 2 as LCN 0 here.
        if (!e->ReadBitmapBytes(from, bytes + kVolumeBitmapHeader, copied)) return Fail(ERROR_READ_FAULT);
    } else {
        std::vector<BYTE> bitmap;
        // FAT has no bitmap on disk, so every call rebuilds the whole one from the table and then
        // copies the slice asked for.
        if (!FatClusterBitmap(*f, bitmap) || bitmap.size() < from + copied) return Fail(ERROR_READ_FAULT);
        std::memcpy(bytes + kVolumeBitmapHeader, bitmap.data() + from, copied);
    }
    StoreLE<std::uint64_t>(bytes, start);
    // The header counts clusters from start to the volume's end, not the bits actually copied.
    StoreLE<std::uint64_t>(bytes + 8, clusters - start);
    if (returned != nullptr) *returned = static_cast<DWORD>(kVolumeBitmapHeader + copied);
    // A cut answer is still filled and its length returned; ERROR_MORE_DATA tells the caller to
    // ask again from further on.
    return copied < wanted ? Fail(ERROR_MORE_DATA) : TRUE;
}

// Answers the extents of a FAT volume's root folder from the VCN that in gives: the count, a zero
// pad and the starting VCN, then for each extent the VCN after it and its LCN.
BOOL RetrievalPointers(AttachedVolume& v, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, DWORD* returned) {
    const auto f = v.Fat();
    if (f == nullptr) return Fail(ERROR_INVALID_FUNCTION);
    if (in == nullptr || inSize < 8) return Fail(ERROR_INVALID_PARAMETER);
    if (out == nullptr || outSize < kRetrievalHeader + kRetrievalExtent) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::vector<fat::Extent> extents;
    if (!f->RootExtents(extents)) return Fail(ERROR_FILE_CORRUPT);
    const auto startVcn = static_cast<std::uint64_t>(LoadLE<LONGLONG>(in));
    // Skip the extents that end at or before the starting VCN.
    std::uint64_t vcn = 0;
    std::size_t first = 0;
    while (first < extents.size() && vcn + extents[first].clusters <= startVcn) vcn += extents[first++].clusters;
    if (first == extents.size()) return Fail(ERROR_HANDLE_EOF);  // no clusters there (or none at all)
    auto* bytes = static_cast<BYTE*>(out);
    // How many extent entries fit after the header; at least one, by the size check above.
    const std::size_t room = (outSize - kRetrievalHeader) / kRetrievalExtent;
    const std::size_t count = std::min(room, extents.size() - first);
    StoreLE<DWORD>(bytes, static_cast<DWORD>(count));
    StoreLE<DWORD>(bytes + 4, 0);
    StoreLE<std::uint64_t>(bytes + 8, vcn);
    for (std::size_t i = 0; i < count; ++i) {
        vcn += extents[first + i].clusters;
        StoreLE<std::uint64_t>(bytes + kRetrievalHeader + i * kRetrievalExtent, vcn);
        StoreLE<std::uint64_t>(bytes + kRetrievalHeader + i * kRetrievalExtent + 8, extents[first + i].lcn);
    }
    if (returned != nullptr) *returned = static_cast<DWORD>(kRetrievalHeader + count * kRetrievalExtent);
    // ERROR_MORE_DATA when later extents did not fit, after the ones that did are written.
    return count < extents.size() - first ? Fail(ERROR_MORE_DATA) : TRUE;
}

}  // namespace

#ifdef KESTREX_TEST_SEAMS
namespace fileio_testing {
DWORD WriteAccessRequests() { return g_writeRequests; }
}  // namespace fileio_testing
#endif

}  // namespace platform

using namespace platform;

// A device path always names a source volume; a root path does only with
// FILE_FLAG_BACKUP_SEMANTICS, the flag needed to open a folder.
bool platform::NamesSourceVolume(std::u16string_view path, DWORD flags) {
    return IsDevicePath(path) || (IsRootPath(path) && (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0);
}

HANDLE platform::OpenSourceVolume(std::u16string_view path, DWORD access, DWORD disposition, DWORD flags) {
    const auto volume = FindVolume(path);
    // No attached volume answers to this path.
    if (volume == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);  // a source volume is never created or replaced
        return INVALID_HANDLE_VALUE;
    }
    // Whatever access was asked for, the source is read through a read-only descriptor.
#ifdef KESTREX_TEST_SEAMS
    if ((access & GENERIC_WRITE) != 0) ++g_writeRequests;
#else
    // In builds without test seams the access asked for is not looked at.
    static_cast<void>(access);
#endif
    if (IsDevicePath(path)) {
        return InsertHandle(std::make_shared<VolumeDevice>(volume, (flags & FILE_FLAG_NO_BUFFERING) != 0));
    }
    // Root-folder handles are refused for every volume other than FAT, since RetrievalPointers
    // answers only a FAT root.
    if (volume->Fat() == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<RootFolder>(volume));
}

// Reads synchronously at the OVERLAPPED's offset, or at the handle's position, which moves only
// for reads without one.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
    if (bytesRead != nullptr) *bytesRead = 0;
    const auto device = LookupHandleAs<VolumeDevice>(file);
    if (device == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (buffer == nullptr && bytesToRead > 0) return Fail(ERROR_INVALID_PARAMETER);
    // OffsetHigh 1 with Offset 0 gives 4 GiB.
    const std::uint64_t offset =
        overlapped != nullptr ? (static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset
                              : device->position;
    if (device->unbuffered) {
        const std::uint32_t sector = device->volume->SectorSize();
        // With 512-byte sectors, 4096 bytes at 1024 pass, while an offset of 100 or a size of 1000
        // is refused.
        if (offset % sector != 0 || bytesToRead % sector != 0 || reinterpret_cast<std::uintptr_t>(buffer) % sector != 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }
    if (bytesToRead == 0) return TRUE;
    const std::uint64_t length = device->volume->Source()->Length();
    // A read starting at or past the end is end of file; one that crosses it fails whole, with
    // nothing copied: 4096 bytes at 512 before a 1 MiB end fail.
    if (offset >= length) return Fail(ERROR_HANDLE_EOF);
    if (bytesToRead > length - offset) return Fail(ERROR_SECTOR_NOT_FOUND);
    {
        // Held across the read-ahead so two threads on one handle never refill or read the same
        // window at once.
        std::lock_guard lock(device->mutex);
        switch (device->ahead.Read(*device->volume->Source(), offset, static_cast<BYTE*>(buffer), bytesToRead)) {
            case VolumeSource::Read::Ok:
                break;
            case VolumeSource::Read::Missing:  // past the end of an image cut short
                return Fail(ERROR_SECTOR_NOT_FOUND);
            case VolumeSource::Read::Failed:  // the device's I/O error, as a bad sector gives it
                return Fail(ERROR_CRC);
            default:
                return Fail(ERROR_READ_FAULT);
        }
    }
    if (bytesRead != nullptr) *bytesRead = bytesToRead;
    if (overlapped != nullptr) {
        // The read has completed by the time ReadFile returns, so the status is set to 0 and the
        // byte count is stored where an OVERLAPPED result is read from.
        overlapped->Internal = 0;
        overlapped->InternalHigh = bytesToRead;
    } else {
        device->position = offset + bytesToRead;
    }
    return TRUE;
}

void platform::WillRead(HANDLE volume, ULONGLONG offset, ULONGLONG length) {
    const auto device = LookupHandleAs<VolumeDevice>(volume);
    if (device == nullptr || length == 0) return;
    // Passes a hint of the range about to be read to the source, with the length clipped to what
    // size_t holds.
    device->volume->Source()->WillRead(offset, static_cast<std::size_t>(std::min<ULONGLONG>(length, SIZE_MAX)));
}

// Only a root-folder handle has a size here; a device handle is refused with ERROR_INVALID_HANDLE
// and INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    // A folder has no size of its own; the root folder answers 0 as its driver does.
    if (LookupHandleAs<RootFolder>(file) != nullptr) {
        if (sizeHigh != nullptr) *sizeHigh = 0;
        // Set to success so a caller that checks the last error sees 0 as an answer, not a
        // failure.
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
}

// Dispatches the file-system control codes: the NTFS and bitmap requests on a device handle,
// retrieval pointers on a root-folder handle.
BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED*) {
    if (bytesReturned != nullptr) *bytesReturned = 0;
    if (const auto device = LookupHandleAs<VolumeDevice>(handle)) {
        {
            // The window is emptied before any code, even one answered with
            // ERROR_INVALID_FUNCTION.
            std::lock_guard lock(device->mutex);
            device->ahead.Drop();
        }
        switch (code) {
            case FSCTL_GET_NTFS_VOLUME_DATA:
                return NtfsVolumeData(*device->volume, out, outSize, bytesReturned);
            case FSCTL_GET_NTFS_FILE_RECORD:
                return NtfsFileRecord(*device->volume, in, inSize, out, outSize, bytesReturned);
            case FSCTL_GET_VOLUME_BITMAP:
                return VolumeBitmap(*device->volume, in, inSize, out, outSize, bytesReturned);
            default:
                return Fail(ERROR_INVALID_FUNCTION);
        }
    }
    if (const auto folder = LookupHandleAs<RootFolder>(handle)) {
        if (code == FSCTL_GET_RETRIEVAL_POINTERS) return RetrievalPointers(*folder->volume, in, inSize, out, outSize, bytesReturned);
        return Fail(ERROR_INVALID_FUNCTION);
    }
    return Fail(ERROR_INVALID_HANDLE);
}

// Answers only FileFsSizeInformation for a device handle: total and free clusters at 0 and 8,
// sectors per cluster at 16 and bytes per sector at 20.
NTSTATUS NtQueryVolumeInformationFile(HANDLE file, IO_STATUS_BLOCK* status, LPVOID buffer, ULONG length,
                                      ULONG informationClass) {
    // Writes the status and the byte count into the status block when one is given, and returns
    // the status.
    auto answer = [&](NTSTATUS s, std::uintptr_t information) {
        if (status != nullptr) {
            status->Status = s;
            status->Information = information;
        }
        return s;
    };
    const auto device = LookupHandleAs<VolumeDevice>(file);
    if (device == nullptr) return answer(STATUS_INVALID_HANDLE, 0);
    if (informationClass != FileFsSizeInformation) return answer(STATUS_INVALID_INFO_CLASS, 0);
    if (buffer == nullptr || length < kFsSizeInformationSize) return answer(STATUS_INFO_LENGTH_MISMATCH, 0);
    std::uint64_t total = 0, free = 0;
    std::uint32_t spc = 0, bps = 0;
    if (const auto n = device->volume->Ntfs()) {
        total = n->TotalClusters(), free = n->FreeClusters(), spc = n->SectorsPerCluster(), bps = n->BytesPerSector();
    } else if (const auto f = device->volume->Fat()) {
        total = f->ClusterCount(), free = f->FreeClusters(), spc = f->SectorsPerCluster(), bps = f->BytesPerSector();
    } else if (const auto e = device->volume->ExFat()) {
        total = e->ClusterCount(), free = e->FreeClusters(), spc = e->SectorsPerCluster(), bps = e->BytesPerSector();
    } else {
        return answer(STATUS_UNRECOGNIZED_VOLUME, 0);
    }
    auto* bytes = static_cast<BYTE*>(buffer);
    StoreLE<std::uint64_t>(bytes, total);
    StoreLE<std::uint64_t>(bytes + 8, free);
    StoreLE<DWORD>(bytes + 16, spc);
    StoreLE<DWORD>(bytes + 20, bps);
    return answer(STATUS_SUCCESS, kFsSizeInformationSize);
}

namespace {
// Hands NtQueryVolumeInformationFile to RegisterModuleExports under the module name "ntdll" during
// static initialization; the flag exists only to run that call.
[[maybe_unused]] const bool kExported = platform::RegisterModuleExports(
    "ntdll", {platform::Export("NtQueryVolumeInformationFile", &NtQueryVolumeInformationFile)});
}  // namespace
