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

// Opens `address` (the launcher's command line after its name, passed on unchanged as the
// browser's parameters) with the browser the http handler's registered command names. Shows
// "No default browser installed." when no command is registered and "Cannot execute Internet
// browser" when the browser does not start or the address does not fit the 259 characters the
// launcher takes (it is refused rather than cut). A command naming nothing starts nothing.
void OpenAddress(std::u16string_view address);

}  // namespace Launcher
