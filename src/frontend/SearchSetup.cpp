/*
 * Turns what the user typed into a search ready to run or a refusal. Prepare checks and splits the
 * Look in text with IsAcceptedFolderText and SplitFolderText, and takes the Files named text apart
 * with SplitPattern. A folder written in the pattern then replaces or extends Look in through
 * FolderOfPattern. Next come the drive type, the partitioned-disk advice and the volume's file
 * system, which picks the engine and its shell, and the request is packed. A list of several
 * patterns is left to NameFilter, applied to each found-file report while the engine is asked for
 * every name.
 */
#include "frontend/SearchSetup.h"

#include "engine/common/NameMatch.h"
#include "engine/common/VolumePaths.h"
#include "engine/exfat/ExfDel.h"
#include "engine/exfat/ExfKestrun.h"
#include "engine/exfat/ExfRtns.h"
#include "engine/fat/FueDel.h"
#include "engine/fat/FueKestrun.h"
#include "engine/fat/FueRtns.h"
#include "engine/ntfs/NueDel.h"
#include "engine/ntfs/NueKestrun.h"
#include "engine/ntfs/NueRtns.h"
#include "frontend/ResultRows.h"
#include "platform/sources/volumes.h"
#include "platform/win/lasterror.h"
#include "platform/win/wstring.h"

