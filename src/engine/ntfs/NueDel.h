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

// The steps of the search, for the recovery and for tests.
bool CheckRecord(NtfsVolumeData& v, const BYTE* record, ULONGLONG& fileTime, DWORD& kind, DWORD& reason);
bool GetFileInformation(NtfsVolumeData& v, const BYTE* record, ULONGLONG& fileTime, DWORD& kind);
// Builds v.FullName (and `folderPath`, the folder without the volume part) for v.CurrentRecord.
bool BuildFullName(NtfsVolumeData& v, std::u16string& folderPath, std::u16string& name);
// The same for a name and parent already taken from the record.
bool BuildFullNameFor(NtfsVolumeData& v, std::u16string& folderPath, const std::u16string& name, ULONGLONG parent);
// Forgets the parent-path cache (a new search or recovery starts).
void ClearParentCache(NtfsVolumeData& v);

}  // namespace NueDel
