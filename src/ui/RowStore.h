// The results list's rows: all their texts in one handle-heap block, a growing array of UTF-16
// units. A row is its name, NUL, size text, NUL, the 8-byte time stamp (4 units), folder, NUL,
// first engine value, NUL, second engine value, NUL; the list's item for it holds only the unit
// offset of its name, and the texts are read from here when the view asks for them. When the
// used size reaches the capacity the block grows by 65,535 bytes, or by half the used size once
// that is more (so that a large list is not copied whole every few hundred rows).
//
// Sorting follows the search results' comparison: names and folders by lstrcmpW, sizes by the
// digits of their text, time stamps as 64-bit values (the high half signed), engine values as
// base-10 numbers; equal sizes, times and values compare as "less". The first sort of a column
// puts larger values first, each further click on it reverses the order.
#pragma once

#include <string>
#include <vector>

#include "engine/common/OrvAlloc.h"
#include "frontend/ResultRows.h"

class RowStore {
public:
    enum Subitem { kName = 0, kSize = 1, kTime = 2, kFolder = 3, kFirstValue = 4, kSecondValue = 5 };

    RowStore() = default;
    ~RowStore() { Clear(); }
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Appends a row; false (nothing added) when the store cannot grow.
    bool Append(const ResultRows::Row& row);
    std::size_t Count() const { return items_.size(); }
    // The text of a subitem of the row shown at `index` (the time stamp as its calendar text).
    std::u16string Text(std::size_t index, int subitem) const;
    FILETIME Time(std::size_t index) const;
    // The digits of the size text as a number (the size in KB).
    ULONGLONG SizeKb(std::size_t index) const;
    // Releases the block and forgets every row.
    void Clear();

    // Sorts by `subitem` and flips the direction; the first sort puts larger values first.
    void SortBy(int subitem);
    // Sorts with the same column and direction as the last sort again (after rows were added).
    void Resort();
    int SortedColumn() const { return sortedColumn_; }
    bool Descending() const { return lastDirection_ == 1; }  // what the last sort gave

    // Bytes in use and reserved (what the growth rule is checked against).
    std::size_t UsedBytes() const { return used_ * 2; }
    std::size_t CapacityBytes() const { return capacity_ * 2; }

private:
    // The offset of field `field` (0..5 as the subitems) of the row at `offset`.
    std::size_t FieldAt(const char16_t* units, std::size_t offset, int field) const;
    void SortWith(int subitem, int direction);

    OrvAlloc::HeapHandle block_ = 0;
    std::size_t used_ = 0;      // UTF-16 units
    std::size_t capacity_ = 0;  // UTF-16 units
    std::vector<std::uint32_t> items_;  // per shown row, the unit offset of its name
    int direction_ = 1;
    int sortedColumn_ = -1;
    int lastDirection_ = 0;
};
