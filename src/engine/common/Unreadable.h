// What a search could not read: the areas it skipped (MFT records, table pages, folders), and
// an image that holds only part of its volume. Said once, at the end of the search, in one box,
// so that a user knows the list may be incomplete.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/win/wintypes.h"

namespace Unreadable {

struct Area {
    ULONGLONG count;
    const char16_t* one;   // "MFT record"
    const char16_t* many;  // "MFT records"
};

// The box's text for the areas skipped on the volume `volumeRoot`, and the folders walked that
// could not be named or checked in full (`damaged`); empty when there is nothing of either and
// the volume is whole.
std::u16string SearchText(std::initializer_list<Area> areas, LPCWSTR volumeRoot, std::initializer_list<Area> damaged = {});

// Posts that box (a warning: the search itself ran) when there is something to say.
void ReportSearch(std::initializer_list<Area> areas, LPCWSTR volumeRoot, std::initializer_list<Area> damaged = {});

// The refusal of a volume that could not be set up, with the partial-image note when that is
// the reason.
void ReportNotSetUp(LPCWSTR volumeRoot);

}  // namespace Unreadable
