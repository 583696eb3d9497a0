// The texts behind the message numbers the engines report with. The numbers are what the
// engines and front ends agree on; the words are this program's own.
#pragma once

#include "platform/win/wintypes.h"

namespace MessageTexts {

inline constexpr DWORD kProgramTitle = 1;

// The text for a message number; an empty string for a number without one.
LPCWSTR Text(DWORD id);

}  // namespace MessageTexts
