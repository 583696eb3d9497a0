// The device path an engine opens for a volume named by a request: "\\.\X:" on the old system,
// else the volume's GUID path (looked up through the function bound by name at run time), in
// both cases without the trailing backslash.
#pragma once

#include "platform/win/wintypes.h"

namespace VolumePaths {

inline constexpr int kDevicePathChars = 51;

// `name` is "X:\" (or "X:") or a volume GUID path. Fills the drive letter (0 for a GUID path)
// and the device path; false when the volume cannot be named that way on this system.
bool DevicePathFor(LPCWSTR name, WCHAR& driveLetter, WCHAR* devicePath);

// Whether GetVersionExW reports major version 4.
bool OldSystem();

}  // namespace VolumePaths
