// Opening and reading volumes the way the engines do it: raw volume devices ("\\.\X:" or a
// volume GUID path without its trailing backslash), the root folder of a volume (a root path
// opened with FILE_FLAG_BACKUP_SEMANTICS), positioned reads, the driver requests
// (DeviceIoControl) and the size query of the native interface. Source volumes are always opened
// read-only, whatever access the caller asks for.
#pragma once

#include <string_view>

#include "platform/win/files.h"
#include "platform/win/wintypes.h"

struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Reads at the OVERLAPPED offset (or the handle's position). On a handle opened without
// buffering the offset, the length and the buffer address must be multiples of the volume's
// sector size (else ERROR_INVALID_PARAMETER). A read that starts at or past the end of the
// volume fails with ERROR_HANDLE_EOF, one that runs over the end with ERROR_SECTOR_NOT_FOUND.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);

// Driver requests, with the published control codes and answer layouts (the NTFS volume-data
// answer is laid out in platform/fs/ntfs_format.h).
inline constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
inline constexpr DWORD FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;
inline constexpr DWORD FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
inline constexpr DWORD FSCTL_GET_RETRIEVAL_POINTERS = 0x00090073;

inline constexpr std::size_t kFileRecordAnswerHeader = 12;  // number (8), record length (4)
inline constexpr std::size_t kVolumeBitmapHeader = 16;      // starting LCN (8), clusters described (8)
inline constexpr std::size_t kRetrievalHeader = 16;         // extent count (4), pad (4), starting VCN (8)
inline constexpr std::size_t kRetrievalExtent = 16;         // next VCN (8), LCN (8)

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* bytesReturned, OVERLAPPED* overlapped);

// The native size query: information class 3 answers total and available allocation units,
// sectors per unit and bytes per sector (24 bytes). Bound by name from "ntdll.dll".
struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    std::uintptr_t Information;
};
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = static_cast<NTSTATUS>(0xC0000003);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = static_cast<NTSTATUS>(0xC000014F);
inline constexpr ULONG FileFsSizeInformation = 3;
inline constexpr std::size_t kFsSizeInformationSize = 24;

NTSTATUS NtQueryVolumeInformationFile(HANDLE file, IO_STATUS_BLOCK* status, LPVOID buffer, ULONG length,
                                      ULONG informationClass);

namespace platform {
// True when CreateFileW with these flags opens a source volume rather than a host file: a
// device path ("\\.\X:", a volume GUID path without its backslash), or a root path ("X:\")
// opened with FILE_FLAG_BACKUP_SEMANTICS.
bool NamesSourceVolume(std::u16string_view name, DWORD flags);
// CreateFileW for such a name: never for writing, never created; INVALID_HANDLE_VALUE with the
// error set when no volume answers to it.
HANDLE OpenSourceVolume(std::u16string_view name, DWORD access, DWORD disposition, DWORD flags);
// A hint on a volume device handle: `length` bytes at `offset` will be read soon, so the system
// may start reading them now, many such stretches together. Nothing is read for the caller and
// nothing fails; a handle that is not a volume device, or a stretch past its end, is passed over.
void WillRead(HANDLE volume, ULONGLONG offset, ULONGLONG length);
}  // namespace platform

#ifdef KESTREX_TEST_SEAMS
namespace platform::fileio_testing {
// How many source opens asked for write access (always turned into read-only opens).
DWORD WriteAccessRequests();
}  // namespace platform::fileio_testing
#endif
