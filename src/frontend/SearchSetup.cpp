#include "frontend/SearchSetup.h"

#include "engine/common/VolumePaths.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "engine/ntfs/NueRtns.h"
#include "platform/sources/volumes.h"
#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace SearchSetup {
namespace {

constexpr std::size_t kGuidChars = 36;

// The position of the first "{" when exactly 36 characters stand before the first "}".
std::optional<std::size_t> GuidBraces(std::u16string_view text) {
    const std::size_t open = text.find(u'{');
    const std::size_t close = text.find(u'}');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open ||
        close - open - 1 != kGuidChars) {
        return std::nullopt;
    }
    return open;
}

std::u16string DriveRoot(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

}  // namespace

bool IsAcceptedFolderText(std::u16string_view text) {
    if (text.size() > kMaxFolderTextChars) return false;
    if (text.size() >= 2 && IsCharAlphaW(text[0]) && text[1] == u':') return true;
    return !VolumePaths::OldSystem() && GuidBraces(text).has_value();
}

std::optional<FolderParts> SplitFolderText(std::u16string_view text) {
    if (text.size() > kMaxFolderTextChars) return std::nullopt;
    FolderParts parts;
    std::u16string_view rest;
    const std::size_t colon = text.find(u':');
    if (VolumePaths::OldSystem()) {
        if (text.size() < 2 || text[1] != u':') return std::nullopt;
        parts.root = DriveRoot(text[0]);
        rest = text.substr(2);
    } else if (colon != std::u16string_view::npos && colon != 0) {
        parts.root = DriveRoot(text[0]);
        rest = text.substr(colon + 1);
    } else if (const auto open = GuidBraces(text)) {
        parts.root = u"\\\\?\\Volume" + std::u16string(text.substr(*open, kGuidChars + 2)) + u"\\";
        rest = text.substr(*open + kGuidChars + 2);
    } else {
        return std::nullopt;
    }
    CharUpperW(parts.root.data());
    parts.folderPath = rest;
    if (parts.folderPath.empty() || parts.folderPath.back() != u'\\') parts.folderPath += u'\\';
    return parts;
}

DWORD DriveRefusal(UINT driveType) {
    switch (driveType) {
        case DRIVE_REMOVABLE:
        case DRIVE_FIXED:
            return 0;
        case DRIVE_REMOTE:
            return MSG_DRIVE_REMOTE;
        case DRIVE_CDROM:
            return MSG_DRIVE_CDROM;
        case DRIVE_RAMDISK:
            return MSG_DRIVE_RAMDISK;
        default:
            return MSG_DRIVE_UNUSABLE;
    }
}

SearchRequest MakeSearchRequest(std::u16string_view pattern, const FolderParts& folder, bool includeSubfolders,
                                bool knownFoldersOnly, bool lostFolders) {
    SearchRequest request;
    request.bIncludeSubDirectories = includeSubfolders ? 1 : 0;
    request.SearchOptions = (knownFoldersOnly ? 0 : SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER) | (lostFolders ? SEARCH_OPTION_LOST_FOLDERS : 0);
    request.FilePattern = pattern;
    request.SearchPath = folder.folderPath;
    request.VolumeRoot = folder.root;
    return request;
}

Controller::Engine EngineForFileSystem(std::u16string_view fileSystemName) {
    return fileSystemName == u"NTFS" ? Controller::Engine::Ntfs : Controller::Engine::Fat;
}

Shell SearchShell(Controller::Engine engine) {
    return engine == Controller::Engine::Ntfs ? NueDel::GetDeletedFileHeadersShell : FueDel::GetDeletedFileHeadersShell;
}

Shell RecoverShell(Controller::Engine engine) {
    return engine == Controller::Engine::Ntfs ? NueKestrun::KestrunFileShell : FueKestrun::KestrunFileShell;
}

std::variant<Prepared, Refusal> Prepare(const Choices& choices) {
    const auto parts = IsAcceptedFolderText(choices.folderText) ? SplitFolderText(choices.folderText) : std::nullopt;
    if (!parts) return Refusal{Refusal::Kind::BadFolderText, MSG_FOLDER_TEXT_INVALID, {}};
    if (const DWORD refusal = DriveRefusal(GetDriveTypeW(parts->root.c_str())); refusal != 0) {
        return Refusal{Refusal::Kind::RefusedVolume, refusal, {}};
    }
    if (const std::string advice = platform::PartitionedDiskAdvice(parts->root); !advice.empty()) {
        return Refusal{Refusal::Kind::RefusedVolume, 0, Utf8ToUtf16(advice)};
    }
    Prepared prepared;
    WCHAR fileSystem[16] = {};
    if (!GetVolumeInformationW(parts->root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16)) {
        // Blank, foreign or damaged past reading: no engine could do more than refuse it, and the
        // user is better told what was looked for and not found.
        if (GetLastError() == ERROR_UNRECOGNIZED_VOLUME) {
            return Refusal{Refusal::Kind::RefusedVolume, 0, std::u16string(kNoVolumeFound)};
        }
        fileSystem[0] = 0;
    }
    prepared.fileSystem = fileSystem;
    prepared.engine = EngineForFileSystem(prepared.fileSystem);
    prepared.shell = SearchShell(prepared.engine);
    prepared.payload = BuildSearchPayload(
        MakeSearchRequest(choices.pattern, *parts, choices.includeSubfolders, choices.knownFoldersOnly, choices.lostFolders));
    prepared.folder = *parts;
    return prepared;
}

void ReleaseEngineVolumes() {
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
}

}  // namespace SearchSetup
