/*
 * Reads and writes the program's settings as values under HKEY_LOCAL_MACHINE: recent-entry lists,
 * column widths for two lists, a rectangle, the main window's size and maximised state, and on/off
 * choices. ReadSetting and WriteSetting open or create the key into a caller's slot only while
 * that slot is null, so one routine can pass a slot through several calls, and SlotCloser closes
 * it when the routine returns. Text is stored as UTF-16 with a terminating zero, and a list of
 * numbers is one text value split by '*' or ','. Column widths and the rectangle are also kept in
 * file-level caches, which ClearCaches empties.
 */
#include "ui/Settings.h"

#include <cstring>
#include <vector>

#include "platform/win/wstring.h"

namespace Settings {
namespace {

// Index 0 is for ColumnList::TwoPane and 1 for the other list; nine entries each because both
// width routines refuse a count above 9.
std::array<std::array<int, 9>, 2> g_widths{};  // per column list
// Kept across reads, so a stored text that is missing or malformed leaves the last good rectangle
// in place.
std::array<int, 5> g_placement{};               // first, x, y, w, h

// A closing guard for a slot the routine filled itself.
struct SlotCloser {
    // A reference, so the closer sees a key that ReadSetting or WriteSetting opens after the guard
    // is built.
    HKEY& slot;
    ~SlotCloser() {
        if (slot != nullptr) RegCloseKey(slot);
        slot = nullptr;
    }
};

// For example, base u"Item" and index 3 give u"Item3".
std::u16string Numbered(const char16_t* base, int index) {
    return std::u16string(base) + Utf8ToUtf16(std::to_string(index));
}

// A key's default value as text (at most 160 bytes, as the readers allow).
std::optional<std::u16string> DefaultText(const char16_t* keyPath) {
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    BYTE buffer[160] = {};
    DWORD size = sizeof buffer;
    // A null value name reads the key's default value; a value over 160 bytes makes the query
    // fail, so the result is nothing.
    if (ReadSetting(slot, keyPath, nullptr, buffer, size) != 0) return std::nullopt;
    std::u16string text;
    // Bytes are paired low byte first and decoding stops at the first zero or at the returned
    // size; an odd trailing byte is dropped.
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const auto c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
        if (c == 0) break;
        text += c;
    }
    return text;
}

// Decimal integers separated by `separator`: the first `wanted` pieces, nothing for a piece that
// is missing or not a number.
std::vector<std::optional<int>> Numbers(const std::u16string& text, char16_t separator, std::size_t wanted) {
    std::vector<std::optional<int>> out;
    std::size_t at = 0;
    for (std::size_t n = 0; n < wanted; ++n) {
        // This happens once an earlier piece reached the end. For example, "10*20" with wanted 3
        // gives 10, then 20 (with at set to 6), and the third piece is missing because 6 > 5.
        if (at > text.size()) {
            out.emplace_back();
            continue;
        }
        const std::size_t end = std::min(text.find(separator, at), text.size());
        const std::string piece = Utf16ToUtf8(text.substr(at, end - at));
        char* stop = nullptr;
        const long value = std::strtol(piece.c_str(), &stop, 10);
        // strtol turns an empty piece into 0, so the empty check is needed; a nonzero stop
        // character rejects trailing text, such as "12px".
        if (piece.empty() || *stop != 0) {
            out.emplace_back();
        } else {
            out.emplace_back(static_cast<int>(value));
        }
        at = end + 1;
    }
    return out;
}

}  // namespace

// Size is the buffer's room on entry and the bytes stored on return; a null buffer asks only for
// the size.
LONG ReadSetting(HKEY& slot, const char16_t* keyPath, const char16_t* valueName, BYTE* buffer, DWORD& size) {
    if (slot == nullptr) {
        const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &slot);
        if (status != 0) return status;
    }
    DWORD type = 0;
    const DWORD room = size;
    const LONG status = RegQueryValueExW(slot, valueName, nullptr, &type, buffer, &size);
    // Binary and DWORD values are left as read, so a number is never given a terminator.
    if (status == 0 && buffer != nullptr && type != REG_BINARY && type != REG_DWORD && room >= 2) {
        // The string ends at the size returned, whatever the value held.
        const DWORD end = size >= 2 ? size - 2 : 0;
        buffer[end] = 0;
        buffer[end + 1] = 0;
    }
    return status;
}

// Creates the key, or opens an existing one, with full access only when the slot is null; size is
// in bytes and includes the terminator for text.
LONG WriteSetting(HKEY& slot, const char16_t* keyPath, const char16_t* valueName, const BYTE* data, DWORD size, DWORD type) {
    if (slot == nullptr) {
        WCHAR emptyClass[1] = {0};
        const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, emptyClass, 0, KEY_ALL_ACCESS, nullptr, &slot, nullptr);
        if (status != 0) return status;
    }
    return RegSetValueExW(slot, valueName, 0, type, data, size);
}

