// Everything before a search, for both front ends: the folder text the user typed, checked and
// split into the volume root and the folder path; the drive types that cannot be searched; the
// volume's file system and the engine that serves it; the request. `Prepare` runs those steps
// and gives a search ready to run or the reason it cannot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// sector of NTFS or FAT that holds together, and no partition table with a partition in it.
inline constexpr std::u16string_view kNoVolumeFound = u"no NTFS or FAT volume or partition table found";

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

// `lostFolders` also scans a FAT volume's free clusters for folders nothing leads to any more;
// what it finds has no known folder, so it needs `knownFoldersOnly` off.
SearchRequest MakeSearchRequest(std::u16string_view pattern, const FolderParts& folder, bool includeSubfolders,
                                bool knownFoldersOnly, bool lostFolders = false);

// "NTFS" goes to the NTFS engine, every other name (FAT, FAT32, or none) to the FAT engine.
Controller::Engine EngineForFileSystem(std::u16string_view fileSystemName);

using Shell = BOOL (*)(RequestBuffer* request);
Shell SearchShell(Controller::Engine engine);
Shell RecoverShell(Controller::Engine engine);

// What the user asked for: the pattern, the folder text as typed, and the three choices.
struct Choices {
    std::u16string pattern;
    std::u16string folderText;
    bool includeSubfolders = true;
    bool knownFoldersOnly = false;
    bool lostFolders = false;
};

// A search ready to run: the volume and folder, the volume's file-system name, the engine that
// serves it, its search shell and the packed request's payload.
struct Prepared {
    FolderParts folder;
    std::u16string fileSystem;
    Controller::Engine engine = Controller::Engine::Fat;
    Shell shell = nullptr;
    std::vector<BYTE> payload;
};

// Why a search was not started: a folder text the search cannot use (the user's mistake), or a
// volume it cannot search. The reason is a message number, or (when `message` is 0) `text`.
struct Refusal {
    enum class Kind { BadFolderText, RefusedVolume };
    Kind kind = Kind::BadFolderText;
    DWORD message = 0;
    std::u16string text;
};

// The steps before a search, in order: the folder text checked and split, the drive type, a
// whole-disk image named as one volume (which holds partitions, not a file system), the volume's
// file-system name and with it the engine (a source with none is refused with `kNoVolumeFound`),
// and the request. It reads the volume's information (a moment on a device), but starts nothing.
std::variant<Prepared, Refusal> Prepare(const Choices& choices);

// Lets go of both engines' volume records (devices, buffers) when no search or recovery runs.
void ReleaseEngineVolumes();

}  // namespace SearchSetup
