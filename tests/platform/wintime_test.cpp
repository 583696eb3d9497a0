/*
 * Checks the Windows-style time conversions against fixed tick counts and against each other. It
 * covers SYSTEMTIME to FILETIME and back, refusal of impossible dates with
 * ERROR_INVALID_PARAMETER, packed DOS dates and times, and UTC to local time under a TZ set for a
 * single test. Expected values come from the Ticks helper, which runs SystemTimeToFileTime itself.
 * A broken conversion can therefore show up as two sides that disagree, not only as a wrong
 * constant.
 */
#include "platform/win/wintime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win/lasterror.h"

namespace {

// FILETIME counts 100-nanosecond ticks from 1601-01-01, so a day is 86400 s × 10^7 ticks =
// 864000000000.
constexpr ULONGLONG kTicks1970 = 116444736000000000ULL;
constexpr ULONGLONG kTicksPerDay = 864000000000ULL;

// The weekday field is passed as 0. If the date is refused, EXPECT_TRUE records the failure and
// the value-initialized ft yields 0 ticks.
ULONGLONG Ticks(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, ms};
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return FileTimeTicks(ft);
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    // TZ is changed and the zone reloaded in both the constructor and the destructor, so the next
    // test sees the zone it started with. Whether TZ was unset at the start is remembered
    // separately from its value, so it is unset again at the end.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        ReloadTimeZone();
    }
    ~ScopedTimeZone() {
        if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
        ReloadTimeZone();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(FileTime, KnownInstants) {
    EXPECT_EQ(Ticks(1601, 1, 1), 0u);
    EXPECT_EQ(Ticks(1970, 1, 1), kTicks1970);
    // 39 years from 1970 to 2009 with 10 leap days (1972 to 2008) give 39 × 365 + 10 = 14245 days.
    EXPECT_EQ(Ticks(2009, 1, 1), kTicks1970 + 14245 * kTicksPerDay);
    // Adding 1 ms (10000 ticks) to 23:59:58.999 reaches 23:59:59.000, one second (10^7 ticks)
    // before March 1. This only holds if 2000 is taken as a leap year with a Feb 29.
    EXPECT_EQ(Ticks(2000, 2, 29, 23, 59, 58, 999) + 10000, Ticks(2000, 3, 1) - 10'000'000);
}

TEST(FileTime, SystemTimeRoundTripAndWeekday) {
    const FILETIME ft = FileTimeFromTicks(Ticks(2024, 2, 29, 13, 45, 6, 789));
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    // wDayOfWeek counts from Sunday as 0, so Thursday is 4; the field is filled in by the
    // conversion, not taken from input.
    EXPECT_EQ(st.wDayOfWeek, 4);  // a Thursday
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 45);
    EXPECT_EQ(st.wSecond, 6);
    EXPECT_EQ(st.wMilliseconds, 789);
}

// The cases are: Feb 29 in a common year; months 13 and 0; a year before 1601; hour 24, minute 60,
// second 60 and 1000 ms; and Feb 29 1900, a century year that is not a leap year.
TEST(FileTime, RefusesDatesThatDoNotExist) {
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 0, 0, 1, 0, 0, 0, 0},
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2023, 1, 0, 1, 24, 0, 0, 0}, {2023, 1, 0, 1, 0, 60, 0, 0},
        {2023, 1, 0, 1, 0, 0, 60, 0}, {2023, 1, 0, 1, 0, 0, 0, 1000}, {1900, 2, 0, 29, 0, 0, 0, 0},
    };
    for (const auto& st : bad) {
        FILETIME ft{1, 1};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(FileTime, DosDateAndTime) {
    FILETIME ft{};
    // DOS dates keep years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in
    // bits 0 to 4. Times keep hours in bits 11 to 15, minutes in bits 5 to 10 and seconds/2 in
    // bits 0 to 4.
    ASSERT_TRUE(DosDateTimeToFileTime(0x3A21, 0, &ft));  // 2009-01-01 00:00:00
    EXPECT_EQ(FileTimeTicks(ft), Ticks(2009, 1, 1));
    // 2021-06-15 14:37:58: seconds are stored halved.
    const WORD date = static_cast<WORD>(((2021 - 1980) << 9) | (6 << 5) | 15);
    // 29 in the seconds field stands for 29 × 2 = 58 seconds, as the expected value below shows.
    const WORD time = static_cast<WORD>((14 << 11) | (37 << 5) | 29);
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
    EXPECT_EQ(FileTimeTicks(ft), Ticks(2021, 6, 15, 14, 37, 58));
    EXPECT_FALSE(DosDateTimeToFileTime(0, 0, &ft));  // month 0 is no date
}

TEST(FileTime, LocalTimeFollowsTheHostZoneAtThatInstant) {
    {
        ScopedTimeZone zone("UTC0");
        const FILETIME utc = FileTimeFromTicks(Ticks(2024, 7, 1, 12));
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        EXPECT_EQ(FileTimeTicks(local), FileTimeTicks(utc));
    }
    {
        // The POSIX rule sets one hour ahead of UTC in winter and two in summer, between the last
        // Sundays of March and October. That is why January gains one hour and July gains two.
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        const ULONGLONG hour = 36'000'000'000ULL;
        const FILETIME winter = FileTimeFromTicks(Ticks(2024, 1, 15, 12));
        const FILETIME summer = FileTimeFromTicks(Ticks(2024, 7, 15, 12));
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&winter, &local));
        EXPECT_EQ(FileTimeTicks(local), FileTimeTicks(winter) + hour);
        ASSERT_TRUE(FileTimeToLocalFileTime(&summer, &local));
        EXPECT_EQ(FileTimeTicks(local), FileTimeTicks(summer) + 2 * hour);
        // And back, sub-second ticks kept.
        for (const FILETIME utc : {winter, summer, FileTimeFromTicks(Ticks(2024, 7, 15, 12) + 1234567)}) {
            FILETIME there{}, back{};
            ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &there));
            ASSERT_TRUE(LocalFileTimeToFileTime(&there, &back));
            EXPECT_EQ(FileTimeTicks(back), FileTimeTicks(utc));
        }
    }
}

}  // namespace
