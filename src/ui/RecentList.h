// What the recent-entry logic needs of a combo box: its list of items and its edit field. The Qt
// combo box implements it in the desktop program; tests use a plain one.
#pragma once

#include <string>

class RecentListBox {
public:
    virtual ~RecentListBox() = default;
    virtual int Count() const = 0;
    virtual std::u16string ItemText(int index) const = 0;
    virtual void InsertItem(int index, const std::u16string& text) = 0;
    virtual void RemoveItem(int index) = 0;
    virtual std::u16string EditText() const = 0;
    virtual void SetEditText(const std::u16string& text) = 0;
};
