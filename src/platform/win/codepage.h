// The OEM code page of FAT short names. Bytes 0x00-0x7F are ASCII; 0x80-0xFF follow code page
// 437 (the United States OEM page, what a default Windows installation writes) unless another
// page is chosen. Only 437 is built in; the choice exists so that a caller never decodes these
// bytes as raw Latin-1 by accident.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/wintypes.h"

inline constexpr UINT CP_OEM_437 = 437;

// Decodes OEM bytes to UTF-16 (code page 437).
std::u16string OemToUtf16(std::string_view bytes, UINT codePage = CP_OEM_437);
WCHAR OemCharToUtf16(BYTE c, UINT codePage = CP_OEM_437);
