#include "engine/common/VolumePaths.h"

#include <string>

#include "platform/win/modules.h"
#include "platform/host/system.h"
#include "platform/win/wstring.h"

namespace VolumePaths {
namespace {

using GetVolumeNameFunction = BOOL (*)(LPCWSTR, LPWSTR, DWORD);

bool VolumeNameFor(LPCWSTR mountPoint, WCHAR* out, DWORD size) {
    HMODULE kernel = LoadLibraryW(u"KERNEL32");
    if (kernel == nullptr) return false;
    const auto get = reinterpret_cast<GetVolumeNameFunction>(GetProcAddress(kernel, "GetVolumeNameForVolumeMountPointW"));
    const bool ok = get != nullptr && get(mountPoint, out, size);
    FreeLibrary(kernel);
    return ok;
}

void RemoveTrailingBackslash(WCHAR* path) {
    const int n = lstrlenW(path);
    if (n > 0 && path[n - 1] == u'\\') path[n - 1] = 0;
}

}  // namespace

bool OldSystem() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwMajorVersion == 4;
}

bool DevicePathFor(LPCWSTR name, WCHAR& driveLetter, WCHAR* devicePath) {
    driveLetter = 0;
    devicePath[0] = 0;
    if (name == nullptr || *name == 0) return false;
    const std::u16string text = name;
    const auto colon = text.find(u':');
    if (colon == std::u16string::npos || colon == 0) {
        if (colon == 0 || OldSystem()) return false;  // GUID paths did not exist on the old system
        lstrcpynW(devicePath, name, kDevicePathChars);
        RemoveTrailingBackslash(devicePath);
        return true;
    }
    driveLetter = text[colon - 1];
    if (OldSystem()) {
        FormatW(devicePath, kDevicePathChars, u"\\\\.\\%c:", driveLetter);
        return true;
    }
    WCHAR root[8];
    FormatW(root, 8, u"%c:\\", driveLetter);
    if (!VolumeNameFor(root, devicePath, kDevicePathChars)) return false;
    RemoveTrailingBackslash(devicePath);
    return true;
}

}  // namespace VolumePaths
