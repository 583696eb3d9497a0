// Texts from a volume (file and folder names, labels) as both front ends show them. A name is
// whatever bytes a volume holds: an ESC or BEL reaching a terminal runs a control sequence (a
// window title, a cursor move), a newline breaks a listing's lines, and a right-to-left override
// makes "gpj.exe" read as "exe.jpg". Such characters are shown as escapes instead: "\x1b" for one
// below U+0100 (C0, DEL, C1), "\u202e" for the others, "\udc80" for a surrogate without its
// partner.
//
// What is escaped: U+0000-U+001F, U+007F-U+009F, the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), and the invisible direction marks (U+200E, U+200F,
// U+061C): a mark changes nothing a reader can see in the name itself, so two names that differ
// only by one would look the same. A backslash inside a name stays as it is: a name is shown in
// a column of its own, where a backslash is never a separator ("C:\Windows" reads as the name it
// is); the machine-readable JSON output carries every name exactly.
#pragma once

#include <string>
#include <string_view>

namespace ShownText {

// Whether `c` is a control or direction character (a surrogate is escaped only without its
// partner, which this one unit cannot tell).
bool Escaped(char16_t c);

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
