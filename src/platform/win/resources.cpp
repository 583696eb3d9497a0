/*
 * Serves a module's resource table to the loader functions. TableOf finds the table (the one
 * registered for the program, or the one a loaded module exports), Find picks an entry by type and
 * number, and each loader parses that entry's bytes. Strings are looked up on every call in the
 * single strings file. Menus, accelerator tables and pictures are parsed once into objects kept in
 * the handle table, and later calls reach them only through LookupHandleAs with the expected type.
 * A failed lookup sets the last error and returns null or 0.
 */
#include "platform/win/resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/win/handles.h"
#include "platform/win/lasterror.h"
#include "platform/win/modules.h"
#include "platform/win/wstring.h"

namespace {

// Errors set by the lookups: no table at all, a table without the type, and a table with the type
// but not the number.
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// The program's own module: a value no loaded module has.
HMODULE ProgramModule() { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000)); }

// Only the pointer and count given to SetProgramResources are kept, not the entries, so the
// entries must outlive every lookup.
struct ProgramTable {
    std::mutex mutex;
    const KestrexResourceEntry* table = nullptr;
    unsigned count = 0;
};

// Built on first use, whatever the order of static initialization, and never destroyed, so calls
// made during program exit still find it.
ProgramTable& Program() {
    static auto* program = new ProgramTable;
    return *program;
}

// The resource table of a module; nothing (with the error set) when it has none.
std::pair<const KestrexResourceEntry*, unsigned> TableOf(HMODULE module) {
    // A null module and ProgramModule both name the program. The error is set only when no table
    // was registered, and the pair then holds a null table.
    if (module == nullptr || module == ProgramModule()) {
        auto& p = Program();
        std::lock_guard lock(p.mutex);
        if (p.table == nullptr) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return {p.table, p.count};
    }
    // Any other module must export kResourceTableExport, and the function fills in the count. A
    // null table comes back with count 0 and without setting the error.
    const auto function = reinterpret_cast<KestrexResourceTableFunction>(GetProcAddress(module, kResourceTableExport));
    if (function == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return {nullptr, 0};
    }
    unsigned count = 0;
    const KestrexResourceEntry* table = function(&count);
    return {table, table != nullptr ? count : 0};
}

// A name given as a number yields that number; a name given as text yields 0, so text names look
// up entry 0.
WORD NumberOf(LPCWSTR name) { return IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)) : 0; }

// A linear scan that returns the first entry matching both type and number. On a miss the error
// tells whether the type occurred at all. Looking for menu 7 in a table with menus 1 and 2 gives
// ERROR_RESOURCE_NAME_NOT_FOUND; in a table with no menus it gives ERROR_RESOURCE_TYPE_NOT_FOUND.
const KestrexResourceEntry* Find(HMODULE module, WORD type, WORD id) {
    const auto [table, count] = TableOf(module);
    if (table == nullptr) return nullptr;
    bool typeSeen = false;
    for (unsigned i = 0; i < count; ++i) {
        if (table[i].type != type) continue;
        typeSeen = true;
        if (table[i].id == id) return &table[i];
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// A view of the entry's bytes, not a copy. A null entry gives an empty view, which the loaders
// treat as not found.
std::string_view BytesOf(const KestrexResourceEntry* entry) {
    return entry == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(entry->data), entry->size);
}

// Strips spaces, tabs and carriage returns from both ends, so CRLF line ends don't reach the
// parsers; newlines are left alone.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `line` for each line of a text.
template <typename F>
void ForEachLine(std::string_view text, F&& line) {
    // Splits on newline only: a\n\nb gives a, an empty line, then b. A final newline adds no empty
    // last line because the loop stops once the rest is empty. Carriage returns stay on the lines
    // for the caller to strip.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// "\n", "\t" and "\\" in a text of the resource files.
std::string Unescape(std::string_view s) {
    // A backslash before any other character yields that character (backslash-q gives q, two
    // backslashes give one). A backslash as the last character is kept as it is.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Accepts decimal digits only, after trimming. An empty text, any other character, or a value
// above 0xFFFF fails, so a parsed number always fits a WORD. The limit is checked after each
// digit, so 70000 fails at its last digit while 65535 passes.
bool ParseNumber(std::string_view s, unsigned long& value) {
    s = Trim(s);
    if (s.empty()) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 0xFFFF) return false;
    }
    return true;
}

// Menus, accelerator tables and pictures are objects of the handle table, so a stale or
// foreign handle is refused instead of followed.
struct MenuObject : platform::KernelObject {
    // Items in template order; a popup item's submenu handle is also held in owned.
    std::vector<platform::MenuItem> items;
    std::vector<HANDLE> owned;  // the submenus, destroyed with this menu
};

struct AcceleratorObject : platform::KernelObject {
    std::vector<ACCEL> entries;
};

struct PictureObject : platform::KernelObject {
    platform::Picture picture;
};

// Turns the typed handles, and the const pointer of PictureOf, into the HANDLE the handle table
// takes.
HANDLE AsHandle(const void* h) { return const_cast<HANDLE>(h); }

// A quoted text of a menu line, from its opening quote; "" or \" stand for a quote.
bool QuotedText(std::string_view& rest, std::string& text) {
    // On success, rest is left just past the closing quote and text holds the unescaped content.
    // For example, "&Save\tCtrl+S", 101 gives text &Save, a tab, Ctrl+S, and leaves rest as , 101.
    // Without a closing quote it fails, with rest trimmed and text untouched.
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '"') return false;
    std::string raw;
    std::size_t i = 1;
    for (; i < rest.size(); ++i) {
        // A doubled quote is a literal quote; a single one closes the text.
        if (rest[i] == '"') {
            if (i + 1 < rest.size() && rest[i + 1] == '"') {
                raw += '"';
                ++i;
                continue;
            }
            break;
        }
        // Backslash-quote is turned into a quote here because the quote would otherwise end the
        // text; other escapes are left for Unescape.
        if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
            raw += '"';
            ++i;
            continue;
        }
        raw += rest[i];
    }
    if (i >= rest.size()) return false;
    text = Unescape(raw);
    rest.remove_prefix(i + 1);
    return true;
}

