// The calling thread's last-error code.
#pragma once

#include "platform/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD error);
