#include "engine/common/DasdRead.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/common/FsSubs.h"
#include "platform/sources/fileio.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"

namespace DasdRead {
namespace {

using QueryVolumeInformation = NTSTATUS (*)(HANDLE, IO_STATUS_BLOCK*, LPVOID, ULONG, ULONG);

// Where cluster reads start, per device handle an engine named (two engines, two entries).
struct VolumeInUse {
    HANDLE volume;
    ULONGLONG dataAreaOffset;
};
std::mutex g_volumesMutex;
std::vector<VolumeInUse> g_volumes;

ULONGLONG DataAreaOf(HANDLE volume) {
    std::lock_guard lock(g_volumesMutex);
    for (const VolumeInUse& v : g_volumes) {
        if (v.volume == volume) return v.dataAreaOffset;
    }
    return 0;
}

// The native size query, bound by name on first use (or again after a failed binding) and kept.
std::mutex g_bindMutex;
HMODULE g_ntdll = nullptr;
QueryVolumeInformation g_query = nullptr;

QueryVolumeInformation BoundQuery() {
    std::lock_guard lock(g_bindMutex);
    if (g_query != nullptr) return g_query;
    if (g_ntdll == nullptr) g_ntdll = LoadLibraryW(u"ntdll.dll");
    if (g_ntdll == nullptr) return nullptr;
    g_query = reinterpret_cast<QueryVolumeInformation>(GetProcAddress(g_ntdll, "NtQueryVolumeInformationFile"));
    if (g_query == nullptr) {
        const DWORD error = GetLastError();
        FreeLibrary(g_ntdll);
        g_ntdll = nullptr;
        SetLastError(error);
    }
    return g_query;
}

DWORD ErrorForStatus(NTSTATUS status) {
    switch (status) {
        case STATUS_INVALID_INFO_CLASS:
            return ERROR_INVALID_PARAMETER;
        case STATUS_INFO_LENGTH_MISMATCH:
            return ERROR_BAD_LENGTH;
        case STATUS_INVALID_HANDLE:
            return ERROR_INVALID_HANDLE;
        case STATUS_ACCESS_DENIED:
            return ERROR_ACCESS_DENIED;
        default:
            return 0;
    }
}

// Byte position and count of a unit range; false when either overflows or the count is 0 or
// does not fit the 32-bit length of one device read.
bool Span(ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize, ULONGLONG& offset, DWORD& count) {
    if (unitCount == 0 || unitSize == 0) return false;
    if (unitCount > 0xFFFFFFFFULL / unitSize) return false;
    if (startUnit > ~0ULL / unitSize) return false;
    offset = startUnit * unitSize;
    count = static_cast<DWORD>(unitCount * unitSize);
    return true;
}

// Reads at `offset` into the first aligned place of `buffer` and moves the data down to its
// start when that place is not the start itself.
// The device offset and byte count of a read of units on `volume`: Span, then the volume's data
// area added (FAT counts clusters from it). False when either does not hold.
bool DeviceSpan(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize, ULONGLONG& offset, DWORD& count) {
    if (!Span(startUnit, unitCount, unitSize, offset, count)) return false;
    const ULONGLONG dataArea = DataAreaOf(volume);
    if (offset > ~0ULL - dataArea) return false;
    offset += dataArea;
    return true;
}

bool ReadAligned(HANDLE volume, ULONGLONG offset, DWORD count, BYTE* buffer, ULONGLONG alignment) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer);
    const bool aligned = address % alignment == 0;
    BYTE* target = aligned ? buffer : buffer + (alignment - address % alignment);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(volume, target, count, &read, &at) || read != count) return false;
    if (!aligned) {
        std::memmove(buffer, target, count);
        std::memset(buffer + count, 0, static_cast<std::size_t>(alignment));
    }
    return true;
}

}  // namespace

void SetVolumeInUse(HANDLE volume, DWORD fsType, ULONGLONG dataAreaOffset) {
    ForgetVolume(volume);
    if (fsType != FS_FAT && fsType != FS_FAT32) return;  // other volumes count from their start
    std::lock_guard lock(g_volumesMutex);
    g_volumes.push_back({volume, dataAreaOffset});
}

void ForgetVolume(HANDLE volume) {
    std::lock_guard lock(g_volumesMutex);
    std::erase_if(g_volumes, [&](const VolumeInUse& v) { return v.volume == volume; });
}

