// The size and time limits of a search as people type them, for both front ends: sizes in bytes
// or with a binary unit ("4096", "10K", "2MiB", "1 G"), and dates in ISO form ("2024-05-01",
// "2024-05-01T13:45", "2024-05-01 13:45:10"). A date means the time a file is listed with, as the
// listing shows it.
#pragma once

#include <optional>
#include <string_view>

#include "engine/common/Requests.h"

namespace LimitTexts {

// Bytes: digits, then optionally K, M, G or T (1024 and its powers, "KB"/"KiB" alike); nothing
// for anything else or a size past 2^64 - 1.
std::optional<ULONGLONG> ParseSize(std::string_view text);

// The listed-time ticks of a calendar date and time of day (seconds and minutes may be left
// out: the start of the day or minute); nothing for a text that is not one or a day that does
// not exist.
std::optional<ULONGLONG> ParseDate(std::string_view text);

// One day's ticks: a "to" date that takes its whole day in is the limit of the next day.
inline constexpr ULONGLONG kDayTicks = 86400ULL * 10'000'000ULL;

// The limits from the four texts (an empty text sets no limit), or the first text that cannot
// be read in `bad` (and nothing).
struct Texts {
    std::string_view minSize, maxSize, modifiedFrom, modifiedBefore;
};
std::optional<SearchLimits> Parse(const Texts& texts, std::string_view& bad);

}  // namespace LimitTexts
