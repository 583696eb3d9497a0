// UTF-16 strings: lengths, bounded copies, case-insensitive comparison, upper-casing,
// conversion to and from the host's UTF-8, and the few printf-style formats the program uses.
//
// "Locale" on this host: file names on a volume are UTF-16 and their case rules are Unicode's
// simple upper-case mapping (the table an NTFS volume carries is built from it). Comparisons
// that Windows would make "in the system default locale" use exactly that mapping here, taken
// from the C library's built-in C.UTF-8 character classes, so the result does not depend on the
// LANG or LC_ALL of the user who runs the program. Characters outside the 16-bit plane
// (surrogate pairs) compare by code unit.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/wintypes.h"

int lstrlenW(LPCWSTR text);
// Copies at most maxChars - 1 characters and always terminates (when maxChars > 0).
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int maxChars);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

inline constexpr DWORD LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr DWORD LOCALE_USER_DEFAULT = 0x0400;
inline constexpr DWORD NORM_IGNORECASE = 0x00000001;
inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// A count of -1 means "up to the NUL". Returns 0 with ERROR_INVALID_PARAMETER for a null string.
int CompareStringW(DWORD locale, DWORD flags, LPCWSTR a, int countA, LPCWSTR b, int countB);

// Upper-cases in place with the locale rules above; returns the string.
LPWSTR CharUpperW(LPWSTR text);
WCHAR UpperChar(WCHAR c);
// A letter of any script, by the same character classes.
BOOL IsCharAlphaW(WCHAR c);
// The plain rule: only a-z become A-Z.
WCHAR PlainUpperChar(WCHAR c);

// Host conversion. Unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::string Utf16ToUtf8(LPCWSTR text);
// The same, appended to `out` (a listing reuses one buffer for every line).
void AppendUtf8(std::u16string_view text, std::string& out);
std::u16string Utf8ToUtf16(std::string_view text);

// Formats with %%, %c, %s (a UTF-16 string), %d, %i, %u, %x, %X, each with optional "-", "0",
// width, and an "l" or "ll"/"I64" size. Output is cut to capacity - 1 characters and always
// terminated. Returns the characters written.
int FormatW(LPWSTR dest, std::size_t capacity, LPCWSTR format, ...);
// The Windows form: at most 1024 characters are written, as Windows limits it.
int wsprintfW(LPWSTR dest, LPCWSTR format, ...);
