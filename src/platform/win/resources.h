// Resources: data of a module (the resource module, or the program itself) addressed by type and
// number, and the loaders built on them: strings, menus, accelerator tables, and the icons,
// cursors and bitmaps (SVG drawings here) that a front end turns into pictures.
//
// A module holds resources as a table it exports as `KestrexResourceTable`; the program's own
// table is registered with SetProgramResources and named by GetModuleHandleW(nullptr). The
// formats of the entries are those of the resource folders (src/resources/FendrelRes/README.md):
// one strings file (number, tab, text), menus in the resource-script form, accelerators as
// "Ctrl+F<tab>40003" lines, dialog layouts as Qt Designer forms, pictures as SVG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/wintypes.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HACCEL__;
using HACCEL = HACCEL__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

// Resource types (the published values).
inline constexpr WORD RT_CURSOR = 1;
inline constexpr WORD RT_BITMAP = 2;
inline constexpr WORD RT_ICON = 3;
inline constexpr WORD RT_MENU = 4;
inline constexpr WORD RT_DIALOG = 5;
inline constexpr WORD RT_STRING = 6;
inline constexpr WORD RT_ACCELERATOR = 9;

// A number as a resource name (the low word of the pointer) and the test for one.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

// The system's cursors.
inline constexpr WORD IDC_ARROW = 32512;
inline constexpr WORD IDC_WAIT = 32514;
inline constexpr WORD IDC_HAND = 32649;

// An entry of a module's resource table; the strings file is the one RT_STRING entry, number 0.
struct KestrexResourceEntry {
    WORD type;
    WORD id;
    const unsigned char* data;
    unsigned size;
};
// What a resource module exports: its table and the number of entries.
using KestrexResourceTableFunction = const KestrexResourceEntry* (*)(unsigned* count);
inline constexpr const char* kResourceTableExport = "KestrexResourceTable";

HMODULE GetModuleHandleW(LPCWSTR name);  // nullptr: the program itself

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes (they live as long as the module is loaded).
const void* LockResource(HMODULE module, HRSRC resource);

// Copies string `id` into the buffer, cut to max - 1 characters; returns the characters copied
// (0 and ERROR_RESOURCE_NAME_NOT_FOUND when there is no such string). With max 0 nothing is
// copied and the string's length is returned.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int max);

// Menus: the parsed template, items in order. A popup item has its submenu, a command item its
// command number; flags carry MF_GRAYED, MF_CHECKED, MF_SEPARATOR, MF_POPUP.
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
BOOL DestroyMenu(HMENU menu);  // a menu and its submenus; a submenu alone is not destroyed

// Accelerators (the published flag values).
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
    BYTE fVirt;
    WORD key;  // a virtual-key code: 'A'..'Z', '0'..'9', 0x70 F1 .. 0x7B F12, ...
    WORD cmd;
};
HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name);
// Copies up to `count` entries (all of them when `entries` is null, returning their number).
int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);

// Pictures: the drawing of an icon, cursor or bitmap. A cursor of the system (module null, one
// of the IDC_ numbers) has no drawing; its number says which it is.
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE module, LPCWSTR name);
HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
BOOL DeleteObject(HBITMAP bitmap);

// The key's name as the keyboard names it ("Esc", "End", "Tab", "A", "F5"), from a virtual-key
// code (here the first parameter is the key code itself, not a scan code). 0 when unknown.
int GetKeyNameTextW(LONG key, LPWSTR buffer, int size);
inline constexpr WORD VK_TAB = 0x09;
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_END = 0x23;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_DELETE = 0x2E;

namespace platform {

// The program's own resource table.
void SetProgramResources(const KestrexResourceEntry* table, unsigned count);

struct MenuItem {
    std::u16string text;  // "&" marks the mnemonic; a tab separates the shortcut text
    UINT command = 0;
    UINT flags = 0;
    HMENU submenu = nullptr;
};
// The items of a menu (empty for a bad handle).
std::vector<MenuItem> MenuItems(HMENU menu);

struct Picture {
    std::string_view svg;      // empty for a system cursor
    WORD systemCursor = 0;     // IDC_ARROW, IDC_WAIT, IDC_HAND for those
    int hotspotX = 0, hotspotY = 0;
};
// What an icon, cursor or bitmap handle names (nothing for a bad handle).
bool PictureOf(const void* handle, Picture& picture);

// Parsers of the text forms, exposed for tests: one strings-file text by number, a menu
// template, an accelerator line.
bool FindStringInTable(std::string_view table, UINT id, std::u16string& text);
bool ParseAcceleratorLine(std::string_view line, ACCEL& accel);

}  // namespace platform
