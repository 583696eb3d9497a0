/*
 * Reads the http handler's open command from the local machine's registry, takes the browser
 * program from it with BrowserExecutable, and starts that program through ShellExecuteW with the
 * address as its parameters. Every failure shows an error box, except a command that names no
 * program, which ends silently.
 */
#include "connect/Launcher.h"

#include <array>

#include "platform/win/messages.h"
#include "platform/host/process.h"
#include "platform/host/registry.h"
#include "platform/win/wstring.h"

namespace Launcher {

std::optional<std::u16string> BrowserExecutable(std::u16string_view command) {
    std::u16string upper(command.substr(0, 260));
    CharUpperW(upper.data());
    if (const std::size_t exe = upper.find(u".EXE"); exe != std::u16string::npos) {
        upper.resize(exe + 4);
        // The cut at ".EXE" already drops a closing quote and the arguments after it, so only a
        // leading quote is left to remove.
        return upper[0] == u'"' ? upper.substr(1) : upper;
    }
    const auto words = platform::SplitCommandLine(command.substr(0, 260));
    if (words.empty() || words[0].empty()) return std::nullopt;
    const std::u16string& first = words[0];
    // A backslash or a drive colon marks a Windows path, which must have had ".EXE" to name
    // anything.
    const bool windowsPath = first.find(u'\\') != std::u16string::npos || (first.size() >= 2 && first[1] == u':');
    if (windowsPath) return std::nullopt;
    return first;
}

void OpenAddress(std::u16string_view address) {
    constexpr std::size_t kBufferCharacters = 260;
    const auto showError = [](LPCWSTR text) { MessageBoxW(nullptr, text, u"Error", MB_ICONSTOP); };

    HKEY key = nullptr;
    std::array<WCHAR, kBufferCharacters> command{};
    DWORD bytes = sizeof command;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\http\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key) != 0 ||
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(command.data()), &bytes) != 0) {
        if (key != nullptr) RegCloseKey(key);
        showError(u"No default browser installed.");
        return;
    }
    RegCloseKey(key);
    // The command ends within what the store returned (an empty value leaves it empty).
    command[bytes >= sizeof(WCHAR) ? bytes / sizeof(WCHAR) - 1 : 0] = 0;

    const auto executable = BrowserExecutable(std::u16string_view(command.data()));
    if (!executable) return;
    if (address.size() >= kBufferCharacters) {
        showError(u"Cannot execute Internet browser");
        return;
    }
    const std::u16string parameters(address);
    const auto started = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, u"open", executable->c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; 32 or below is an error code.
    if (started <= 32) showError(u"Cannot execute Internet browser");
}

}  // namespace Launcher