namespace SearchSetup {
namespace {

// The characters of a volume GUID between its braces; with the braces, 38.
constexpr std::size_t kGuidChars = 36;

// The position of the first "{" when exactly 36 characters stand before the first "}".
std::optional<std::size_t> GuidBraces(std::u16string_view text) {
    const std::size_t open = text.find(u'{');
    const std::size_t close = text.find(u'}');
    // close < open is tested before the subtraction, so it cannot wrap. Example: "{" at 10 and "}"
    // at 47 gives 47 - 10 - 1 = 36.
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || close < open ||
        close - open - 1 != kGuidChars) {
        return std::nullopt;
    }
    return open;
}

// Example: u'd' gives "d:\"; SplitFolderText upper-cases it afterwards.
std::u16string DriveRoot(char16_t letter) { return std::u16string{letter, u':', u'\\'}; }

std::u16string_view Trimmed(std::u16string_view text) {
    constexpr std::u16string_view kBlanks = u" \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // A text of only blanks trims to empty.
    if (first == std::u16string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool HasWildcard(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }

// The volume and folder of the search, as a person would write them: "X:\Trash".
std::u16string FolderShown(const FolderParts& folder) {
    std::u16string shown = folder.root;
    std::u16string_view path = folder.folderPath;
    while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    // Leading and trailing "\" are dropped, so root "X:\" with "\Trash\" shows "X:\Trash", and a
    // search of the root shows the root alone.
    if (path.empty()) return shown;
    return shown + std::u16string(path);
}

}  // namespace

bool IsAcceptedFolderText(std::u16string_view text) {
    if (text.size() > kMaxFolderTextChars) return false;
    // IsCharAlphaW judges the letter by the system's alphabet, not only ASCII.
    if (text.size() >= 2 && IsCharAlphaW(text[0]) && text[1] == u':') return true;
    // Volume GUID texts are refused outright on the old system.
    return !VolumePaths::OldSystem() && GuidBraces(text).has_value();
}

std::optional<FolderParts> SplitFolderText(std::u16string_view text) {
    if (text.size() > kMaxFolderTextChars) return std::nullopt;
    FolderParts parts;
    std::u16string_view rest;
    const std::size_t colon = text.find(u':');
    // On the old system only a drive letter and colon at the very start are taken.
    if (VolumePaths::OldSystem()) {
        if (text.size() < 2 || text[1] != u':') return std::nullopt;
        parts.root = DriveRoot(text[0]);
        rest = text.substr(2);
    } else if (colon != std::u16string_view::npos && colon != 0) {
        parts.root = DriveRoot(text[0]);
        rest = text.substr(colon + 1);
    } else if (const auto open = GuidBraces(text)) {
        // The root becomes "\\?\Volume{...}\" with the braces kept, and the folder path is
        // whatever follows the closing brace.
        parts.root = u"\\\\?\\Volume" + std::u16string(text.substr(*open, kGuidChars + 2)) + u"\\";
        rest = text.substr(*open + kGuidChars + 2);
    } else {
        return std::nullopt;
    }
    // Upper-cases the root in place through its buffer, so "d:\" and "D:\" give the same root.
    CharUpperW(parts.root.data());
    parts.folderPath = rest;
    // An empty rest becomes "\", the root, and every folder path ends in "\": "d:Data" gives
    // "Data\", and "d:\Data" gives "\Data\".
    if (parts.folderPath.empty() || parts.folderPath.back() != u'\\') parts.folderPath += u'\\';
    return parts;
}

bool NameFilter::KeepsName(std::u16string_view name) const {
    if (!Active()) return true;
    // NameMatchesPattern takes NUL-terminated strings, so the view is copied once per call.
    const std::u16string text(name);
    for (const std::u16string& pattern : patterns_) {
        // The patterns are alternatives: the first match keeps the name.
        if (NameMatch::NameMatchesPattern(text.c_str(), pattern.c_str())) return true;
    }
    return false;
}

bool NameFilter::Keeps(std::span<const BYTE> block) const {
    if (!Active()) return true;
    const auto found = DecodeFileFound(block.data(), block.size());
    // A report that does not decode is kept here and left for the list to drop.
    if (!found) return true;
    // Only the file's own name, split from the posted path as a row would show it, is matched,
    // never its folder.
    return KeepsName(ResultRows::SplitFullName(found->fullName, found->header).name);
}

PatternParts SplitPattern(std::u16string_view text) {
    PatternParts parts;
    while (true) {
        const std::size_t semicolon = text.find(u';');
        // Pieces are trimmed and empty ones dropped: "*.txt; ;*.bin" gives "*.txt" and "*.bin",
        // and a blank text gives no names, meaning every name.
        const std::u16string_view piece = Trimmed(text.substr(0, semicolon));
        if (!piece.empty()) parts.names.emplace_back(piece);
        if (semicolon == std::u16string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    bool folderPart = false;
    for (const std::u16string& name : parts.names) folderPart = folderPart || name.find(u'\\') != std::u16string::npos;
    if (!folderPart) return parts;
    // A folder part is taken only from a single pattern.
    if (parts.names.size() > 1) {
        parts.refusal = u"Files named: a list of patterns separated by \";\" cannot name folders; put the folder in Look in";
        return parts;
    }
    const std::u16string whole = parts.names.front();
    const std::size_t slash = whole.rfind(u'\\');
    // The folder is everything before the last "\" and the name everything after: "Trash\*.txt"
    // gives "Trash" and "*.txt". "X:\Trash\" gives an empty name, so there are no names and every
    // file of that folder is listed.
    parts.folder = whole.substr(0, slash);
    if (parts.folder.empty()) parts.folder = u"\\";  // "\*.txt": the volume's root
    const std::u16string name = whole.substr(slash + 1);
    parts.names.clear();
    if (!name.empty()) parts.names.push_back(name);
    // Folder and name stay filled in when this refusal is set; Prepare stops on the refusal first.
    if (HasWildcard(parts.folder)) {
        parts.refusal = u"Files named: \"*\" and \"?\" match file names only, not folders; put the folder in Look in";
    }
    return parts;
}

std::optional<FolderParts> FolderOfPattern(const FolderParts& lookIn, std::u16string_view folder) {
    // A folder part with its own volume replaces Look in entirely, split as if typed there.
    if (IsAcceptedFolderText(folder)) return SplitFolderText(folder);
    FolderParts parts = lookIn;
    if (!folder.empty() && folder.front() == u'\\') {
        parts.folderPath = folder;
    } else {
        // A relative folder is appended to Look in's path, which already ends in "\": "\Data\" and
        // "Trash" give "\Data\Trash\".
        parts.folderPath += folder;
    }
    if (parts.folderPath.empty() || parts.folderPath.back() != u'\\') parts.folderPath += u'\\';
    // The joined text is held to the same 260-character limit as a typed folder.
    if (parts.root.size() + parts.folderPath.size() > kMaxFolderTextChars) return std::nullopt;
    return parts;
}

std::u16string NothingFoundText(const FolderParts& folder) {
    const std::u16string shown = FolderShown(folder);
    // A shown text no longer than the root means the search covered the whole volume.
    if (shown.size() <= folder.root.size()) return {};
    return u"no files found in " + shown;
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
            // Drive types not listed above, such as an unknown type or a root that does not exist,
            // get the general refusal.
            return MSG_DRIVE_UNUSABLE;
    }
}

SearchRequest MakeSearchRequest(std::u16string_view pattern, const FolderParts& folder, bool includeSubfolders,
                                bool knownFoldersOnly, bool lostFolders) {
    SearchRequest request;
    request.bIncludeSubDirectories = includeSubfolders ? 1 : 0;
    // Known-folders-only leaves out the flag that lets the engine report files whose folder is
    // unknown; lost folders add their own flag.
    request.SearchOptions = (knownFoldersOnly ? 0 : SEARCH_OPTION_INCLUDE_UNKNOWN_FOLDER) | (lostFolders ? SEARCH_OPTION_LOST_FOLDERS : 0);
    request.FilePattern = pattern;
    request.SearchPath = folder.folderPath;
    request.VolumeRoot = folder.root;
    return request;
}

Controller::Engine EngineForFileSystem(std::u16string_view fileSystemName) {
    // The comparisons are exact and case-sensitive; an empty name, as after a failed volume query,
    // goes to the FAT engine.
    if (fileSystemName == u"NTFS") return Controller::Engine::Ntfs;
    return fileSystemName == u"exFAT" ? Controller::Engine::ExFat : Controller::Engine::Fat;
}

Shell SearchShell(Controller::Engine engine) {
    switch (engine) {
        case Controller::Engine::Ntfs: return NueDel::GetDeletedFileHeadersShell;
        case Controller::Engine::ExFat: return ExfDel::GetDeletedFileHeadersShell;
        case Controller::Engine::Fat: break;
    }
    // Returning after the switch also sends any value outside the enum's three to the FAT engine;
    // RecoverShell does the same.
    return FueDel::GetDeletedFileHeadersShell;
}

Shell RecoverShell(Controller::Engine engine) {
    switch (engine) {
        case Controller::Engine::Ntfs: return NueKestrun::KestrunFileShell;
        case Controller::Engine::ExFat: return ExfKestrun::KestrunFileShell;
        case Controller::Engine::Fat: break;
    }
    return FueKestrun::KestrunFileShell;
}

std::variant<Prepared, Refusal> Prepare(const Choices& choices) {
    // A Look in text that is not accepted leaves parts empty; a folder in the pattern may still
    // supply one.
    auto parts = IsAcceptedFolderText(choices.folderText) ? SplitFolderText(choices.folderText) : std::nullopt;
    const PatternParts pattern = SplitPattern(choices.pattern);
    // A refusal from the pattern comes before any check of the folder.
    if (!pattern.refusal.empty()) return Refusal{Refusal::Kind::BadFolderText, 0, pattern.refusal};
    // A folder written in the pattern needs no Look in of its own when it names its volume.
    if (!pattern.folder.empty() && (parts || IsAcceptedFolderText(pattern.folder))) {
        // When parts is empty here, the pattern's folder names its own volume, so the empty
        // FolderParts passed is not used. A relative folder part with no usable Look in leaves
        // parts empty and is refused just below.
        parts = FolderOfPattern(parts ? *parts : FolderParts{}, pattern.folder);
    }
    if (!parts) return Refusal{Refusal::Kind::BadFolderText, MSG_FOLDER_TEXT_INVALID, {}};
    // Only removable and fixed drives go on; any other type is refused with its message.
    if (const DWORD refusal = DriveRefusal(GetDriveTypeW(parts->root.c_str())); refusal != 0) {
        return Refusal{Refusal::Kind::RefusedVolume, refusal, {}};
    }
    // Non-empty advice, as for a whole-disk image named as one volume, refuses the volume with
    // that text.
    if (const std::string advice = platform::PartitionedDiskAdvice(parts->root); !advice.empty()) {
        return Refusal{Refusal::Kind::RefusedVolume, 0, Utf8ToUtf16(advice)};
    }
    Prepared prepared;
    WCHAR fileSystem[16] = {};
    // The 16-character buffer receives the volume's file-system name, which picks the engine
    // below.
    if (!GetVolumeInformationW(parts->root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 16)) {
        // Blank, foreign or damaged past reading: no engine could do more than refuse it, and the
        // user is better told what was looked for and not found.
        if (GetLastError() == ERROR_UNRECOGNIZED_VOLUME) {
            return Refusal{Refusal::Kind::RefusedVolume, 0, std::u16string(kNoVolumeFound)};
        }
        // Any other failure leaves the name empty, which selects the FAT engine.
        fileSystem[0] = 0;
    }
    prepared.fileSystem = fileSystem;
    prepared.engine = EngineForFileSystem(prepared.fileSystem);
    prepared.shell = SearchShell(prepared.engine);
    // One pattern goes to the engine; a list is matched on the reports, the engine asked for all.
    const std::u16string enginePattern = pattern.names.size() == 1 ? pattern.names.front() : std::u16string();
    if (pattern.names.size() > 1) prepared.names = NameFilter(pattern.names);
    SearchRequest request =
        MakeSearchRequest(enginePattern, *parts, choices.includeSubfolders, choices.knownFoldersOnly, choices.lostFolders);
    // The size and time limits are copied in after the request is built, since MakeSearchRequest
    // does not take them.
    request.Limits = choices.limits;
    prepared.payload = BuildSearchPayload(request);
    prepared.folder = *parts;
    return prepared;
}

void ReleaseEngineVolumes() {
    // Releases each engine's current volume record, whether or not that engine was used.
    NueRtns::ReleaseNtfsVolume(NueRtns::VolumeData());
    FueRtns::ReleaseFatVolume(FueRtns::VolumeData());
    ExfRtns::ReleaseExFatVolume(ExfRtns::VolumeData());
}

}  // namespace SearchSetup
