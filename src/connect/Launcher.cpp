#include "connect/Launcher.h"

#include "platform/process.h"
#include "platform/wstring.h"

namespace Launcher {

std::optional<std::u16string> BrowserExecutable(std::u16string_view command) {
    std::u16string upper(command.substr(0, 260));
    CharUpperW(upper.data());
    if (const std::size_t exe = upper.find(u".EXE"); exe != std::u16string::npos) {
        upper.resize(exe + 4);
        return upper[0] == u'"' ? upper.substr(1) : upper;
    }
    const auto words = platform::SplitCommandLine(command.substr(0, 260));
    if (words.empty() || words[0].empty()) return std::nullopt;
    const std::u16string& first = words[0];
    const bool windowsPath = first.find(u'\\') != std::u16string::npos || (first.size() >= 2 && first[1] == u':');
    if (windowsPath) return std::nullopt;
    return first;
}

}  // namespace Launcher
