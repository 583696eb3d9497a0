// NTFS file recovery: each chosen record is read again, checked to be still a deleted file, and
// its data written to a new file in the destination: resident data from the record, other data
// cluster by cluster, clusters now in use as "*", sparse runs as zeros, compressed units
// decompressed; the record's security descriptor goes with the file.
#pragma once

#include <string>

#include "engine/common/Reports.h"
#include "engine/common/RecoverShell.h"
#include "engine/common/Requests.h"
#include "engine/ntfs/NtfsSubs.h"

namespace NueKestrun {

// The NTFS recovery's own step codes, beside the shared ones of Reports.h (its steps end in the
// per-file results themselves).
inline constexpr DWORD NTFS_STEP_IN_USE_AGAIN = 75;
inline constexpr DWORD NTFS_STEP_NOT_DELETED_FILE = 91;

inline constexpr std::size_t kChunk = 65536;
inline constexpr ULONGLONG kClustersPerUnit = 16;
inline constexpr BYTE kFill = 0x2A;  // "*"

// 1 when the destination was usable, else 0.
BOOL KestrunFileShell(RequestBuffer* request);
// The first file of a recover request read into `sink` as its recovery would write it, and
// nothing made or reported (RecoverShell::ReadToSink): what a look before recovery shows.
DWORD KestrunFileToSink(RequestBuffer* request, RecoverShell::ByteSink& sink);

// Reads `count` bytes of the file whose runs are `runs` from byte `offset` (a cluster boundary)
// into `buffer`, whole clusters, each run against the allocation of its clusters at that moment:
// clusters in use now read "*" and set `inUse`; holes read zeros.
bool ReadFileBytes(NtfsVolumeData& v, const NtfsSubs::RunView& runs, ULONGLONG offset, std::size_t count, BYTE* buffer,
                   bool& inUse);

}  // namespace NueKestrun
