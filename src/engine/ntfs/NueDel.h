// The NTFS search: every file record not in use that is a deleted file with data, with its
// folder path rebuilt from its parents, filtered by name and folder, posted as one report each.
#pragma once

#include <string>

#include "engine/common/Requests.h"
#include "engine/ntfs/NtfsVolumeData.h"

namespace NueDel {

// The search shell: runs on the search thread; 1 when the request was read, else 0.
BOOL GetDeletedFileHeadersShell(RequestBuffer* request);

// Why the record check turns a record down.
inline constexpr DWORD REASON_IN_USE = 94;
inline constexpr DWORD REASON_NO_LINKS = 95;
inline constexpr DWORD REASON_DIRECTORY = 96;
inline constexpr DWORD REASON_NO_FILE_INFORMATION = 98;

// What the file information says of the data.
inline constexpr DWORD KIND_NO_DATA = 1;
inline constexpr DWORD KIND_NON_RESIDENT = 2;
inline constexpr DWORD KIND_RESIDENT_LIST = 3;
inline constexpr DWORD KIND_NON_RESIDENT_LIST = 4;
inline constexpr DWORD KIND_ENCRYPTED = 7;

// What the file information learned of a record.
struct FileInformation {
    bool ok = false;          // the record describes a file whose data can be read
    DWORD kind = 0;           // KIND_*; also says why a record cannot be read (0: no reason given)
    ULONGLONG fileTime = 0;   // the modification time, local
    ULONGLONG dataSize = 0;
    bool compressed = false, sparse = false;
    bool resident = false;    // the data lies in the record itself
};

// The record check's answer.
struct RecordCheck {
    DWORD reason = 0;  // 0 for a deleted file, else REASON_*
    FileInformation file;
};

// The steps of the search, for the recovery and for tests. The runs of non-resident data go into
// the run table.
RecordCheck CheckRecord(NtfsVolumeData& v, const BYTE* record);
FileInformation GetFileInformation(NtfsVolumeData& v, const BYTE* record);

// How a full name came out: not at all, with its folder path, or bare (its folder chain is
// broken, loops or would leave no room for the name).
enum class NameBuilt { No, InFolder, FolderUnknown };
// Builds v.FullName (and `folderPath`, the folder without the volume part) for a name and
// parent already taken from the record. The name goes in as it is; in the folders' names a "\"
// is written as U+29F5, so that every "\" of `folderPath` separates two folders.
NameBuilt BuildFullNameFor(NtfsVolumeData& v, std::u16string& folderPath, const std::u16string& name, ULONGLONG parent);
// Forgets the parent-path cache (a new search or recovery starts).
void ClearParentCache(NtfsVolumeData& v);

}  // namespace NueDel
