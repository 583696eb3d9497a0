// The two filters a search applies to every deleted file: the user's name pattern and the
// folder filter.
#pragma once

#include "platform/win/wintypes.h"

namespace NameMatch {

inline constexpr int kMatchBufferChars = 260;

// Case-insensitive match of a file name against a pattern with "*" and "?". A null or empty
// pattern or name never matches. Without wildcards the whole name is compared with the locale's
// case rules; with wildcards both are upper-cased by the plain a-z rule and walked greedily: a
// segment after "*" is found at its first place (the last one is anchored at the end of the
// name) and never reconsidered, and "?" right after "*" takes one character and ends the star.
// Names or patterns of 260 characters or more do not match a wildcard pattern.
bool NameMatchesPattern(LPCWSTR name, LPCWSTR pattern);

// Whether a file's folder ("\Docs\Old\", always ending in "\") passes the search folder.
bool FolderMatchesFilter(LPCWSTR folder, LPCWSTR searchPath, DWORD includeSubDirectories);

}  // namespace NameMatch