BOOL OpenVolumeDevice(LPCWSTR devicePath, HANDLE* handle, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      ULONGLONG* freeClusters, ULONGLONG* totalClusters) {
    auto fail = [&](DWORD error, HANDLE opened) {
        if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
        *handle = INVALID_HANDLE_VALUE;
        *sectorsPerCluster = *bytesPerSector = 0;
        *freeClusters = *totalClusters = 0;
        SetLastError(error);
        return FALSE;
    };
    const QueryVolumeInformation query = BoundQuery();
    if (query == nullptr) return fail(GetLastError(), INVALID_HANDLE_VALUE);
    HANDLE opened = CreateFileW(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return fail(GetLastError(), INVALID_HANDLE_VALUE);
    BYTE answer[kFsSizeInformationSize] = {};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = query(opened, &io, answer, sizeof answer, FileFsSizeInformation);
    if (status < 0 || io.Status < 0) return fail(ErrorForStatus(status < 0 ? status : io.Status), opened);
    *handle = opened;
    *totalClusters = LoadLE<ULONGLONG>(answer);
    *freeClusters = LoadLE<ULONGLONG>(answer + 8);
    *sectorsPerCluster = LoadLE<DWORD>(answer + 16);
    *bytesPerSector = LoadLE<DWORD>(answer + 20);
    return TRUE;
}

BOOL DasdReadCluster(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, BYTE* buffer, ULONGLONG alignment,
                     ULONGLONG unitSize) {
    ULONGLONG offset = 0;
    DWORD count = 0;
    if (buffer == nullptr || alignment == 0 || !DeviceSpan(volume, startUnit, unitCount, unitSize, offset, count)) return FALSE;
    return ReadAligned(volume, offset, count, buffer, alignment) ? TRUE : FALSE;
}

void DasdWillRead(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize) {
    ULONGLONG offset = 0;
    DWORD count = 0;
    if (DeviceSpan(volume, startUnit, unitCount, unitSize, offset, count)) platform::WillRead(volume, offset, count);
}

namespace {

struct Salvage {
    HANDLE volume;
    ULONGLONG base;  // device offset of the read's first byte
    BYTE* out;
    ULONGLONG alignment;
    ULONGLONG sector;
    BYTE fill;
    std::vector<BYTE> scratch;
    std::vector<Gap>& gaps;

    bool ReadPiece(ULONGLONG at, ULONGLONG bytes) {
        if (!ReadAligned(volume, base + at, static_cast<DWORD>(bytes), scratch.data(), alignment)) return false;
        std::memcpy(out + at, scratch.data(), static_cast<std::size_t>(bytes));
        return true;
    }

    void Lost(ULONGLONG at, ULONGLONG bytes) {
        std::memset(out + at, fill, static_cast<std::size_t>(bytes));
        if (!gaps.empty() && gaps.back().offset + gaps.back().length == at) {
            gaps.back().length += bytes;
        } else {
            gaps.push_back({at, bytes});
        }
    }

    static bool Absent() {
        const DWORD error = GetLastError();
        return error == ERROR_SECTOR_NOT_FOUND || error == ERROR_HANDLE_EOF;
    }

    // [at, at + bytes), known to fail as a whole when `failed`.
    void Split(ULONGLONG at, ULONGLONG bytes, bool failed) {
        if (bytes <= sector) {
            if (!failed && ReadPiece(at, bytes)) return;
            // One more try, unless the sector is not there at all (past the end of an image).
            if (!Absent() && ReadPiece(at, bytes)) return;
            Lost(at, bytes);
            return;
        }
        if (!failed && ReadPiece(at, bytes)) return;
        // What is absent is the end of the volume (an image cut short): when the first sector of
        // the stretch is absent too, so is all of it, and it need not be read sector by sector.
        if (Absent() && !ReadPiece(at, sector) && Absent()) {
            Lost(at, bytes);
            return;
        }
        const ULONGLONG half = (bytes / sector / 2) * sector;
        Split(at, half, false);
        Split(at + half, bytes - half, false);
    }
};

}  // namespace

BOOL DasdReadSalvaging(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, BYTE* buffer, ULONGLONG alignment,
                       ULONGLONG unitSize, ULONGLONG sectorSize, BYTE fill, std::vector<Gap>& gaps) {
    gaps.clear();
    ULONGLONG offset = 0;
    DWORD count = 0;
    if (buffer == nullptr || alignment == 0 || sectorSize == 0 || !DeviceSpan(volume, startUnit, unitCount, unitSize, offset, count)) {
        return FALSE;
    }
    // A healthy volume pays for nothing more than this one read.
    if (ReadAligned(volume, offset, count, buffer, alignment)) return TRUE;
    if (GetLastError() == ERROR_INVALID_PARAMETER || GetLastError() == ERROR_INVALID_HANDLE) return FALSE;
    Salvage salvage{volume, offset, buffer, alignment, sectorSize, fill, {}, gaps};
    salvage.scratch.resize(static_cast<std::size_t>(count + alignment));
    if (count % sectorSize != 0) {
        salvage.Lost(0, count);  // not in whole sectors: nothing smaller to try
    } else {
        salvage.Split(0, count, true);
    }
    // As DasdReadCluster leaves it: zeros after the data of a buffer that was not aligned.
    if (reinterpret_cast<std::uintptr_t>(buffer) % alignment != 0) std::memset(buffer + count, 0, static_cast<std::size_t>(alignment));
    return TRUE;
}

bool MeetsGap(const std::vector<Gap>& gaps, ULONGLONG offset, ULONGLONG length) {
    for (const Gap& g : gaps) {
        if (g.offset < offset + length && offset < g.offset + g.length) return true;
    }
    return false;
}

OrvAlloc::HeapHandle DasdAllocReadCluster(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize) {
    ULONGLONG offset = 0;
    DWORD count = 0;
    if (!Span(startUnit, unitCount, unitSize, offset, count)) return 0;
    OrvAlloc::OwnedBlock block;
    void* address = nullptr;
    if (!OrvAlloc::AllocAndLock(static_cast<std::size_t>(count) + static_cast<std::size_t>(unitSize), block.out(), &address)) {
        return 0;
    }
    const bool ok = ReadAligned(volume, offset, count, static_cast<BYTE*>(address), unitSize);
    OrvAlloc::Heap().Unlock(block.get());
    return ok ? block.release() : 0;  // a failed read frees the block on the way out
}

#ifdef KESTREX_TEST_SEAMS
namespace testing {
void ForgetBinding() {
    std::lock_guard lock(g_bindMutex);
    if (g_ntdll != nullptr) FreeLibrary(g_ntdll);
    g_ntdll = nullptr;
    g_query = nullptr;
}
}  // namespace testing
#endif

}  // namespace DasdRead
