// The user interface's persisted settings under HKEY_LOCAL_MACHINE
// "SOFTWARE\Norvex Corporation\Kestrun": the two registry access routines with their open-key
// slot, the recent-entry lists of the Recovery Bin find dialog, column widths and the left pane's
// placement, with their formats and process-wide caches.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/host/registry.h"
#include "ui/RecentList.h"

namespace Settings {

inline constexpr const char16_t* kRoot = u"SOFTWARE\\Norvex Corporation\\Kestrun";
inline constexpr const char16_t* kSearchLists = u"SOFTWARE\\Norvex Corporation\\Kestrun\\FendrelBin\\ListBoxData\\Search";
inline constexpr const char16_t* kTwoPaneColumns = u"SOFTWARE\\Norvex Corporation\\Kestrun\\Sizes\\Columns\\TwoPane";
inline constexpr const char16_t* kSearchDlgColumns = u"SOFTWARE\\Norvex Corporation\\Kestrun\\Sizes\\Columns\\SearchDlg";
inline constexpr const char16_t* kLeftPane = u"SOFTWARE\\Norvex Corporation\\Kestrun\\Sizes\\Rectangles\\LeftPane";
inline constexpr const char16_t* kMainWindowPlacement = u"SOFTWARE\\Norvex Corporation\\Kestrun\\Sizes\\Rectangles\\MainWindow";
// The search dialog's histories (Files named, Look in) and the recover dialog's last choices.
inline constexpr const char16_t* kSearchDialogLists = u"SOFTWARE\\Norvex Corporation\\Kestrun\\SearchDlg\\ListBoxData";
inline constexpr const char16_t* kRecoverChoices = u"SOFTWARE\\Norvex Corporation\\Kestrun\\Recover";
// The images opened with File > Open Image..., the last one first.
inline constexpr const char16_t* kRecentImages = u"SOFTWARE\\Norvex Corporation\\Kestrun\\RecentImages";
inline constexpr int kMaxRecent = 15;
inline constexpr int kMaxRecentImages = 8;
inline constexpr std::array<int, 8> kTwoPaneDefaultWidths = {100, 50, 50, 100, 100, 50, 50, 0};

// Both open the key (under HKEY_LOCAL_MACHINE) only when `slot` is empty and leave it open for
// the caller to close. ReadSetting without `buffer` returns only the size; strings are cut at
// the size returned, their last character set to 0.
LONG ReadSetting(HKEY& slot, const char16_t* keyPath, const char16_t* valueName, BYTE* buffer, DWORD& size);
LONG WriteSetting(HKEY& slot, const char16_t* keyPath, const char16_t* valueName, const BYTE* data, DWORD size, DWORD type);

bool LoadRecentList(RecentListBox& box, const char16_t* keyPath, const char16_t* countName, const char16_t* baseName, int maximum);
bool SaveRecentList(const RecentListBox& box, const char16_t* keyPath, const char16_t* countName, const char16_t* baseName,
                    int maximum);
// Puts `text` at the top (any equal item, ignoring case, removed) and into the edit field, then
// cuts the list to `maximum`.
bool AddRecentEntry(RecentListBox& box, const std::u16string& text, int maximum);
// The edit field's text, added as above; an empty text gives true and no text.
bool TakeRecentEntry(RecentListBox& box, std::optional<std::u16string>& text, int maximum);

enum class ColumnList { TwoPane, SearchDlg };
// `count` widths of the list, from the cache or the key's default value ("100*50*..."); false
// when no valid widths come out (the caller keeps its defaults).
bool ReadColumnWidths(int* widths, int count, ColumnList list);
// Writes the widths in the same form (the program keeps the search list's widths this way);
// false when the store refuses them.
bool WriteColumnWidths(const int* widths, int count, ColumnList list);
// The placement "first,x,y,w,h"; false when no valid placement comes out.
bool ReadRectangle(const char16_t* keyPath, int numbers[4], int& first);
// The main window's size and whether it was maximised, kept between runs as "maximised,width,height"
// (the window manager places the window). Nothing when none is stored or it does not hold together.
struct WindowPlacement {
    int width = 0;
    int height = 0;
    bool maximised = false;
};
std::optional<WindowPlacement> ReadWindowPlacement();
bool WriteWindowPlacement(const WindowPlacement& placement);

// A yes-or-no choice kept between runs (a REG_DWORD under `keyPath`); `otherwise` when none is stored.
bool ReadChoice(const char16_t* keyPath, const char16_t* name, bool otherwise);
bool WriteChoice(const char16_t* keyPath, const char16_t* name, bool value);

// Forgets the caches (for tests, and when the store is switched).
void ClearCaches();

}  // namespace Settings
