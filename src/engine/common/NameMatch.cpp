/*
 * Filters deleted files by name and by folder. Without wildcards, a name is compared whole through
 * the locale. With wildcards, both strings are copied upper-cased into stack buffers and walked
 * once from left to right, with no backtracking. A folder passes when the search path is a
 * case-insensitive prefix of it and the subfolder rule allows any remainder.
 */
#include "engine/common/NameMatch.h"

#include "platform/win/wstring.h"

namespace NameMatch {
namespace {

bool HasWildcard(LPCWSTR pattern) {
    for (LPCWSTR p = pattern; *p != 0; ++p) {
        if (*p == u'*' || *p == u'?') return true;
    }
    return false;
}

bool SameChars(const WCHAR* a, const WCHAR* b, int count) {
    for (int i = 0; i < count; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace

bool NameMatchesPattern(LPCWSTR name, LPCWSTR pattern) {
    if (pattern == nullptr || name == nullptr || *pattern == 0 || *name == 0) return false;
    if (!HasWildcard(pattern)) {
        return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, name, -1, pattern, -1) == CSTR_EQUAL;
    }
    const int patternLength = lstrlenW(pattern);
    const int nameLength = lstrlenW(name);
    if (patternLength >= kMatchBufferChars || nameLength >= kMatchBufferChars) return false;

    WCHAR pat[kMatchBufferChars];
    WCHAR nam[kMatchBufferChars];
    for (int i = 0; i <= patternLength; ++i) pat[i] = PlainUpperChar(pattern[i]);
    for (int i = 0; i <= nameLength; ++i) nam[i] = PlainUpperChar(name[i]);

    // p indexes the pattern and n the name; star records that a "*" was passed, so the next
    // literal run may start anywhere at or after n.
    int p = 0, n = 0;
    bool star = false;
    while (p < patternLength) {
        if (pat[p] == u'*') {
            ++p;
            star = true;
            continue;
        }
        if (pat[p] == u'?') {
            if (n >= nameLength) return false;
            ++p, ++n;
            star = false;
            continue;
        }
        int k = 0;
        while (p + k < patternLength && pat[p + k] != u'*' && pat[p + k] != u'?') ++k;
        const int remaining = nameLength - n;
        if (!star) {
            if (remaining < k || !SameChars(pat + p, nam + n, k)) return false;
            p += k, n += k;
        } else if (p + k == patternLength) {
            // The last segment is anchored at the end of the name; compare it in the next turn.
            if (remaining < k) return false;
            // Example: "*.TXT" against "A.TXT" gives a run ".TXT" with k 4, so n jumps to 5 - 4 =
            // 1. The next turn compares ".TXT" there and ends with n at 5, the name's length.
            n = nameLength - k;
            star = false;
        } else {
            if (n >= nameLength) return false;
            while (n + k <= nameLength && !SameChars(pat + p, nam + n, k)) ++n;
            if (n + k > nameLength) return false;
            p += k, n += k;
            star = false;
        }
    }
    // A trailing "*" leaves star set and accepts whatever is left of the name.
    return n == nameLength || star;
}

bool FolderMatchesFilter(LPCWSTR folder, LPCWSTR searchPath, DWORD includeSubDirectories) {
    if (searchPath == nullptr || *searchPath == 0) return true;
    // A search path of "\" alone, with subfolders, admits every folder without any comparison.
    if (includeSubDirectories == 1 && searchPath[0] == u'\\' && searchPath[1] == 0) return true;
    const int pathLength = lstrlenW(searchPath);
    const int folderLength = lstrlenW(folder);
    if (pathLength > folderLength) return false;
    if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, folder, pathLength, searchPath, pathLength) != CSTR_EQUAL) {
        return false;
    }
    if (includeSubDirectories == 0) return folderLength == pathLength;
    // With subfolders, a longer folder passes only when the matched prefix ends in "\": "\Docs\"
    // admits "\Docs\Old\". Any includeSubDirectories value other than 0 takes this branch.
    return folderLength == pathLength || folder[pathLength - 1] == u'\\';
}

}  // namespace NameMatch