// The menu template's lines from `at` on, up to the END of this level.
bool ParseMenuLevel(const std::vector<std::string_view>& lines, std::size_t& at, MenuObject& menu, int depth) {
    // Nesting deeper than 8 levels fails the whole template.
    if (depth > 8) return false;
    while (at < lines.size()) {
        std::string_view line = Trim(lines[at++]);
        // Comments, blank lines and the BEGIN or { openers are skipped, so an opener is not
        // required before a level's items.
        if (line.empty() || line.front() == '#' || line.rfind("//", 0) == 0 || line == "BEGIN" || line == "{") continue;
        // END closes a nested level. At depth 0 there is nothing to close, so a stray END fails.
        if (line == "END" || line == "}") return depth > 0;
        platform::MenuItem item;
        std::string text;
        // The recursive call reads the submenu's lines through the same index, so on return at is
        // past the submenu's END and this level carries on after it. For example, POPUP "&File",
        // BEGIN, MENUITEM "&Open", 100, GRAYED, END yields one popup item whose submenu holds
        // command 100 flagged MF_GRAYED.
        if (line.rfind("POPUP", 0) == 0) {
            std::string_view rest = line.substr(5);
            if (!QuotedText(rest, text)) return false;
            auto sub = std::make_shared<MenuObject>();
            if (!ParseMenuLevel(lines, at, *sub, depth + 1)) return false;
            // The submenu gets its own handle, recorded in owned so that DestroyMenuObject frees
            // it along with this menu.
            const HANDLE handle = platform::InsertHandle(sub);
            menu.owned.push_back(handle);
            item.text = Utf8ToUtf16(text);
            item.flags = MF_POPUP;
            item.submenu = reinterpret_cast<HMENU>(handle);
        } else if (line.rfind("MENUITEM", 0) == 0) {
            std::string_view rest = Trim(line.substr(8));
            // SEPARATOR must be the whole rest of the line, and the item carries no text or
            // command.
            if (rest == "SEPARATOR") {
                item.flags = MF_SEPARATOR;
            } else {
                if (!QuotedText(rest, text)) return false;
                rest = Trim(rest);
                if (rest.empty() || rest.front() != ',') return false;
                rest.remove_prefix(1);
                // The command runs up to the next comma or the end of the line. Each later
                // comma-separated word must be GRAYED or CHECKED; empty words, such as after a
                // trailing comma, are skipped, and any other word fails the line.
                const std::size_t comma = rest.find(',');
                unsigned long command = 0;
                if (!ParseNumber(rest.substr(0, comma), command)) return false;
                item.text = Utf8ToUtf16(text);
                item.command = static_cast<UINT>(command);
                for (std::string_view flags = comma == std::string_view::npos ? "" : rest.substr(comma + 1); !flags.empty();) {
                    const std::size_t next = flags.find(',');
                    const std::string_view flag = Trim(flags.substr(0, next));
                    if (flag == "GRAYED") {
                        item.flags |= MF_GRAYED;
                    } else if (flag == "CHECKED") {
                        item.flags |= MF_CHECKED;
                    } else if (!flag.empty()) {
                        return false;
                    }
                    if (next == std::string_view::npos) break;
                    flags.remove_prefix(next + 1);
                }
            }
        } else {
            return false;
        }
        menu.items.push_back(std::move(item));
    }
    // Running out of lines is success only at the top level; a nested level without its END fails.
    return depth == 0;
}

