// The device path an engine opens for a volume named by a request: "\\.\X:" on the old system,
// else the volume's GUID path (looked up through the function bound by name at run time), in
// both cases without the trailing backslash.
#pragma once

#include <string>

#include "platform/win/wintypes.h"

namespace VolumePaths {

inline constexpr int kDevicePathChars = 51;

// `name` is "X:\" (or "X:") or a volume GUID path. Fills the drive letter (0 for a GUID path)
// and the device path; false when the volume cannot be named that way on this system.
bool DevicePathFor(LPCWSTR name, WCHAR& driveLetter, WCHAR* devicePath);

// The folder of a listed file's path, the file's `name` taken off its end: "X:\Docs\a.txt" (or
// "\\?\Volume{...}\Docs\a.txt") gives "\Docs\". A path with no backslash before the name is a
// file listed with its folder unknown: it is written in the destination itself ("\"). No when
// the path does not end in the name.
bool FolderOfListedPath(const std::u16string& path, const std::u16string& name, std::u16string& folder);

// Whether GetVersionExW reports major version 4.
bool OldSystem();

}  // namespace VolumePaths
