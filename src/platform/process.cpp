/*
 * Splits a UTF-16 command line into arguments by the Windows quoting rules in one pass, tracking
 * whether the scan is inside quotes and inside an argument.
 */
#include "platform/process.h"

namespace platform {

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
    std::vector<std::u16string> args;
    std::u16string current;
    bool inArgument = false, quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char16_t c = line[i];
        // A run of backslashes matters only before a quote. In a\\\"b there are three, which give
        // one backslash and a literal quote: a\"b.
        if (c == u'\\') {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
            inArgument = true;
            if (i < line.size() && line[i] == u'"') {
                current.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    current += u'"';
                    ++i;
                }
            } else {
                current.append(slashes, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            // inArgument is set even for an empty pair, so "" between spaces yields an empty
            // argument.
            inArgument = true;
            // Inside quotes a doubled quote is literal and quoting stays on: "a""b" gives a"b.
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                current += u'"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if ((c == u' ' || c == u'\t') && !quoted) {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        current += c;
        inArgument = true;
        ++i;
    }
    if (inArgument) args.push_back(current);
    return args;
}

}  // namespace platform
