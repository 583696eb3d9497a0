// Time: FILETIME (100-ns ticks since 1601-01-01 UTC), SYSTEMTIME, local time through the host's
// time zone (TZ honoured), and FAT's DOS date and time words.
#pragma once

#include "platform/win/wintypes.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
// UTC to local. The offset is the one the host's zone had at that instant (so a summer date
// reads in summer time), which is what a person comparing times with their own records expects.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
// Local to UTC, with the offset the host's zone has at that local time (an hour skipped or
// repeated at a change of offset is resolved as the C library resolves it).
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// Reads the host's time zone (TZ) again; for a program or test that changes TZ while it runs.
void ReloadTimeZone();
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME* fileTime);
// Milliseconds since an arbitrary start, never going back (the monotonic clock).
ULONGLONG GetTickCount64();

inline ULONGLONG FileTimeTicks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME FileTimeFromTicks(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
