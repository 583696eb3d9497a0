// The search dialog's side of a search: the folder text the user typed, checked and split into
// the volume root and the folder path; the drive types that cannot be searched; the request;
// and the engine that serves a volume's file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
// Lets go of both engines' volume records (devices, buffers) when no search or recovery runs.
void ReleaseEngineVolumes();

}  // namespace SearchSetup
