// Setting up the FAT engine's volume record: device, geometry, layout from the boot sector,
// buffers, and the root folder as level 0 of the walk; and releasing it all.
#pragma once

#include "engine/fat/FatVolumeData.h"

namespace FueRtns {

FatVolumeData& VolumeData();

// Opens the volume named by `volumeName` ("X:\" or a GUID path with its backslash). Without
// `force`, a volume already open under that device path only has its root reloaded when the
// walk's level 0 is empty.
BOOL SetupFueVolumeDataStructures(LPCWSTR volumeName, FatVolumeData& v, BOOL force);
// Opens DevicePath and fills the geometry.
BOOL OpenFatVolume(FatVolumeData& v);
// Reads the boot sector, works out the layout and loads the root folder into the walk's level 0.
BOOL LoadFatRoot(FatVolumeData& v);
void ReleaseFatVolume(FatVolumeData& v);

}  // namespace FueRtns