// Destroys owned submenus depth first, then closes this handle; CloseHandle runs whether or not
// the handle is a menu.
void DestroyMenuObject(HANDLE handle) {
    if (const auto menu = platform::LookupHandleAs<MenuObject>(handle)) {
        for (HANDLE sub : menu->owned) DestroyMenuObject(sub);
    }
    CloseHandle(handle);
}

struct KeyName {
    WORD key;
    const char* name;
};
// Display names used by GetKeyNameTextW.
constexpr KeyName kKeyNames[] = {
    {VK_TAB, "Tab"},       {VK_RETURN, "Enter"},  {VK_ESCAPE, "Esc"},     {VK_SPACE, "Space"},
    {VK_END, "End"},       {VK_HOME, "Home"},     {VK_DELETE, "Delete"},  {0x2D, "Insert"},
    {0x21, "Page Up"},     {0x22, "Page Down"},   {0x08, "Backspace"},    {0x25, "Left"},
    {0x26, "Up"},          {0x27, "Right"},       {0x28, "Down"},
};

// Key names as the accelerator files spell them.
constexpr KeyName kAcceleratorKeys[] = {
    {VK_TAB, "Tab"},       {VK_RETURN, "Return"}, {VK_ESCAPE, "Escape"},  {VK_SPACE, "Space"},
    {VK_END, "End"},       {VK_HOME, "Home"},     {VK_DELETE, "Delete"},  {0x2D, "Insert"},
    {0x21, "PageUp"},      {0x22, "PageDown"},    {0x08, "Backspace"},
};

// Shared by the icon, cursor and bitmap loaders. The three system cursors need a null module and
// no table at all. Anything else must be found in the module's table, and the picture's svg is a
// view of the resource bytes, not a copy.
HANDLE LoadPicture(HINSTANCE module, LPCWSTR name, WORD type) {
    const WORD id = NumberOf(name);
    auto picture = std::make_shared<PictureObject>();
    if (module == nullptr && type == RT_CURSOR && (id == IDC_ARROW || id == IDC_WAIT || id == IDC_HAND)) {
        picture->picture.systemCursor = id;
        return platform::InsertHandle(picture);
    }
    const KestrexResourceEntry* entry = Find(module, type, id);
    if (entry == nullptr) return nullptr;
    picture->picture.svg = BytesOf(entry);
    if (type == RT_CURSOR) {
        // The hot spot rides on the drawing's root element: data-hotspot="X,Y".
        const std::string_view svg = picture->picture.svg;
        const std::size_t at = svg.find("data-hotspot=\"");
        if (at != std::string_view::npos) {
            // Looks at no more than 16 characters after the attribute's opening quote.
            // data-hotspot="3,7" gives comma at 1 and quote at 3, so x is 3 and y is 7. A missing
            // or malformed value leaves the hot spot at 0,0.
            const std::string_view rest = svg.substr(at + 14, 16);
            const std::size_t comma = rest.find(',');
            const std::size_t quote = rest.find('"');
            unsigned long x = 0, y = 0;
            if (comma != std::string_view::npos && quote != std::string_view::npos && comma < quote &&
                ParseNumber(rest.substr(0, comma), x) && ParseNumber(rest.substr(comma + 1, quote - comma - 1), y)) {
                picture->picture.hotspotX = static_cast<int>(x);
                picture->picture.hotspotY = static_cast<int>(y);
            }
        }
    }
    return platform::InsertHandle(picture);
}

}  // namespace

// Only nullptr resolves, to the program's own module value; every name fails.
HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name == nullptr) return ProgramModule();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// The HRSRC is the table entry itself, which is how SizeofResource and LockResource read it
// without needing the module.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const KestrexResourceEntry* entry = Find(module, NumberOf(type), NumberOf(name));
    return reinterpret_cast<HRSRC>(const_cast<KestrexResourceEntry*>(entry));
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource != nullptr ? reinterpret_cast<const KestrexResourceEntry*>(resource)->size : 0;
}

