#include "engine/common/Destination.h"

#include "platform/fileio.h"
#include "platform/hostfiles.h"
#include "platform/lasterror.h"
#include "platform/wintime.h"
#include "platform/wstring.h"

namespace Destination {
namespace {

const std::u16string kVolumeFolder = u"\\RecoveryBin\\Volume-";
const std::u16string kInProgress = u"\\RecoveryBin\\InProgress";
const std::u16string kInProgress2 = u"\\RecoveryBin\\InProgres2";

bool IsFolder(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::u16string WithoutTrailingSeparator(std::u16string path) {
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    return path;
}

// "<before>\\Unknown\\<rest>" for the bin's in-progress folders.
std::u16string MapInProgress(const std::u16string& folder, std::size_t at, std::size_t nameLength) {
    std::u16string out = folder.substr(0, at + 1) + u"Unknown\\";
    const std::size_t rest = at + nameLength;
    if (rest < folder.size()) out += folder.substr(rest + 1);
    return out;
}

}  // namespace

std::u16string MapRecoveryBinFolder(const std::u16string& folder) {
    if (const auto at = folder.find(kVolumeFolder); at != std::u16string::npos) {
        std::u16string out = folder.substr(0, at + 1);
        const auto slash = folder.find(u'\\', at + kVolumeFolder.size());
        if (slash != std::u16string::npos) out += folder.substr(slash + 1);
        return out;
    }
    if (const auto at = folder.find(kInProgress); at != std::u16string::npos) return MapInProgress(folder, at, kInProgress.size());
    if (const auto at = folder.find(kInProgress2); at != std::u16string::npos) return MapInProgress(folder, at, kInProgress2.size());
    if (folder == u"\\RecoveryBin\\") return u"";
    return folder;
}

std::u16string SafeComponent(std::u16string name) {
    for (auto& c : name) {
        if (c == u'/' || c == 0) c = u'_';
    }
    if (name.empty() || name == u"." || name == u"..") name = u"_" + name;
    return name;
}

bool CreateFolderPath(const std::u16string& path) {
    if (path.empty()) return false;
    for (std::size_t at = path.find(u'/', 1);; at = path.find(u'/', at + 1)) {
        const std::u16string prefix = at == std::u16string::npos ? path : path.substr(0, at);
        if (!prefix.empty() && !IsFolder(prefix) && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (at == std::u16string::npos) return IsFolder(path);
    }
}

bool PrepareDestination(const std::u16string& given, std::u16string& folder) {
    folder = WithoutTrailingSeparator(given);
    // Never onto the disk being recovered from: the new files could take the very clusters.
    if (folder.empty() || platform::OnAttachedSourceDisk(folder)) return false;
    return IsFolder(folder) || CreateFolderPath(folder);
}

bool BuildDestinationFolder(const std::u16string& destination, const std::u16string& volumeFolder, std::u16string& out) {
    out = WithoutTrailingSeparator(destination);
    const std::u16string mapped = MapRecoveryBinFolder(volumeFolder);
    // Each folder name of the volume becomes one safe component below the destination.
    std::size_t start = 0;
    while (start <= mapped.size()) {
        const std::size_t end = std::min(mapped.find(u'\\', start), mapped.size());
        if (end > start) out += u"/" + SafeComponent(mapped.substr(start, end - start));
        start = end + 1;
    }
    return IsFolder(out) || CreateFolderPath(out);
}

DWORD CreateUniqueOutputFile(HANDLE& file, const std::u16string& destination, const std::u16string& name,
                             bool recreateFolders, const std::u16string& volumeFolder, std::u16string& path) {
    file = INVALID_HANDLE_VALUE;
    std::u16string folder;
    if (!(recreateFolders && BuildDestinationFolder(destination, volumeFolder, folder))) {
        folder = WithoutTrailingSeparator(destination);
    }
    const std::u16string base = folder + u"/" + SafeComponent(name);
    std::u16string suffix;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        path = base + suffix;
        file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);  // made durable by DurableBatch
        if (file != INVALID_HANDLE_VALUE) return STATUS_CREATED;
        // Only a name that is taken is worth another try; anything else will fail again.
        WIN32_FIND_DATAW found{};
        const HANDLE find = FindFirstFileW(path.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) break;
        FindClose(find);
        suffix = u";" + Utf8ToUtf16(std::to_string(attempt));
    }
    path.clear();
    return STATUS_NOT_CREATED;
}

DurableBatch::DurableBatch(DWORD intervalMilliseconds) : interval_(intervalMilliseconds), lastFlush_(GetTickCount64()) {}

bool DurableBatch::Written(const std::u16string& path) {
    pending_.push_back(path);
    return GetTickCount64() - lastFlush_ < interval_ || Flush();
}

bool DurableBatch::Flush() {
    lastFlush_ = GetTickCount64();
    if (pending_.empty()) return true;
    const bool flushed = platform::FlushFileSystemsOf(pending_);
    pending_.clear();
    return flushed;
}

}  // namespace Destination
