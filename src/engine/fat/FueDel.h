// The FAT search: a depth-first walk of the folder tree from the root, listing every deleted
// file entry and every file inside a deleted folder, each posted with its path and the two keys
// that find its entry again.
#pragma once

#include <string>

#include "engine/common/Requests.h"
#include "engine/fat/FatVolumeData.h"

namespace FueDel {

BOOL GetDeletedFileHeadersShell(RequestBuffer* request);


struct FileEntry {
    ULONGLONG holderLcn = 0;  // the holding folder's first LCN, 0x7FFFFFFF for the root
    BYTE entry[kEntrySize] = {};
    DWORD entryIndex = 0;     // slot of the entry in its folder
    LONG deletedFolderDepth = -1;
    DWORD percent = 0;        // of the current folder
    bool named = true;        // the path holds the entry's name (else only its folder)
    std::size_t nameChars = 0;  // the length of that name at the path's end
    // The walk's path buffer, valid until the next step: the entry's path, or its folder alone
    // when it is not named; empty once the walk is over.
    const std::u16string* path = nullptr;
};

// The steps of the walk (the walk's level buffer must be locked while they run).
bool NextFatFileEntry(FatVolumeData& v, FileEntry& out);
enum class Entered { No, Yes, Failed };
Entered EnterFatFolder(FatVolumeData& v, bool& deleted);
bool FolderLinksToParent(FatVolumeData& v);
inline constexpr int KEEP_NOTHING = 0;
inline constexpr int KEEP_FOLDERS = 5;
void CompactFolderBuffer(FatVolumeData& v, int selection);
std::u16string GetFatEntryName(const FatVolumeData& v);
// The path of the entry at the cursor, in the walk's path buffer.
const std::u16string& GetFatEntryPath(FatVolumeData& v);

// Starts a walk from the loaded root, with the root's buffer locked.
bool BeginWalk(FatVolumeData& v);
// Unlocks and frees whatever levels a walk still holds.
void EndWalk(FatVolumeData& v);

}  // namespace FueDel
