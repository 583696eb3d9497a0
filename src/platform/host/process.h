// Starting programs. Programs are started directly, never through a shell: a command line is
// split into arguments by the Windows rules and handed to the program as they stand, so no text
// in it (an address, a file name) can ever run a command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/wintypes.h"

// ShellExecuteW's answer: a value above 32 means the program was started.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWDEFAULT = 10;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// "open" starts `file` (a path, or a name looked for along PATH) with `parameters` split into
// its arguments; it does not wait. Other verbs answer SE_ERR_NOASSOC. The started program runs
// in a session of its own, so it outlives its starter.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show);

// Starts the program that `applicationName` names, or else the command line's first argument,
// with the command line's arguments. The process handle can be waited for and gives the exit
// code; the thread handle stands for the program's main thread. Closing them leaves the
// program running (it is reaped when it ends).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// This program's command line, its arguments joined by the Windows rules (the program first).
LPWSTR GetCommandLineW();

namespace platform {

// Splits a command line's arguments as Windows programs read theirs: white space separates
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes quoting, 2n+1 give n and a literal quote; "" inside quotes is a literal
// quote; other backslashes are literal.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The inverse: arguments joined so that SplitCommandLine gives them back.
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

// What follows the program name of a command line, as Windows programs find it: the name ends
// at its closing quote when it starts with one, else at the first blank; blanks after it are
// skipped.
std::u16string_view CommandLineTail(std::u16string_view line);

// The parts of a list such as PATH, empty ones included: "a::b" gives "a", "", "b".
std::vector<std::string> SplitList(std::string_view list, char separator);

// The program a name stands for: a name with a "/" as it is; else the first executable file of
// that name in the running program's folder, then along PATH. A name ending in ".exe" (any case)
// that is not found as it stands is looked for without that ending, as written and in lower case
// ("Connect.exe" finds connect): programs of this host carry no ending.
std::optional<std::string> FindProgram(std::u16string_view name);

}  // namespace platform
