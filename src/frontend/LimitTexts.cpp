/*
 * Turns typed size and date texts into the numbers of SearchLimits. Trimmed strips spaces around
 * each text and unit, and Number and DaysIn check the date's fields. Parse reads the four texts in
 * a fixed order and stops at the first one that cannot be read.
 */
#include "frontend/LimitTexts.h"

#include <cctype>

#include "platform/win/wintime.h"

namespace LimitTexts {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Exactly `digits` digits from `at` into `value`.
bool Number(std::string_view text, std::size_t at, std::size_t digits, unsigned& value) {
    if (at + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysIn(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<ULONGLONG> ParseSize(std::string_view text) {
    text = Trimmed(text);
    ULONGLONG value = 0;
    std::size_t at = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const auto digit = static_cast<ULONGLONG>(text[at] - '0');
        // Refuses a digit that would take the value past 2^64 - 1. At 1844674407370955161, the
        // digit 5 passes and the digit 6 is refused.
        if (value > (~0ULL - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == 0) return std::nullopt;
    std::string_view unit = Trimmed(text.substr(at));
    if (unit.empty()) return value;
    int shift = 0;
    switch (std::toupper(static_cast<unsigned char>(unit.front()))) {
        case 'K': shift = 10; break;
        case 'M': shift = 20; break;
        case 'G': shift = 30; break;
        case 'T': shift = 40; break;
        default: return std::nullopt;
    }
    unit.remove_prefix(1);
    // After the letter, only "B", "iB" or nothing may follow, with the i and the B in either case.
    // "2MiB" leaves "B" and gives 2 << 20 = 2097152, while "10Ki" is refused.
    if (unit.size() == 2 && (unit[0] == 'i' || unit[0] == 'I')) unit.remove_prefix(1);
    if (unit.size() > 1 || (unit.size() == 1 && unit[0] != 'B' && unit[0] != 'b')) return std::nullopt;
    // A value above 2^(64 - shift) - 1 would lose its top bits in the shift, so it is refused.
    if (value > (~0ULL >> shift)) return std::nullopt;
    return value << shift;
}

std::optional<ULONGLONG> ParseDate(std::string_view text) {
    text = Trimmed(text);
    SYSTEMTIME day{};
    unsigned year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, second = 0;
    // Each test guards the next index. Number checks its own bounds, and the length test comes
    // before text[4] and text[7] are read.
    if (!Number(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Number(text, 5, 2, month) || text[7] != '-' ||
        !Number(text, 8, 2, dayOfMonth)) {
        return std::nullopt;
    }
    // Years before 1601 are refused, since FILETIME starts in that year. DaysIn refuses 2023-02-29
    // and 1900-02-29 but takes 2024-02-29.
    if (year < 1601 || month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > DaysIn(year, month)) return std::nullopt;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != ' ') || !Number(text, 11, 2, hour) || text.size() < 16 || text[13] != ':' ||
            !Number(text, 14, 2, minute)) {
            return std::nullopt;
        }
        // Seconds are read only when the text is exactly 19 characters long, so "2024-05-01 13:45"
        // leaves them at 0.
        if (text.size() > 16 && (text.size() != 19 || text[16] != ':' || !Number(text, 17, 2, second))) return std::nullopt;
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    }
    day.wYear = static_cast<WORD>(year);
    day.wMonth = static_cast<WORD>(month);
    day.wDay = static_cast<WORD>(dayOfMonth);
    day.wHour = static_cast<WORD>(hour);
    day.wMinute = static_cast<WORD>(minute);
    day.wSecond = static_cast<WORD>(second);
    FILETIME ticks{};
    if (!SystemTimeToFileTime(&day, &ticks)) return std::nullopt;
    return FileTimeTicks(ticks);
}

std::optional<SearchLimits> Parse(const Texts& texts, std::string_view& bad) {
    SearchLimits limits;
    // A blank text keeps the default limit. A bad text is reported as typed, without trimming, and
    // the || chain below parses no text after it.
    const auto take = [&](std::string_view text, auto parse, ULONGLONG& into) {
        if (Trimmed(text).empty()) return true;
        const std::optional<ULONGLONG> value = parse(text);
        if (!value) {
            bad = text;
            return false;
        }
        into = *value;
        return true;
    };
    if (!take(texts.minSize, ParseSize, limits.minSize) || !take(texts.maxSize, ParseSize, limits.maxSize) ||
        !take(texts.modifiedFrom, ParseDate, limits.modifiedFrom) ||
        !take(texts.modifiedBefore, ParseDate, limits.modifiedBefore)) {
        return std::nullopt;
    }
    return limits;
}

}  // namespace LimitTexts
