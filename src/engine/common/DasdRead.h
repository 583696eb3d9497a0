// Raw reads of a volume device, below the file system: opening the device with its cluster
// geometry, and reading whole units (sectors or clusters) at 64-bit positions into memory that
// keeps the alignment rule of unbuffered device reads.
#pragma once

#include <vector>

#include "engine/common/OrvAlloc.h"
#include "platform/win/wintypes.h"

namespace DasdRead {

// The volume an engine is working on, as far as the reader cares: its file-system kind and, on
// FAT, where the data area starts. On FAT volumes cluster numbers given to DasdReadCluster count
// from the data area (FAT cluster 2 is cluster 0). Each engine's set-up names its volume here by
// its open device handle, so one engine's set-up never moves another engine's reads; a handle
// named nowhere reads from the volume's start. The release forgets the handle before closing it.
void SetVolumeInUse(HANDLE volume, DWORD fsType, ULONGLONG dataAreaOffset);
void ForgetVolume(HANDLE volume);

// Opens "\\.\X:" or a volume GUID path (without its trailing backslash) for unbuffered reading
// and asks for its geometry. On failure the handle is INVALID_HANDLE_VALUE, the numbers are 0 and
// the thread's last error says why.
BOOL OpenVolumeDevice(LPCWSTR devicePath, HANDLE* handle, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                      ULONGLONG* freeClusters, ULONGLONG* totalClusters);

// Reads unitCount units of unitSize bytes from unit startUnit into the caller's buffer, which
// must have room for the data plus `alignment` bytes. An unaligned buffer gets the data at its
// start and `alignment` zero bytes after it; an aligned one is read in place and nothing after
// the data changes. False for a count of zero, a read of 4 GiB or more, a position that
// overflows, or a failing device.
BOOL DasdReadCluster(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, BYTE* buffer, ULONGLONG alignment,
                     ULONGLONG unitSize);

// Tells the device that these units will be read soon (DasdReadCluster's positions), so that
// reads asked for one after another can be served together. A hint only: nothing fails.
void DasdWillRead(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize);

// The same into a new zero-filled heap block (data plus one unit), returned unlocked; 0 on
// failure. Positions are absolute from the start of the volume on every file system.
OrvAlloc::HeapHandle DasdAllocReadCluster(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, ULONGLONG unitSize);

// A stretch of a read that could not be read: bytes from the read's start, whole sectors.
struct Gap {
    ULONGLONG offset;
    ULONGLONG length;
};

// DasdReadCluster for a volume that may not answer every read (a failing disk, an image cut
// short). The read is made whole first; only when that fails is it split, half by half, until
// each sector that cannot be read is known, so a bad sector costs that sector and nothing
// around it. A failing sector is tried once more (one past the end of an image is not). Those
// sectors are filled with `fill` and listed in `gaps`, in order; every other byte is read.
// `sectorSize` is the smallest unit the device reads. False only for what DasdReadCluster
// refuses before reading (a count of zero, a position that overflows, a read of 4 GiB or more);
// `gaps` is empty when the read succeeded whole.
BOOL DasdReadSalvaging(HANDLE volume, ULONGLONG startUnit, ULONGLONG unitCount, BYTE* buffer, ULONGLONG alignment,
                       ULONGLONG unitSize, ULONGLONG sectorSize, BYTE fill, std::vector<Gap>& gaps);

// Whether the bytes [offset, offset + length) of a salvaged read meet one of its gaps.
bool MeetsGap(const std::vector<Gap>& gaps, ULONGLONG offset, ULONGLONG length);

#ifdef KESTREX_TEST_SEAMS
namespace testing {
// Forgets the run-time binding, so the next open binds again (tests of a failing binding).
void ForgetBinding();
}  // namespace testing
#endif

}  // namespace DasdRead
