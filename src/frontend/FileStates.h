// What is left of a found file's data, as both front ends show it and filter by it: the state a
// search measured (an estimate; what a recovery writes is told by its own result).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/common/Reports.h"

namespace FileStates {

// One word per state: "whole", "partial", "overwritten", "empty", "unknown".
std::string_view Word(FoundState state);
// The table's cell: the word, or for a partial file the share still free ("73%").
std::string Cell(FoundState state);

// Which files a listing keeps: every one; those of which something is still free (whole or in
// part, and those whose state could not be measured: nothing is hidden for want of knowing);
// or only the whole ones.
enum class Filter { Any, Partial, Whole };
std::optional<Filter> ParseFilter(std::string_view text);  // "any", "partial", "whole"
bool Keeps(Filter filter, FoundState state);

}  // namespace FileStates
