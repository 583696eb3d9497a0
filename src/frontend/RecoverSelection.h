// The recover request built from the rows the user picked, as the recover command builds it from
// the list: each row's engine values read back from their texts, an NTFS row whose first value
// is not above 0 left out, a FAT row's folder and name joined into its path.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "engine/common/Controller.h"
#include "frontend/ResultRows.h"

namespace RecoverSelection {

// An engine value's text read as wcstoul with base 0 reads it into 32 bits: decimal, 0x hex or
// 0 octal, a leading "-" negating modulo 2^32 (so "%ld" of a value with bit 31 set reads back
// whole); 0 for text without digits.
DWORD ParseEngineValue(std::u16string_view text);

// The recover payload for `rows` in their order; empty when no row gives an entry.
std::vector<BYTE> BuildPayload(const std::vector<const ResultRows::Row*>& rows, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine);

// The same for `count` rows that `rowAt` makes one at a time, for a front end that keeps its
// rows in a compact store rather than as Row values.
using RowSource = std::function<ResultRows::Row(std::size_t index)>;
std::vector<BYTE> BuildPayload(std::size_t count, const RowSource& rowAt, std::u16string_view destination,
                               bool recreateFolders, Controller::Engine engine);

}  // namespace RecoverSelection
