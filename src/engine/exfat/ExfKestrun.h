// exFAT file recovery: each chosen file's entry set is found again by its keys, and its data is
// written to a new file in the destination from the clusters ExFatSubs::PlanData names: clusters
// in use since are written as "*", bytes past the valid data length as zeros.
#pragma once

#include <string>

#include "engine/common/RecoverShell.h"
#include "engine/common/Reports.h"
#include "engine/common/Requests.h"
#include "engine/exfat/ExFatVolumeData.h"
#include "platform/fs/exfat_format.h"

namespace ExfKestrun {

// The exFAT recovery's own step code, beside the shared ones of Reports.h.
inline constexpr DWORD EXFAT_STEP_NOT_FOUND = 75;
inline constexpr std::size_t kChunk = 65536;

BOOL KestrunFileShell(RequestBuffer* request);
// The first file of a recover request read into `sink` as its recovery would write it, and
// nothing made or reported (RecoverShell::ReadToSink).
DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink);

// The set of a listed file, found again: the one at slot `recordId2` (low bits) of the folder
// whose first cluster is `recordId1`, read as the top bits of `recordId2` say; deleted, unless
// the folder is read as a deleted one. A folder's set is not a file's.
std::optional<exfat::EntrySet> ReadExFatEntry(ExFatVolumeData& v, DWORD recordId1, DWORD recordId2);

}  // namespace ExfKestrun
