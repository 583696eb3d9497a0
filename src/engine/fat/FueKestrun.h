// FAT file recovery: each chosen file's entry is found again by its keys, and its data, taken to
// lie in consecutive clusters from its first one as far as they are still free, is written to a
// new file in the destination; clusters found in use end the data and the rest reads "*".
#pragma once

#include <string>

#include "engine/common/Reports.h"
#include "engine/common/RecoverShell.h"
#include "engine/common/Requests.h"
#include "engine/fat/FatVolumeData.h"

namespace FueKestrun {

// The FAT recovery's own step code, beside the shared ones of Reports.h (its steps end in the
// per-file results themselves).
inline constexpr DWORD FAT_STEP_NOT_FOUND = 75;

inline constexpr std::size_t kChunk = 65536;
inline constexpr BYTE kFill = 0x2A;  // "*"

BOOL KestrunFileShell(RequestBuffer* request);
// The first file of a recover request read into `sink` as its recovery would write it, and
// nothing made or reported (RecoverShell::ReadToSink): what a look before recovery shows.
DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink);

// The entry of a listed file, found again: slot `recordId2` of the folder named by `recordId1`
// (bit 31: only that folder's first cluster), deleted unless inside a deleted folder; `name`
// gets its name.
bool ReadFatEntry(FatVolumeData& v, DWORD recordId1, DWORD recordId2, BYTE* entry, std::u16string& name);
// Reads `bytes` of a file from cluster `lcn` on while the clusters are free; the rest, from the
// first cluster in use, is "*" and `tailFilled` is set.
// `unreadable` is set when sectors of the data could not be read (written as "*" where they lie).
bool ReadFatFileData(FatVolumeData& v, ULONGLONG lcn, std::size_t bytes, BYTE* buffer, bool& tailFilled,
                     bool& unreadable);

}  // namespace FueKestrun
