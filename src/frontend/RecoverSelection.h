// The recover request built from the found files the user picked, straight from their records:
// an NTFS file whose record number is not above 0 (read as a signed value) is left out, a FAT
// file's folder and name are joined into its path. Also the reading of an ID a person types.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/FoundFiles.h"

namespace RecoverSelection {

// An ID as a person types it: decimal digits only (a leading 0 is no octal mark), the whole text,
// at most 4294967295; nothing for anything else ("", "12x", "-1", "0x1F").
std::optional<DWORD> ParseTypedId(std::string_view text);

// The recover payload for the files at `picked` (indexes into `files`, in the order wanted);
// empty when no file gives an entry. `skipExisting`: files already written by an earlier run
// (same name, size and time) are skipped. `sizes`, when given, receives the byte size of each
// entry sent, in the order sent (what a progress display measures the run by).
std::vector<BYTE> BuildPayload(const FoundFiles& files, std::span<const std::size_t> picked, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine, bool skipExisting = false,
                               std::vector<ULONGLONG>* sizes = nullptr);

// Why a typed destination cannot take a recovery. A destination is a host folder named by its
// absolute path: a drive-letter form ("F:\Recovered") or a relative path would only make a
// folder of that name wherever the program happens to run.
struct DestinationRefusal {
    enum class Kind { NotAbsolute, Unusable } kind;
    std::u16string why;  // Unusable: the system's reason, when it gave one
};
// Whether `typed` names a folder by its absolute host path ("/...").
bool AbsoluteDestination(std::u16string_view typed);
// Nothing when `typed` can take a recovery: an absolute path, of a folder (made when missing)
// this program can create files in, not on the disk of an attached source. Checked before a
// run, so that a destination no file can be written to is refused with its reason rather than
// failing every file.
std::optional<DestinationRefusal> CheckDestination(std::u16string_view typed);

}  // namespace RecoverSelection
