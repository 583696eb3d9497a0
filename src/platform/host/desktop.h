// What the user's desktop knows: the program registered for a kind of link, and how it shows an
// error to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/messages.h"

namespace platform {

// The command of the desktop's default handler for `scheme` ("http"): the "x-scheme-handler/"
// default of the first mimeapps.list (or defaults.list) that names one, looked for as the
// freedesktop.org rules say ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, then the applications folders
// of $XDG_DATA_HOME and $XDG_DATA_DIRS), and the Exec line of the first of its desktop entries
// that exists. Nothing when the desktop names none.
std::optional<std::u16string> DesktopSchemeHandlerCommand(std::string_view scheme);

// Writes every box's caption and text to standard error and, in a graphical session, also shows
// it through the desktop's dialog program (zenity, kdialog or xmessage, the first one present),
// waiting until the user closes it. Answers with the box's first button.
MessageBoxPresenter DesktopMessageBoxPresenter();

}  // namespace platform

// Help: `file` is a help path, "FILE" or "FILE::/topic". There is no help viewer of its own on
// this host: when FILE exists it is opened with the desktop's handler for it (xdg-open), the
// topic dropped; otherwise nothing happens. Returns no window.
inline constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, std::uintptr_t data);
