// The characters of a name from a volume that must never reach a terminal or a host file name as
// they are: C0 controls, DEL and C1 controls (ESC starts terminal control sequences, a newline
// breaks a line, NUL ends a host path), and the bidirectional embeddings, overrides, isolates and
// invisible direction marks, which make a name read otherwise than it is written ("gpj.exe"
// after U+202E reads "exe.jpg"). The front ends show them escaped; host names replace them.
#pragma once

namespace NameChars {

// The two halves of a character beyond U+FFFF; either one alone names no character.
inline constexpr bool HighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline constexpr bool LowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

inline constexpr bool ControlOrDirection(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace NameChars
