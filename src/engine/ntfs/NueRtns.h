// Setting up the NTFS engine's volume record: opening the volume, its geometry from the driver,
// the engine's buffers, the MFT's run list and, per search or file, the MFT's own bitmap; and
// releasing all of it again.
#pragma once

#include "engine/ntfs/NtfsVolumeData.h"

namespace NueRtns {

// The engine's one volume record.
NtfsVolumeData& VolumeData();

// Opens the volume named by `volumeName` ("X:\" or a volume GUID path) and fills the record.
// Without `force`, a volume already open under the same name is kept as it is.
BOOL SetupNueVolumeDataStructures(LPCWSTR volumeName, NtfsVolumeData& v, BOOL force);

// Loads the MFT's allocation bitmap (one bit a record).
BOOL LoadMftBitmap(NtfsVolumeData& v);

// Reads again, from the volume as it is now, the cluster of the loaded MFT bitmap that holds
// record `number`'s bit: a recovery learns whether that record was taken since, without reading
// and counting the whole bitmap for every file. A number past the bitmap has nothing to read.
BOOL RefreshMftBitmapFor(NtfsVolumeData& v, ULONGLONG number);

// Frees every buffer, closes the handle and clears the record.
void ReleaseNtfsVolume(NtfsVolumeData& v);

// The account of the process's user, kept in the record; false when the token cannot be read.
BOOL LookUpCurrentUser(NtfsVolumeData& v);

}  // namespace NueRtns
