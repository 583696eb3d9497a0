// The console: the standard handles, whether one is a terminal, its width, and Ctrl-C.
#pragma once

#include "platform/win/wintypes.h"

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
inline constexpr DWORD CTRL_C_EVENT = 0;

// A handle for standard input, output or error (never closed by CloseHandle's callers).
HANDLE GetStdHandle(DWORD which);
// Succeeds only for a handle that is a terminal (so a pipe or a file fails, as on Windows).
BOOL GetConsoleMode(HANDLE console, DWORD* mode);

// Ctrl-C (SIGINT) calls the added handlers, newest first, on a thread of their own; when none
// answers TRUE the program ends as it would have without them. A null routine with `add` TRUE
// ignores Ctrl-C; with FALSE it restores the default.
using PHANDLER_ROUTINE = BOOL (*)(DWORD controlType);
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

namespace platform {
// Columns of the terminal behind `console`; 80 when it cannot be told.
int ConsoleColumns(HANDLE console);
}  // namespace platform