const void* LockResource(HMODULE, HRSRC resource) {
    return resource != nullptr ? reinterpret_cast<const KestrexResourceEntry*>(resource)->data : nullptr;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int max) {
    std::u16string text;
    // The strings file is entry 0 of RT_STRING. On a miss, the buffer gets an empty string if it
    // has room. For text Hello, max 4 copies Hel, ends it with 0 and returns 3; max 0 or a null
    // buffer returns 5.
    if (!platform::FindStringInTable(BytesOf(Find(module, RT_STRING, 0)), id, text)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (buffer != nullptr && max > 0) buffer[0] = 0;
        return 0;
    }
    if (max == 0 || buffer == nullptr) return static_cast<int>(text.size());
    const std::size_t copied = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max - 1));
    std::memcpy(buffer, text.data(), copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name) {
    // The template is split into line views over the resource bytes, then parsed from the first
    // line at depth 0.
    const std::string_view text = BytesOf(Find(module, RT_MENU, NumberOf(name)));
    if (text.empty()) return nullptr;
    std::vector<std::string_view> lines;
    ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    auto menu = std::make_shared<MenuObject>();
    std::size_t at = 0;
    if (!ParseMenuLevel(lines, at, *menu, 0)) {
        // Submenus that already got handles are destroyed before null is returned.
        for (HANDLE sub : menu->owned) DestroyMenuObject(sub);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMENU>(platform::InsertHandle(menu));
}

HMENU GetSubMenu(HMENU menu, int position) {
    const auto object = platform::LookupHandleAs<MenuObject>(AsHandle(menu));
    // An out-of-range position, a bad handle, or an item that is not a popup all give null; a
    // non-popup item's submenu stays null.
    if (object == nullptr || position < 0 || static_cast<std::size_t>(position) >= object->items.size()) return nullptr;
    return object->items[static_cast<std::size_t>(position)].submenu;
}

// Returns -1 rather than 0 for a bad handle, so an empty menu can be told apart from a bad one.
int GetMenuItemCount(HMENU menu) {
    const auto object = platform::LookupHandleAs<MenuObject>(AsHandle(menu));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(object->items.size());
}

BOOL DestroyMenu(HMENU menu) {
    // The type check keeps a handle of another kind from being closed here.
    if (platform::LookupHandleAs<MenuObject>(AsHandle(menu)) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DestroyMenuObject(AsHandle(menu));
    return TRUE;
}

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name) {
    const std::string_view text = BytesOf(Find(module, RT_ACCELERATOR, NumberOf(name)));
    if (text.empty()) return nullptr;
    auto table = std::make_shared<AcceleratorObject>();
    bool ok = true;
    // Every non-blank line not starting with # must parse. One bad line fails the whole table, and
    // no handle is made.
    ForEachLine(text, [&](std::string_view line) {
        line = Trim(line);
        if (line.empty() || line.front() == '#') return;
        ACCEL accel{};
        if (platform::ParseAcceleratorLine(line, accel)) {
            table->entries.push_back(accel);
        } else {
            ok = false;
        }
    });
    if (!ok) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HACCEL>(platform::InsertHandle(table));
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
    const auto object = platform::LookupHandleAs<AcceleratorObject>(AsHandle(table));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (entries == nullptr) return static_cast<int>(object->entries.size());
    // A negative count is taken as 0. With 5 entries, count 3 copies the first 3 and returns 3.
    const std::size_t n = std::min<std::size_t>(object->entries.size(), static_cast<std::size_t>(std::max(count, 0)));
    std::copy_n(object->entries.begin(), n, entries);
    return static_cast<int>(n);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    // The && keeps CloseHandle from running on a handle that is not an accelerator table.
    return platform::LookupHandleAs<AcceleratorObject>(AsHandle(table)) != nullptr && CloseHandle(AsHandle(table));
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name) { return static_cast<HICON>(LoadPicture(module, name, RT_ICON)); }
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name) { return static_cast<HCURSOR>(LoadPicture(module, name, RT_CURSOR)); }
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name) { return static_cast<HBITMAP>(LoadPicture(module, name, RT_BITMAP)); }

// Any picture handle passes the check, whether it was loaded as an icon, a cursor or a bitmap;
// DeleteObject below behaves the same way.
BOOL DestroyIcon(HICON icon) {
    return platform::LookupHandleAs<PictureObject>(AsHandle(icon)) != nullptr && CloseHandle(AsHandle(icon));
}
BOOL DeleteObject(HBITMAP bitmap) {
    return platform::LookupHandleAs<PictureObject>(AsHandle(bitmap)) != nullptr && CloseHandle(AsHandle(bitmap));
}

