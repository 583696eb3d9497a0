// The exFAT engine's one volume record: the device, the layout its boot region gives, where the
// allocation bitmap lies, and what a search could not read. Handles invalid when released.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/VolumePaths.h"
#include "platform/fs/exfat_format.h"
#include "platform/win/wintypes.h"

struct ExFatVolumeData {
    // A key2 holds the entry's slot in its folder in its low bits, and in its top bits how that
    // folder's clusters are found again (ExFatSubs::FolderRead).
    static constexpr DWORD kSlotMask = 0x0FFFFFFF;
    static constexpr int kReadShift = 28;
    static constexpr int kMaxLevels = 128;
    static constexpr BYTE kFill = 0x2A;  // "*": bytes the volume cannot give
    // Stands for a backslash inside a folder's name in the paths the walk builds (U+29F5): a path's
    // backslashes are its separators alone.
    static constexpr char16_t kBackslashInFolderName = u'\u29F5';

    WCHAR DriveLetter = 0;
    WCHAR DevicePath[VolumePaths::kDevicePathChars] = {};
    HANDLE VolumeHandle = INVALID_HANDLE_VALUE;
    std::uint32_t BytesPerSector = 0;  // the device's read unit
    exfat::BootLayout Layout;
    bool Ready = false;
    // The allocation bitmap's clusters, from the root's bitmap entry; its bytes are read afresh
    // for every request (a mounted device changes under the program).
    std::vector<exfat::Extent> BitmapRuns;
    std::vector<BYTE> Bitmap;
    // Table pages kept while one request runs (the table does not change under a search; a
    // recovery forgets them before each file).
    std::map<std::uint64_t, std::vector<BYTE>> TablePages;
    // What a search could not read or walk, told at its end: folders by first cluster, table
    // pages by number.
    std::set<std::uint64_t> UnreadableFolders, UnreadablePages, TooDeepFolders, LongPathFolders;
};
