// Texts from a volume (file and folder names, labels) as both front ends show them. A name is
// whatever a volume holds: an ESC or BEL reaching a terminal runs a control sequence (a window
// title, a cursor move), a newline breaks a listing's lines, and a right-to-left override makes
// "gpj.exe" read as "exe.jpg". The characters of NameChars::ControlOrDirection are shown as
// escapes instead: "\x1b" for one below U+0100, "\u202e" for the others, "\udc80" for a
// surrogate without its partner. A backslash inside a name stays as it is: a name is shown in a
// column of its own, where a backslash is never a separator ("C:\Windows" reads as the name it
// is); the JSON output carries every name exactly.
#pragma once

#include <string>
#include <string_view>

namespace ShownText {

// Whether `c` is a control or direction character (a surrogate is escaped only without its
// partner, which this one unit cannot tell).
bool Escaped(char16_t c);

// Whether the text has any character to escape (nearly no name has).
bool NeedsEscape(std::u16string_view text);
// The text with every such character escaped.
std::u16string Escape(std::u16string_view text);
// The same, appended to `out` as UTF-8: a listing makes one per cell, so a text that needs no
// escape (nearly all) costs one scan on top of its conversion.
void AppendUtf8(std::u16string_view text, std::string& out);
std::string Utf8(std::u16string_view text);
// A text of several lines (a message that quotes a name): each line escaped, the line breaks
// ("\n") kept.
std::u16string EscapeLines(std::u16string_view text);

}  // namespace ShownText
