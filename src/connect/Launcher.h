// The web-link launcher's one decision: which program a registered http command names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Launcher {

// The executable of a registered browser command (at most 260 characters are looked at). A
// Windows command names it up to ".EXE" (upper-cased, one leading quote skipped):
// "\"D:\\Program Files\\B\\b.exe\" -url \"%1\"" gives D:\PROGRAM FILES\B\B.EXE. A command of this
// host has no ".EXE": its first word, quoted or not, case kept ("firefox %u" gives firefox). A
// Windows path without ".EXE", or an empty command, names nothing.
std::optional<std::u16string> BrowserExecutable(std::u16string_view command);

}  // namespace Launcher