// Items are appended in stored order and empty ones are skipped; a failure returns false with the
// items read so far already in the box.
bool LoadRecentList(RecentListBox& box, const char16_t* keyPath, const char16_t* countName, const char16_t* baseName, int maximum) {
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    DWORD count = 0, size = sizeof count;
    if (ReadSetting(slot, keyPath, countName, reinterpret_cast<BYTE*>(&count), size) != 0) return false;
    for (int i = 0; i < static_cast<int>(count) && i < maximum; ++i) {
        const std::u16string name = Numbered(baseName, i);
        DWORD bytes = 0;
        if (ReadSetting(slot, keyPath, name.c_str(), nullptr, bytes) != 0) return false;
        // The buffer gets room beyond the size just asked for; the second read reports the true
        // size.
        std::vector<BYTE> buffer(bytes + 2 * 261);
        bytes = static_cast<DWORD>(buffer.size());
        if (ReadSetting(slot, keyPath, name.c_str(), buffer.data(), bytes) != 0) return false;
        std::u16string text;
        for (DWORD k = 0; k + 1 < bytes; k += 2) {
            const auto c = static_cast<char16_t>(buffer[k] | buffer[k + 1] << 8);
            if (c == 0) break;
            text += c;
        }
        if (!text.empty()) box.InsertItem(box.Count(), text);
    }
    return true;
}

// The items are written first and the count last, so a failure returns before the count changes.
// Stale entries past the new count stay stored, but loading reads no further than the count.
bool SaveRecentList(const RecentListBox& box, const char16_t* keyPath, const char16_t* countName, const char16_t* baseName,
                    int maximum) {
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    DWORD written = 0;
    for (int i = 0; i < box.Count() && i < maximum; ++i) {
        const std::u16string text = box.ItemText(i);
        std::vector<BYTE> data;
        // Each character goes low byte first, with a terminator, so the bytes written are 2 *
        // (length + 1).
        for (char16_t c : text + u'\0') data.insert(data.end(), {static_cast<BYTE>(c), static_cast<BYTE>(c >> 8)});
        if (WriteSetting(slot, keyPath, Numbered(baseName, i).c_str(), data.data(), static_cast<DWORD>(data.size()), REG_SZ) != 0) {
            return false;
        }
        ++written;
    }
    return WriteSetting(slot, keyPath, countName, reinterpret_cast<const BYTE*>(&written), sizeof written, REG_DWORD) == 0;
}

bool AddRecentEntry(RecentListBox& box, const std::u16string& text, int maximum) {
    // The walk goes backwards so a removal never shifts an index still to be checked. For example,
    // adding "b" to "a", "B", "c" gives "b", "a", "c".
    for (int i = box.Count() - 1; i >= 0; --i) {
        if (CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, box.ItemText(i).c_str(), -1, text.c_str(), -1) == CSTR_EQUAL) {
            box.RemoveItem(i);
        }
    }
    box.InsertItem(0, text);
    box.SetEditText(text);
    while (box.Count() > maximum) box.RemoveItem(box.Count() - 1);
    return true;
}

// An empty edit box yields nothing and leaves the list untouched.
bool TakeRecentEntry(RecentListBox& box, std::optional<std::u16string>& text, int maximum) {
    text.reset();
    const std::u16string edit = box.EditText();
    if (edit.empty()) return true;
    text = edit;
    return AddRecentEntry(box, edit, maximum);
}

bool ReadColumnWidths(int* widths, int count, ColumnList list) {
    if (widths == nullptr || count <= 0 || count > 9) return false;
    auto& cache = g_widths[list == ColumnList::TwoPane ? 0 : 1];
    bool anyPositive = false, noneNegative = true;
    for (int i = 0; i < count; ++i) {
        anyPositive = anyPositive || cache[static_cast<std::size_t>(i)] > 0;
        noneNegative = noneNegative && cache[static_cast<std::size_t>(i)] >= 0;
    }
    // The cache answers only when at least one of the first count widths is positive and none is
    // negative; the all-zero cache after ClearCaches falls through to the stored text.
    if (anyPositive && noneNegative) {
        std::memcpy(widths, cache.data(), sizeof(int) * static_cast<std::size_t>(count));
        return true;
    }
    const auto text = DefaultText(list == ColumnList::TwoPane ? kTwoPaneColumns : kSearchDlgColumns);
    if (!text) return false;
    // For example, "120*80*0" with count 3 gives 120, 80 and 0; on failure, widths and the cache
    // are left untouched.
    const auto numbers = Numbers(*text, u'*', static_cast<std::size_t>(count));
    for (const auto& n : numbers) {
        if (!n || *n < 0) return false;  // a missing width counts as -1
    }
    for (int i = 0; i < count; ++i) cache[static_cast<std::size_t>(i)] = widths[i] = *numbers[static_cast<std::size_t>(i)];
    return true;
}

