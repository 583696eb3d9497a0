// Everything before a search, for both front ends: the folder text the user typed, checked and
// split into the volume root and the folder path; the drive types that cannot be searched; the
// volume's file system and the engine that serves it; the request. `Prepare` runs those steps
// and gives a search ready to run or the reason it cannot.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/Controller.h"
#include "engine/common/Requests.h"

namespace SearchSetup {

// Message numbers of the search dialog's refusals.
inline constexpr DWORD MSG_FOLDER_TEXT_CAPTION = 144;
inline constexpr DWORD MSG_FOLDER_TEXT_INVALID = 145;
inline constexpr DWORD MSG_DRIVE_REMOTE = 107;
inline constexpr DWORD MSG_DRIVE_CDROM = 109;
inline constexpr DWORD MSG_DRIVE_RAMDISK = 110;
inline constexpr DWORD MSG_DRIVE_UNUSABLE = 111;

inline constexpr std::size_t kMaxFolderTextChars = 260;

// What a source in which nothing announces a volume this program reads is refused with: no boot
// sector of NTFS, FAT or exFAT that holds together, and no partition table with a partition in it.
inline constexpr std::u16string_view kNoVolumeFound = u"no NTFS, FAT or exFAT volume or partition table found";

// A folder text is accepted when it starts with a letter and a colon ("d:\Data"), or (not on the
// old system) when exactly 36 characters stand between its first "{" and its first "}".
bool IsAcceptedFolderText(std::u16string_view text);

struct FolderParts {
    std::u16string root;        // "D:\" or "\\?\Volume{...}\", upper case
    std::u16string folderPath;  // what follows the volume part, ending in "\" ("\" for the root)
};
// Splits an accepted text; nothing for a text the search cannot use.
std::optional<FolderParts> SplitFolderText(std::u16string_view text);

// The message that refuses a drive type, or 0 for removable and fixed drives.
DWORD DriveRefusal(UINT driveType);

// `lostFolders` also scans a FAT or exFAT volume's free clusters for folders nothing leads to any more;
// what it finds has no known folder, so it needs `knownFoldersOnly` off.
SearchRequest MakeSearchRequest(std::u16string_view pattern, const FolderParts& folder, bool includeSubfolders,
                                bool knownFoldersOnly, bool lostFolders = false);

// "NTFS" goes to the NTFS engine, "exFAT" to the exFAT engine, every other name (FAT, FAT32, or
// none) to the FAT engine.
Controller::Engine EngineForFileSystem(std::u16string_view fileSystemName);

using Shell = BOOL (*)(RequestBuffer* request);
Shell SearchShell(Controller::Engine engine);
Shell RecoverShell(Controller::Engine engine);

// What the user asked for: the pattern, the folder text as typed, the three choices, and the
// size and time limits the engines apply as they apply the pattern.
struct Choices {
    std::u16string pattern;
    std::u16string folderText;
    bool includeSubfolders = true;
    bool knownFoldersOnly = false;
    bool lostFolders = false;
    SearchLimits limits;
};

// The names a search lists, from the "Files named" text. The engines take one pattern; a list
// of several ("*.txt;*.bin") is matched here, on the found files' reports, while the engine is
// asked for every name. Without patterns it keeps every file (the engine's pattern did the work).
class NameFilter {
public:
    NameFilter() = default;
    explicit NameFilter(std::vector<std::u16string> patterns) : patterns_(std::move(patterns)) {}
    bool Active() const { return !patterns_.empty(); }
    const std::vector<std::u16string>& Patterns() const { return patterns_; }
    // Whether a file's own name (no folder) matches one of the patterns, as the engines match;
    // always while not active.
    bool KeepsName(std::u16string_view name) const;
    // Whether a found file's report (ENG_FILE_FOUND) is listed: always while not active; a report
    // that does not hold a whole record is left to the list, which drops it.
    bool Keeps(std::span<const BYTE> block) const;

private:
    std::vector<std::u16string> patterns_;
};

// The "Files named" text taken apart: each pattern of a ";" list with its surrounding blanks
// trimmed, and a folder written in front of a single pattern ("X:\Trash\*", "Trash\*.txt")
// taken out of it. `refusal` says why a text cannot be searched (a folder in a list, a wildcard
// in the folder part); empty when it can.
struct PatternParts {
    std::vector<std::u16string> names;  // none: every name
    std::u16string folder;              // the folder part without its last "\", or empty
    std::u16string refusal;
};
PatternParts SplitPattern(std::u16string_view text);

// Where a pattern's folder part leads from the Look in folder: a text with its own volume
// ("X:\Trash") stands alone, one that starts with "\" is taken from the Look in volume's root,
// any other lies under the Look in folder. Nothing when the folder part names no usable volume.
std::optional<FolderParts> FolderOfPattern(const FolderParts& lookIn, std::u16string_view folder);

// What is said after a search that found nothing below the volume's root: the engines cannot
// tell a folder that never existed from one with no deleted files, so it is said as "no files
// found in X:\Folder". Empty for a search of the whole volume.
std::u16string NothingFoundText(const FolderParts& folder);

// A search ready to run: the volume and folder, the volume's file-system name, the engine that
// serves it, its search shell, the packed request's payload, and the names the front end keeps.
struct Prepared {
    FolderParts folder;
    std::u16string fileSystem;
    Controller::Engine engine = Controller::Engine::Fat;
    Shell shell = nullptr;
    std::vector<BYTE> payload;
    NameFilter names;
};

// Why a search was not started: a folder text the search cannot use (the user's mistake), or a
// volume it cannot search. The reason is a message number, or (when `message` is 0) `text`.
struct Refusal {
    enum class Kind { BadFolderText, RefusedVolume };
    Kind kind = Kind::BadFolderText;
    DWORD message = 0;
    std::u16string text;
};

// The steps before a search, in order: the folder text checked and split, the pattern taken
// apart (a folder part moves into the folder; a list is kept for the name filter), the drive type, a
// whole-disk image named as one volume (which holds partitions, not a file system), the volume's
// file-system name and with it the engine (a source with none is refused with `kNoVolumeFound`),
// and the request. It reads the volume's information (a moment on a device), but starts nothing.
std::variant<Prepared, Refusal> Prepare(const Choices& choices);

// Lets go of both engines' volume records (devices, buffers) when no search or recovery runs.
void ReleaseEngineVolumes();

}  // namespace SearchSetup
