#include "frontend/ShownText.h"

#include <algorithm>

#include "engine/common/NameChars.h"
#include "platform/win/wstring.h"

namespace ShownText {
namespace {

// Whether the unit at `i` is shown as an escape: a control or direction character, or a
// surrogate without its partner.
bool EscapedAt(std::u16string_view text, std::size_t i) {
    const char16_t c = text[i];
    // A surrogate pair passes; a high unit at the end or before a non-low unit, or a low unit
    // first or after a non-high unit, is escaped.
    if (NameChars::HighSurrogate(c)) return i + 1 >= text.size() || !NameChars::LowSurrogate(text[i + 1]);
    if (NameChars::LowSurrogate(c)) return i == 0 || !NameChars::HighSurrogate(text[i - 1]);
    return Escaped(c);
}

void AppendEscape(char16_t c, std::u16string& out) {
    constexpr char16_t kDigits[] = u"0123456789abcdef";
    out += u'\\';
    if (c < 0x100) {
        out += u'x';
    } else {
        out += u'u';
        out += kDigits[c >> 12];
        out += kDigits[(c >> 8) & 0xF];
    }
    out += kDigits[(c >> 4) & 0xF];
    out += kDigits[c & 0xF];
}

}  // namespace

bool Escaped(char16_t c) { return NameChars::ControlOrDirection(c); }

bool NeedsEscape(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain printable ASCII and most other characters are passed at a glance.
        const char16_t c = text[i];
        // The fast path skips printable ASCII without the surrogate checks.
        if (c >= 0x20 && c < 0x7F) continue;
        if (EscapedAt(text, i)) return true;
    }
    return false;
}

std::u16string Escape(std::u16string_view text) {
    if (!NeedsEscape(text)) return std::u16string(text);
    std::u16string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (EscapedAt(text, i)) {
            AppendEscape(text[i], out);
        } else {
            out += text[i];
        }
    }
    return out;
}

void AppendUtf8(std::u16string_view text, std::string& out) {
    if (!NeedsEscape(text)) {
        ::AppendUtf8(text, out);
        return;
    }
    ::AppendUtf8(Escape(text), out);
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    AppendUtf8(text, out);
    return out;
}

std::u16string EscapeLines(std::u16string_view text) {
    std::u16string out;
    // Looping while start <= size handles an empty text and keeps a trailing "\n": "a\n" gives
    // "a", the break, then an empty last line.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(u'\n', start), text.size());
        out += Escape(text.substr(start, end - start));
        if (end < text.size()) out += u'\n';
        start = end + 1;
    }
    return out;
}

}  // namespace ShownText
