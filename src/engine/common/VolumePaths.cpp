/*
 * Turns a request's volume name into the device path an engine opens, and takes the folder part
 * out of a listed file's path. The GUID lookup binds GetVolumeNameForVolumeMountPointW from
 * KERNEL32 on each call and frees the module afterwards.
 */
#include "engine/common/VolumePaths.h"

#include <string>

#include "platform/win/modules.h"
#include "platform/host/system.h"
#include "platform/win/wstring.h"

namespace VolumePaths {
namespace {

using GetVolumeNameFunction = BOOL (*)(LPCWSTR, LPWSTR, DWORD);

// False when KERNEL32 or the function cannot be found, or when the lookup itself fails.
bool VolumeNameFor(LPCWSTR mountPoint, WCHAR* out, DWORD size) {
    HMODULE kernel = LoadLibraryW(u"KERNEL32");
    if (kernel == nullptr) return false;
    const auto get = reinterpret_cast<GetVolumeNameFunction>(GetProcAddress(kernel, "GetVolumeNameForVolumeMountPointW"));
    const bool ok = get != nullptr && get(mountPoint, out, size);
    FreeLibrary(kernel);
    return ok;
}

// Strips at most one trailing backslash: "\\?\Volume{...}\" becomes "\\?\Volume{...}".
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
    // A name with no colon is taken as a GUID path and copied as given, cut to kDevicePathChars
    // including the terminator. A colon as the first character has no letter before it and is
    // refused.
    if (colon == std::u16string::npos || colon == 0) {
        if (colon == 0 || OldSystem()) return false;  // GUID paths did not exist on the old system
        lstrcpynW(devicePath, name, kDevicePathChars);
        RemoveTrailingBackslash(devicePath);
        return true;
    }
    // The letter is the character just before the first colon, so "X:\" and "X:" both give X.
    driveLetter = text[colon - 1];
    if (OldSystem()) {
        // The old system opens "\\.\X:" directly, with no GUID lookup.
        FormatW(devicePath, kDevicePathChars, u"\\\\.\\%c:", driveLetter);
        return true;
    }
    // Eight characters hold "X:\" and its terminator with room to spare.
    WCHAR root[8];
    FormatW(root, 8, u"%c:\\", driveLetter);
    if (!VolumeNameFor(root, devicePath, kDevicePathChars)) return false;
    RemoveTrailingBackslash(devicePath);
    return true;
}

bool FolderOfListedPath(const std::u16string& path, const std::u16string& name, std::u16string& folder) {
    // The name is matched against the path's tail ignoring case, so "X:\Docs\A.TXT" ends in
    // "a.txt".
    if (name.empty() || path.size() < name.size() ||
        CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path.c_str() + (path.size() - name.size()), -1, name.c_str(), -1) !=
            CSTR_EQUAL) {
        return false;
    }
    const std::u16string head = path.substr(0, path.size() - name.size());
    if (head.find(u'\\') == std::u16string::npos) {
        folder.assign(1, u'\\');
        return true;
    }
    // For a GUID path the volume part ends at its closing brace, else at the drive colon. The
    // folder must begin with a backslash right after that point and end with one: for "X:\Docs\"
    // the colon is at 1, head[2] is a backslash, and the folder is "\Docs\".
    const std::size_t volumeEnd = head.rfind(u"\\\\?\\", 0) == 0 ? head.find(u'}') : head.find(u':');
    if (volumeEnd == std::u16string::npos || head.back() != u'\\' || head.size() <= volumeEnd + 1 || head[volumeEnd + 1] != u'\\') {
        return false;
    }
    folder = head.substr(volumeEnd + 1);
    return true;
}

}  // namespace VolumePaths