// For example, {120, 80} is stored as "120*80"; a negative width refuses the whole write.
bool WriteColumnWidths(const int* widths, int count, ColumnList list) {
    if (widths == nullptr || count <= 0 || count > 9) return false;
    std::u16string text;
    for (int i = 0; i < count; ++i) {
        if (widths[i] < 0) return false;
        if (i > 0) text += u'*';
        text += Utf8ToUtf16(std::to_string(widths[i]));
    }
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    const auto bytes = static_cast<DWORD>(2 * (text.size() + 1));
    if (WriteSetting(slot, list == ColumnList::TwoPane ? kTwoPaneColumns : kSearchDlgColumns, nullptr,
                     reinterpret_cast<const BYTE*>(text.c_str()), bytes, REG_SZ) != 0) {
        return false;
    }
    auto& cache = g_widths[list == ColumnList::TwoPane ? 0 : 1];
    // The cache is reset first, so entries past count are zero after a write.
    cache = {};
    for (int i = 0; i < count; ++i) cache[static_cast<std::size_t>(i)] = widths[i];
    return true;
}

// The stored text "first,x,y,w,h" replaces the cache only when all five numbers are present and w
// >= x and h >= y. The stricter check that follows works on the cache, so for example
// "0,10,20,300,200" gives first 0 and 10, 20, 300, 200.
bool ReadRectangle(const char16_t* keyPath, int numbers[4], int& first) {
    if (const auto text = DefaultText(keyPath)) {
        const auto n = Numbers(*text, u',', 5);
        const bool present = n[0] && n[1] && n[2] && n[3] && n[4];
        if (present && *n[3] >= *n[1] && *n[4] >= *n[2]) {
            for (std::size_t i = 0; i < 5; ++i) g_placement[i] = *n[i];
        }
    }
    const int x = g_placement[1], y = g_placement[2], w = g_placement[3], h = g_placement[4];
    if (x < 0 || y < 0 || w <= x || h <= y) return false;
    first = g_placement[0];
    numbers[0] = x, numbers[1] = y, numbers[2] = w, numbers[3] = h;
    return true;
}

// The text is "maximised,width,height"; for example, "1,1024,768" gives 1024 by 768, maximised.
// The result is not cached.
std::optional<WindowPlacement> ReadWindowPlacement() {
    const auto text = DefaultText(kMainWindowPlacement);
    if (!text) return std::nullopt;
    const auto n = Numbers(*text, u',', 3);
    // A size no screen has is not taken: the window starts at its own size then.
    constexpr int kLargest = 100000;
    if (!n[0] || !n[1] || !n[2] || (*n[0] != 0 && *n[0] != 1) || *n[1] <= 0 || *n[2] <= 0 || *n[1] > kLargest || *n[2] > kLargest) {
        return std::nullopt;
    }
    return WindowPlacement{*n[1], *n[2], *n[0] == 1};
}

bool WriteWindowPlacement(const WindowPlacement& placement) {
    if (placement.width <= 0 || placement.height <= 0) return false;
    const std::u16string text = Utf8ToUtf16(std::to_string(placement.maximised ? 1 : 0) + "," + std::to_string(placement.width) + "," +
                                            std::to_string(placement.height));
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    return WriteSetting(slot, kMainWindowPlacement, nullptr, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(2 * (text.size() + 1)), REG_SZ) == 0;
}

bool ReadChoice(const char16_t* keyPath, const char16_t* name, bool otherwise) {
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    DWORD value = 0, size = sizeof value;
    // A missing value, a failed read or a value of another size gives `otherwise`; any nonzero
    // DWORD counts as true.
    if (ReadSetting(slot, keyPath, name, reinterpret_cast<BYTE*>(&value), size) != 0 || size != sizeof value) return otherwise;
    return value != 0;
}

bool WriteChoice(const char16_t* keyPath, const char16_t* name, bool value) {
    HKEY slot = nullptr;
    SlotCloser closer{slot};
    const DWORD data = value ? 1 : 0;
    return WriteSetting(slot, keyPath, name, reinterpret_cast<const BYTE*>(&data), sizeof data, REG_DWORD) == 0;
}

// Afterwards, both readers depend on the stored text alone until a good read or a write fills the
// caches again.
void ClearCaches() {
    g_widths = {};
    g_placement = {};
}

}  // namespace Settings
