// Setting up the exFAT engine's volume record: device, layout from the boot region (the backup
// when the main one fails), the allocation bitmap's place; and releasing it all.
#pragma once

#include "engine/exfat/ExFatVolumeData.h"

namespace ExfRtns {

ExFatVolumeData& VolumeData();

// Opens the volume named by `volumeName` ("X:\" or a GUID path with its backslash) afresh and
// reads its layout and bitmap. False, with the record released, when it is no exFAT volume the
// engine can read.
BOOL SetupExfVolumeDataStructures(LPCWSTR volumeName, ExFatVolumeData& v);
void ReleaseExFatVolume(ExFatVolumeData& v);
// The volume's root as paths begin with it: "X:\" or the device path and a backslash.
std::u16string VolumeRoot(const ExFatVolumeData& v);

}  // namespace ExfRtns
