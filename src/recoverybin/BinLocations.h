// Where the companion recovery bin keeps a volume's deleted files: the table relating volumes to
// their bin folders, and the path operations on it (a typed location to its canonical form, a
// canonical path to the same file inside the bin). Every result string is a zero-filled
// handle-heap block the caller frees.
#pragma once

#include <cstddef>

#include "engine/common/OrvAlloc.h"
#include "platform/win/wintypes.h"

namespace BinLocations {

inline constexpr std::size_t kVolumeNameChars = 51;
inline constexpr std::size_t kBinFolderChars = 100;
inline constexpr std::size_t kVolumeKeyChars = 268;
inline constexpr std::size_t kEntryChars = 420;

// One table entry, 840 bytes.
struct BinVolumeEntry {
    WCHAR volumeName[kVolumeNameChars];  // "Volume{...}\" as it follows "\\?\"
    WCHAR driveLetter;                   // a non-letter when the volume has none
    WCHAR binFolder[kBinFolderChars];
    WCHAR volumeKey[kVolumeKeyChars];
};
static_assert(sizeof(BinVolumeEntry) == kEntryChars * 2);

// The table as the main window holds it.
struct BinVolumeTable {
    OrvAlloc::HeapHandle block = 0;
    std::size_t count = 0;
};
// Replaces the table from a table message record: its byte size is the record's third 32-bit
// word, its bytes follow from byte 538. False (the old table kept) when the record is short or
// the size is not whole entries or memory runs out.
bool ReplaceTable(BinVolumeTable& table, const BYTE* record, std::size_t recordSize);
inline constexpr std::size_t kTableBytesOffset = 538;

// Scans from `start` for the entry the path's volume part names; `start` receives its index and
// `cursor` moves past the volume part.
bool FindVolumeForPath(const BinVolumeEntry* table, std::size_t count, std::size_t& start, LPCWSTR& cursor);
// "*" for an empty location or "*"; else the matching entry's key, "\" and the rest. No match:
// a warning box and 0.
OrvAlloc::HeapHandle CanonicalLocation(const BinVolumeEntry* table, std::size_t count, LPCWSTR typed);
// The path inside the bin for a canonical path; 0 when no entry's key starts it.
OrvAlloc::HeapHandle BinPathForLocation(const BinVolumeEntry* table, std::size_t count, LPCWSTR path, bool useRoot,
                                        LPCWSTR root);
bool DriveLetterForBinFolder(const BinVolumeEntry* table, std::size_t count, LPCWSTR name, WCHAR& letter);

}  // namespace BinLocations
