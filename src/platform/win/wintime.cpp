/*
 * Converts between FILETIME tick counts, calendar fields, local time and DOS date words, and reads
 * the monotonic clock. Calendar conversion goes through day counts since 1970 (DaysFromCivil and
 * CivilFromDays), moved to the 1601 epoch by kDaysFrom1601To1970. Local-time conversions use the C
 * library's zone rules after RefreshTimeZone has run tzset once. ReloadTimeZone runs tzset again
 * and bumps a generation counter, which empties each thread's cached offset in
 * FileTimeToLocalFileTime. DosDateTimeToFileTime unpacks its words into a SYSTEMTIME and lets
 * SystemTimeToFileTime validate them.
 */
#include "platform/win/wintime.h"

#include <atomic>
#include <ctime>

#include "platform/win/lasterror.h"

namespace {

constexpr LONGLONG kTicksPerSecond = 10'000'000;
constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86'400;
// Adding this moves a day count from the 1970 epoch of the civil helpers to the 1601 epoch of
// FILETIME, so 1601-01-01 becomes day 0.
constexpr LONGLONG kDaysFrom1601To1970 = 134'774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day last, so (1970, 1, 1) is day 306 of year 1969.
    // The trace runs through era 4 and doe 135080, and 584388 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Floor division for negative counts keeps era and doe correct before the epoch, so doe stays
    // within 0..146096 for the unsigned casts.
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<LONGLONG>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 belong to the next year in the March-based count, which reverses the first
    // step of DaysFromCivil.
    y += m <= 2;
}

// The C library reads TZ once here, and again only when ReloadTimeZone says it changed: reading
// it on every conversion costs more than the conversion itself.
std::atomic<bool> g_zoneLoaded{false};
std::atomic<unsigned> g_zoneGeneration{0};

void RefreshTimeZone() {
    // Only the first caller, on any thread, runs tzset; every later call costs one atomic
    // exchange.
    if (!g_zoneLoaded.exchange(true)) tzset();
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The whole seconds since 1970 of a count of 100 ns ticks since 1601.
std::time_t UnixSeconds(LONGLONG ticks) {
    // Integer division drops the sub-second ticks before the epoch shift, so callers work in whole
    // seconds.
    return static_cast<std::time_t>(ticks / kTicksPerSecond - kDaysFrom1601To1970 * 86'400);
}

}  // namespace

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // Every field is range-checked, with the day checked against its month and leap years, so
    // 1900-02-29 fails. wDayOfWeek is ignored.
    if (st == nullptr || ft == nullptr || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
        st->wMonth > 12 || st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Example: 1601-01-01 00:00:00.000 gives days 0 and ticks 0.
    const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDaysFrom1601To1970;
    const LONGLONG ticks = days * kTicksPerDay +
                           ((st->wHour * 60LL + st->wMinute) * 60 + st->wSecond) * kTicksPerSecond +
                           st->wMilliseconds * 10'000LL;
    *ft = FileTimeFromTicks(static_cast<ULONGLONG>(ticks));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    // A tick count with its top bit set is negative as a LONGLONG and is rejected rather than read
    // as a date.
    if (ft == nullptr || st == nullptr || static_cast<LONGLONG>(FileTimeTicks(*ft)) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = static_cast<LONGLONG>(FileTimeTicks(*ft));
    const LONGLONG days = ticks / kTicksPerDay;
    LONGLONG rest = ticks % kTicksPerDay;
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(days - kDaysFrom1601To1970, y, m, d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    // The remainder within the day is split by repeated division, and each step keeps only what
    // lies below the unit just taken.
    st->wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    st->wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    st->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
    st->wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / 10'000);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (utc == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = static_cast<LONGLONG>(FileTimeTicks(*local));
    const std::time_t seconds = UnixSeconds(ticks);
    RefreshTimeZone();
    std::tm parts{};
    // The local ticks are broken into fields as if they were UTC, and mktime then reads those
    // fields as local time, so universal - seconds is the negated offset. In a zone two hours
    // east, local 12:00 gives a UTC instant of 10:00, and the ticks move back 7200 seconds.
    if (gmtime_r(&seconds, &parts) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A value of -1 lets mktime decide whether summer time applies at that local time.
    parts.tm_isdst = -1;
    const std::time_t universal = mktime(&parts);
    // A result earlier than 1601 is clamped to tick 0.
    const LONGLONG shifted = ticks + (static_cast<LONGLONG>(universal) - static_cast<LONGLONG>(seconds)) * kTicksPerSecond;
    *utc = FileTimeFromTicks(static_cast<ULONGLONG>(shifted < 0 ? 0 : shifted));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (utc == nullptr || local == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = static_cast<LONGLONG>(FileTimeTicks(*utc));
    const std::time_t seconds = UnixSeconds(ticks);
    RefreshTimeZone();
    // Files written together share their second; the zone's answer for the last second asked
    // is kept (per thread, and forgotten when the zone is reloaded).
    thread_local std::time_t lastSecond = 0;
    thread_local LONGLONG lastOffset = 0;
    // No generation starts at ~0u, so the first call on a thread misses the cache unless the
    // counter has reached that value.
    thread_local unsigned lastGeneration = ~0u;
    LONGLONG offsetSeconds = 0;
    // The generation is read once, so the comparison and the stored value come from the same
    // generation.
    const unsigned generation = g_zoneGeneration;
    if (generation == lastGeneration && seconds == lastSecond) {
        offsetSeconds = lastOffset;
    } else {
        std::tm parts{};
        // tm_gmtoff counts seconds east of UTC. When localtime_r fails, the offset 0 is cached
        // like any other answer.
        if (localtime_r(&seconds, &parts) != nullptr) offsetSeconds = parts.tm_gmtoff;
        lastSecond = seconds;
        lastOffset = offsetSeconds;
        lastGeneration = generation;
    }
    const LONGLONG shifted = ticks + offsetSeconds * kTicksPerSecond;
    *local = FileTimeFromTicks(static_cast<ULONGLONG>(shifted < 0 ? 0 : shifted));
    return TRUE;
}

void ReloadTimeZone() {
    tzset();
    // Setting the flag keeps RefreshTimeZone from running tzset again, and the new generation
    // makes every thread's cached offset miss on its next call.
    g_zoneLoaded = true;
    ++g_zoneGeneration;
}

BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* ft) {
    SYSTEMTIME st{};
    // The year from 1980 sits in bits 9-15, the month in bits 5-8 and the day in bits 0-4, so
    // 0x5021 gives 2020-01-01. A month or day of 0 fails in SystemTimeToFileTime.
    st.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
    st.wMonth = static_cast<WORD>((dosDate >> 5) & 0x0F);
    st.wDay = static_cast<WORD>(dosDate & 0x1F);
    st.wHour = static_cast<WORD>(dosTime >> 11);
    st.wMinute = static_cast<WORD>((dosTime >> 5) & 0x3F);
    // The time word stores seconds halved, so only even seconds come out; the hour is bits 11-15
    // and the minute bits 5-10.
    st.wSecond = static_cast<WORD>(2 * (dosTime & 0x1F));
    return SystemTimeToFileTime(&st, ft);
}

ULONGLONG GetTickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds from the monotonic clock are combined into milliseconds, and the
    // sub-millisecond part is truncated.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000;
}
