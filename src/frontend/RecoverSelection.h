// The recover request built from the found files the user picked, straight from their records:
// an NTFS file whose record number is not above 0 (read as a signed value) is left out, a FAT
// file's folder and name are joined into its path. Also the reading of an ID a person types.
#pragma once

#include <optional>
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
// (same name, size and time) are skipped.
std::vector<BYTE> BuildPayload(const FoundFiles& files, std::span<const std::size_t> picked, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine, bool skipExisting = false);

}  // namespace RecoverSelection
