#include "ui/RowStore.h"

#include <algorithm>
#include <cstring>

#include "platform/win/wstring.h"

namespace {

constexpr std::size_t kGrowthBytes = 65535;
constexpr std::size_t kTimeUnits = 4;

std::size_t Length(const char16_t* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

ULONGLONG DigitsValue(const char16_t* text) {
    ULONGLONG value = 0;
    for (; *text != 0; ++text) {
        if (*text >= u'0' && *text <= u'9') value = value * 10 + static_cast<ULONGLONG>(*text - u'0');
    }
    return value;
}

LONGLONG DecimalValue(const char16_t* text) {
    while (*text == u' ') ++text;
    const bool negative = *text == u'-';
    if (negative || *text == u'+') ++text;
    LONGLONG value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
    return negative ? -value : value;
}

}  // namespace

bool RowStore::Append(const ResultRows::Row& row) {
    const std::u16string* texts[] = {&row.name, &row.sizeText, &row.folder, &row.firstValue, &row.secondValue};
    std::size_t units = kTimeUnits;
    for (const std::u16string* t : texts) units += t->size() + 1;
    if (used_ + units > 0xFFFFFFFFu) return false;
    if (used_ + units > capacity_) {
        // Grown by at least 65,535 bytes, and by half the used size once that is more: a step of
        // 65,535 bytes alone would copy the whole store again every few hundred rows, which for
        // a quarter of a million rows means gigabytes moved on the interface thread.
        const std::size_t bytes = std::max(used_ * 2 + std::max(kGrowthBytes, used_), (used_ + units) * 2);
        const OrvAlloc::HeapHandle grown = block_ == 0 ? OrvAlloc::Heap().Allocate(OrvAlloc::GHND, bytes)
                                                       : OrvAlloc::Heap().Reallocate(block_, bytes, OrvAlloc::GHND);
        if (grown == 0) return false;  // the file is not added; the rows so far stay
        block_ = grown;
        capacity_ = bytes / 2;
    }
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return false;
    auto* store = reinterpret_cast<char16_t*>(locked.bytes());
    const std::size_t start = used_;
    std::size_t at = start;
    const auto put = [&](const std::u16string& text) {
        std::memcpy(store + at, text.data(), text.size() * 2);
        at += text.size();
        store[at++] = 0;
    };
    put(row.name);
    put(row.sizeText);
    std::memcpy(store + at, &row.time, sizeof row.time);
    at += kTimeUnits;
    put(row.folder);
    put(row.firstValue);
    put(row.secondValue);
    used_ = at;
    items_.push_back(static_cast<std::uint32_t>(start));
    return true;
}

std::size_t RowStore::FieldAt(const char16_t* units, std::size_t offset, int field) const {
    // Fields in order: name, size, time (4 units), folder, first, second.
    static constexpr int kOrder[] = {0, 1, 2, 3, 4, 5};
    std::size_t at = offset;
    for (int f : kOrder) {
        if (f == field) return at;
        at += f == kTime ? kTimeUnits : Length(units + at) + 1;
    }
    return at;
}

std::u16string RowStore::Text(std::size_t index, int subitem) const {
    if (index >= items_.size() || subitem < 0 || subitem > kSecondValue) return {};
    if (subitem == kTime) return Utf8ToUtf16(ResultRows::CalendarText(Time(index)));
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return {};
    const auto* units = reinterpret_cast<const char16_t*>(locked.bytes());
    return std::u16string(units + FieldAt(units, items_[index], subitem));
}

FILETIME RowStore::Time(std::size_t index) const {
    FILETIME time{};
    if (index >= items_.size()) return time;
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return time;
    const auto* units = reinterpret_cast<const char16_t*>(locked.bytes());
    std::memcpy(&time, units + FieldAt(units, items_[index], kTime), sizeof time);
    return time;
}

ULONGLONG RowStore::SizeKb(std::size_t index) const {
    if (index >= items_.size()) return 0;
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return 0;
    const auto* units = reinterpret_cast<const char16_t*>(locked.bytes());
    return DigitsValue(units + FieldAt(units, items_[index], kSize));
}

void RowStore::Clear() {
    if (block_ != 0) OrvAlloc::Heap().Free(block_);
    block_ = 0;
    used_ = capacity_ = 0;
    items_.clear();
    items_.shrink_to_fit();
    sortedColumn_ = -1;
}

void RowStore::SortWith(int subitem, int direction) {
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return;
    const auto* units = reinterpret_cast<const char16_t*>(locked.bytes());
    // Each row's field is found once, and a number read once, before the sort: comparisons then
    // cost a string compare or a number compare, not a walk through the row's texts.
    struct Keyed {
        const char16_t* text;
        LONGLONG number;
        std::uint32_t offset;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items_.size());
    for (const std::uint32_t offset : items_) {
        const char16_t* field = units + FieldAt(units, offset, subitem);
        LONGLONG number = 0;
        if (subitem == kSize) {
            number = static_cast<LONGLONG>(DigitsValue(field));
        } else if (subitem == kTime) {
            FILETIME t{};
            std::memcpy(&t, field, sizeof t);
            // The high half compared as signed, then the low half: one signed 64-bit value
            // orders the same way once the low half is taken as unsigned below it.
            number = static_cast<LONGLONG>(static_cast<LONG>(t.dwHighDateTime)) * 0x100000000LL + t.dwLowDateTime;
        } else if (subitem == kFirstValue || subitem == kSecondValue) {
            number = DecimalValue(field);
        }
        keyed.push_back({field, number, offset});
    }
    // A direction of 1 negates the comparison: larger values first. Equal values keep their order.
    const bool texts = subitem == kName || subitem == kFolder;
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const int c = texts ? lstrcmpW(a.text, b.text) : (a.number > b.number) - (a.number < b.number);
        return direction == 1 ? c > 0 : c < 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) items_[i] = keyed[i].offset;
}

void RowStore::SortBy(int subitem) {
    if (subitem < kName || subitem > kSecondValue) return;
    SortWith(subitem, direction_);
    sortedColumn_ = subitem;
    lastDirection_ = direction_;
    direction_ = -direction_;
}

void RowStore::Resort() {
    if (sortedColumn_ >= 0) SortWith(sortedColumn_, lastDirection_);
}
