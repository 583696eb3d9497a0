// File records and attributes: the two record readers, the update-sequence check, the attribute
// walk, the long-name look-up and the decoding of data runs into the run table.
#pragma once

#include <optional>
#include <string>

#include "engine/common/Reports.h"
#include "engine/ntfs/NtfsVolumeData.h"

namespace NtfsSubs {

// Fetches a record in use through the driver, which answers the nearest record in use at or
// below the number; `number` receives the number that came back. `destination` receives
// BytesPerFileRecord bytes.
bool FetchRecordInUse(NtfsVolumeData& v, ULONGLONG& number, BYTE* destination);

// Reads the next record not in use at or after `number` straight from the MFT through the
// record window (the window must be locked). `number` receives the number reached; at the end
// of the MFT the result is true and `record` null. False when the record fails its check.
bool ReadRecordNotInUse(NtfsVolumeData& v, ULONGLONG& number, const BYTE*& record);
void ClearRecordWindow(NtfsVolumeData& v);

// Keeps the record window (aligned to the sector size) and the MFT bitmap locked, as reading
// records not in use needs them, and lets both go again.
class MftReading {
public:
    // A search walks the MFT in order and reads it a whole window at a time; a recovery looks
    // at one record per file, and reads just the cluster (or the record) holding it.
    enum class Reads { Window, OneRecord };
    explicit MftReading(NtfsVolumeData& v, Reads reads = Reads::Window);
    ~MftReading();
    MftReading(const MftReading&) = delete;
    MftReading& operator=(const MftReading&) = delete;
    bool ok() const { return window_ != nullptr && bitmap_; }

private:
    NtfsVolumeData& v_;
    BYTE* window_;
    OrvAlloc::LockedBlock bitmap_;
};

// The update-sequence check on a record in memory (fixes it up in place).
bool CheckUpdateSequence(BYTE* record, std::size_t size);

// The first attribute of a type: its offset in the record, or 0 when there is none.
std::size_t FindAttribute(DWORD type, const BYTE* record, std::size_t size);

// The record's long (POSIX or Win32) name, at most 258 characters, and its parent's number. Goes
// through the attribute list to the records that hold the names when there is one.
bool GetLongName(NtfsVolumeData& v, const BYTE* record, std::u16string& name, ULONGLONG& parent);

// What decoding an attribute's runs found; the runs themselves are in the run table's first block.
struct RunSummary {
    ULONGLONG count = 0;     // runs in the block
    ULONGLONG clusters = 0;  // clusters the runs cover, holes included
    DWORD key = 0;           // the attribute's place among those of its type (the block key)
};

// Decodes the runs of the attribute (type, name; empty name = unnamed) of `record` into the
// start of the run table. Nothing when the record has no standard information, the attribute
// cannot be found or is resident, or its runs are damaged or leave the volume.
std::optional<RunSummary> DecodeRuns(NtfsVolumeData& v, const BYTE* record, DWORD type, LPCWSTR name);

// A fresh snapshot of the volume's cluster allocation (bit j of byte k is cluster 8k + j, 1 in
// use) for the clusters [lcn, lcn + count) only: `bitmap` (at least (count + 15) / 8 bytes)
// receives the bits from cluster `base` (lcn rounded down to a multiple of 8) on, `bits` of them.
// Clusters past the volume's end are not in the answer.
bool GetClusterBitmapPart(NtfsVolumeData& v, ULONGLONG lcn, ULONGLONG count, std::vector<BYTE>& bitmap, ULONGLONG& base,
                          ULONGLONG& bits);

// What is left of the data whose runs DecodeRuns last put in the run table: how many of its
// clusters (holes left out) the volume's bitmap still shows free. The bitmap is read a mebibyte
// at a time as the search needs it and kept in `v` until ForgetClusterBitmap; a part that cannot
// be read leaves the state unknown.
FoundState DataStateOfRuns(NtfsVolumeData& v);
void ForgetClusterBitmap(NtfsVolumeData& v);

// The run table's first block: its run count and runs (the table must not be locked elsewhere).
struct RunView {
    ULONGLONG count = 0;
    std::vector<std::pair<LONGLONG, ULONGLONG>> runs;
};
RunView ReadRunTable(const NtfsVolumeData& v);

}  // namespace NtfsSubs
