// The calling thread's last-error code.
#pragma once

#include "platform/win/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
