// Starting programs: the command-line rules they are started with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line's arguments as Windows programs read theirs: white space separates
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the
// quote opens or closes quoting, 2n+1 give n and a literal quote; "" inside quotes is a literal
// quote; other backslashes are literal. No shell ever sees the text.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

}  // namespace platform
