/*
 * Finds the desktop's handler for a link scheme by reading key files in the XDG search order and
 * then taking the Exec line of the desktop entry they name. It also shows message boxes, both on
 * standard error and through a dialog program, and opens help files with xdg-open. An environment
 * variable counts only when it holds an absolute path. Key files are read by one small,
 * section-aware reader that returns the first matching key.
 */
#include "platform/host/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/host/process.h"
#include "platform/win/sync.h"
#include "platform/win/wstring.h"

namespace platform {
namespace {

std::string Environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // An unset, empty or relative value falls back, so XDG_CONFIG_HOME="cfg" is ignored.
    return value != nullptr && *value == '/' ? std::string(value) : fallback;
}

// The non-empty parts of a list.
std::vector<std::string> Entries(const std::string& list, char separator) {
    std::vector<std::string> parts = SplitList(list, separator);
    // Empty parts are dropped, so "a::b:" gives {"a", "b"}.
    std::erase(parts, std::string());
    return parts;
}

std::string Trim(const std::string& text) {
    // Only spaces, tabs and carriage returns are trimmed; a line made of nothing else gives an
    // empty string.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of `key` in section `section` of a desktop-style key file.
std::optional<std::string> KeyFileValue(const std::string& file, const std::string& section, const std::string& key) {
    std::ifstream in(file);
    std::string line, current;
    // A file that cannot be opened yields no lines and so no value; lines starting with '#' are
    // skipped, and a key that appears twice in a section answers with its first value.
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        // Both the key and the value are trimmed, so "Exec = run %u" matches "Exec" and gives "run
        // %u".
        if (current == section && equals != std::string::npos && Trim(line.substr(0, equals)) == key) {
            return Trim(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::u16string> DesktopSchemeHandlerCommand(std::string_view scheme) {
    // With HOME unset or relative, the folders under it are built from "/".
    const std::string home = Environment("HOME", "/");
    const std::string configHome = Environment("XDG_CONFIG_HOME", home + "/.config");
    const std::string dataHome = Environment("XDG_DATA_HOME", home + "/.local/share");
    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");

    std::vector<std::string> applicationFolders{dataHome + "/applications"};
    // The user's data folder comes first, then XDG_DATA_DIRS, or "/usr/local/share:/usr/share"
    // when that is unset or empty.
    for (const auto& folder : Entries(dataDirs != nullptr && *dataDirs != 0 ? dataDirs : "/usr/local/share:/usr/share", ':')) {
        applicationFolders.push_back(folder + "/applications");
    }
    // The search order is: the user's config mimeapps.list, those of XDG_CONFIG_DIRS (default
    // "/etc/xdg"), then each applications folder's mimeapps.list before its defaults.list. The
    // first list with the key wins.
    std::vector<std::string> lists{configHome + "/mimeapps.list"};
    for (const auto& folder : Entries(configDirs != nullptr && *configDirs != 0 ? configDirs : "/etc/xdg", ':')) {
        lists.push_back(folder + "/mimeapps.list");
    }
    for (const auto& folder : applicationFolders) {
        lists.push_back(folder + "/mimeapps.list");
        lists.push_back(folder + "/defaults.list");
    }

    const std::string mimeType = "x-scheme-handler/" + std::string(scheme);
    for (const std::string& list : lists) {
        const auto entries = KeyFileValue(list, "Default Applications", mimeType);
        if (!entries) continue;
        // The value is a ';'-separated list of desktop file names. Each name is looked for in
        // every applications folder in order, and a list whose entries are all missing or lack an
        // Exec falls through to the next list.
        for (const std::string& entry : Entries(*entries, ';')) {
            for (const std::string& folder : applicationFolders) {
                if (auto exec = KeyFileValue(folder + "/" + entry, "Desktop Entry", "Exec"); exec && !exec->empty()) {
                    // The Exec value is returned as it stands; field codes in it are not expanded
                    // here.
                    return Utf8ToUtf16(*exec);
                }
            }
        }
    }
    return std::nullopt;
}

MessageBoxPresenter DesktopMessageBoxPresenter() {
    return [](HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
        const std::u16string body = text != nullptr ? text : u"";
        const std::u16string title = caption != nullptr ? caption : u"";
        // The box is always written to standard error, so it is seen even when no dialog can be
        // shown.
        std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(title).c_str(), Utf16ToUtf8(body).c_str());
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // A non-empty DISPLAY or WAYLAND_DISPLAY counts as a graphical session.
        if ((x11 != nullptr && *x11 != 0) || (wayland != nullptr && *wayland != 0)) {
            const std::vector<std::vector<std::u16string>> dialogs{
                {u"zenity", u"--error", u"--title", title, u"--text", body},
                {u"kdialog", u"--title", title, u"--error", body},
                {u"xmessage", u"-center", title + u": " + body},
            };
            for (const auto& dialog : dialogs) {
                // The first dialog program found on the search path is the only one used: the loop
                // breaks after it even when CreateProcessW fails.
                if (!FindProgram(dialog.front())) continue;
                std::u16string line = JoinCommandLine(dialog);
                PROCESS_INFORMATION started{};
                if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &started)) {
                    // Blocks the caller until the user closes the dialog.
                    WaitForSingleObject(started.hProcess, INFINITE);
                    CloseHandle(started.hProcess);
                    CloseHandle(started.hThread);
                }
                break;
            }
        }
        // The low four bits of `type` choose the button set: MB_YESNO answers IDYES and every
        // other set answers IDOK, with no answer read from the user.
        return (type & 0x0F) == MB_YESNO ? IDYES : IDOK;
    };
}

}  // namespace platform

HWND HtmlHelpW(HWND, LPCWSTR file, UINT command, std::uintptr_t) {
    // Only HH_DISPLAY_TOPIC with a file does anything; every call returns no window.
    if (file == nullptr || command != HH_DISPLAY_TOPIC) return nullptr;
    std::u16string path = file;
    const std::size_t topic = path.find(u"::");
    // "help.chm::/page.htm" becomes "help.chm".
    if (topic != std::u16string::npos) path.resize(topic);
    // Nothing is opened unless the file can be opened for reading and xdg-open is found.
    if (std::ifstream(Utf16ToUtf8(path)).good() && platform::FindProgram(u"xdg-open")) {
        // The path is quoted as one command-line argument, so spaces in it survive.
        const std::u16string parameters = platform::JoinCommandLine({path});
        ShellExecuteW(nullptr, u"open", u"xdg-open", parameters.c_str(), nullptr, SW_SHOWNORMAL);
    }
    return nullptr;
}