int GetKeyNameTextW(LONG key, LPWSTR buffer, int size) {
    std::string name;
    // Only the low word of key is used. A code listed in kKeyNames takes that name, letters and
    // digits name themselves, and 0x70 to 0x7B give F1 to F12 (0x74 gives F5).
    const auto code = static_cast<WORD>(key);
    for (const KeyName& k : kKeyNames) {
        if (k.key == code) name = k.name;
    }
    if (name.empty() && ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9'))) name = std::string(1, static_cast<char>(code));
    if (name.empty() && code >= 0x70 && code <= 0x7B) name = "F" + std::to_string(code - 0x70 + 1);
    // Unlike LoadStringW there is no length query: a null buffer or a size of 0 returns 0. Longer
    // names are cut to size - 1 characters.
    if (name.empty() || buffer == nullptr || size <= 0) return 0;
    const std::u16string wide = Utf8ToUtf16(name);
    const std::size_t copied = std::min<std::size_t>(wide.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, wide.data(), copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

namespace platform {

// Replaces any earlier registration under the lock. Passing null makes later program lookups
// report ERROR_RESOURCE_DATA_NOT_FOUND.
void SetProgramResources(const KestrexResourceEntry* table, unsigned count) {
    auto& p = Program();
    std::lock_guard lock(p.mutex);
    p.table = table;
    p.count = count;
}

// Returns a copy of the items, so later changes to the menu don't reach the caller.
std::vector<MenuItem> MenuItems(HMENU menu) {
    const auto object = LookupHandleAs<MenuObject>(AsHandle(menu));
    return object != nullptr ? object->items : std::vector<MenuItem>{};
}

// The copied Picture's svg still views the resource bytes.
bool PictureOf(const void* handle, Picture& picture) {
    const auto object = LookupHandleAs<PictureObject>(AsHandle(handle));
    if (object == nullptr) return false;
    picture = object->picture;
    return true;
}

bool FindStringInTable(std::string_view table, UINT id, std::u16string& text) {
    bool found = false;
    ForEachLine(table, [&](std::string_view line) {
        // The first line carrying the number wins. Later duplicates, blank and # lines, lines
        // without a tab, and lines whose number doesn't parse are passed over; since numbers above
        // 0xFFFF never parse, such an id is never found. For example, 40003, a tab, then
        // Open\tCtrl+O gives Open, a tab, Ctrl+O.
        if (found || line.empty() || line.front() == '#') return;
        const std::size_t tab = line.find('\t');
        unsigned long number = 0;
        if (tab == std::string_view::npos || !ParseNumber(line.substr(0, tab), number) || number != id) return;
        std::string_view value = line.substr(tab + 1);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        text = Utf8ToUtf16(Unescape(value));
        found = true;
    });
    return found;
}

// The command follows the first tab and must parse as a number. The key part before it is a run of
// Ctrl, Shift or Alt, each followed by +, then one key. Ctrl+Shift+F5 with 40003 gives fVirt
// FVIRTKEY|FCONTROL|FSHIFT, key 0x74 and cmd 40003. Names match exactly, so ctrl or a lower-case
// letter fails.
bool ParseAcceleratorLine(std::string_view line, ACCEL& accel) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    unsigned long command = 0;
    if (!ParseNumber(line.substr(tab + 1), command)) return false;
    accel = ACCEL{FVIRTKEY, 0, static_cast<WORD>(command)};
    std::string_view keys = Trim(line.substr(0, tab));
    for (;;) {
        const std::size_t plus = keys.find('+');
        if (plus == std::string_view::npos || plus + 1 == keys.size()) break;  // "Ctrl++" would name "+"
        const std::string_view modifier = keys.substr(0, plus);
        if (modifier == "Ctrl") {
            accel.fVirt |= FCONTROL;
        } else if (modifier == "Shift") {
            accel.fVirt |= FSHIFT;
        } else if (modifier == "Alt") {
            accel.fVirt |= FALT;
        } else {
            return false;
        }
        keys.remove_prefix(plus + 1);
    }
    // Tried in order: a single upper-case letter or digit is its own key code, then F1 to F12 (F0
    // and F13 fail), then the named keys.
    if (keys.size() == 1 && ((keys[0] >= 'A' && keys[0] <= 'Z') || (keys[0] >= '0' && keys[0] <= '9'))) {
        accel.key = static_cast<WORD>(keys[0]);
        return true;
    }
    if (keys.size() >= 2 && keys[0] == 'F') {
        unsigned long n = 0;
        if (ParseNumber(keys.substr(1), n) && n >= 1 && n <= 12) {
            accel.key = static_cast<WORD>(0x70 + n - 1);
            return true;
        }
    }
    for (const KeyName& k : kAcceleratorKeys) {
        if (keys == k.name) {
            accel.key = k.key;
            return true;
        }
    }
    return false;
}

}  // namespace platform
