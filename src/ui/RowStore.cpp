#include "ui/RowStore.h"

#include <algorithm>
#include <cstring>

#include "platform/wstring.h"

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
        // The rule: grow to the used size plus 65,535 bytes (more when one row needs more).
        const std::size_t bytes = std::max(used_ * 2 + kGrowthBytes, (used_ + units) * 2);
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

int RowStore::Compare(const char16_t* units, std::size_t a, std::size_t b, int subitem) const {
    const char16_t* x = units + FieldAt(units, a, subitem);
    const char16_t* y = units + FieldAt(units, b, subitem);
    switch (subitem) {
        case kName:
        case kFolder:
            return lstrcmpW(x, y);
        case kSize:
            return DigitsValue(x) > DigitsValue(y) ? 1 : -1;
        case kTime: {
            FILETIME ta{}, tb{};
            std::memcpy(&ta, x, sizeof ta);
            std::memcpy(&tb, y, sizeof tb);
            const auto ha = static_cast<LONG>(ta.dwHighDateTime), hb = static_cast<LONG>(tb.dwHighDateTime);
            if (ha != hb) return ha > hb ? 1 : -1;
            return ta.dwLowDateTime > tb.dwLowDateTime ? 1 : -1;
        }
        default:
            return DecimalValue(x) > DecimalValue(y) ? 1 : -1;
    }
}

void RowStore::SortWith(int subitem, int direction) {
    OrvAlloc::LockedBlock locked(block_);
    if (!locked) return;
    const auto* units = reinterpret_cast<const char16_t*>(locked.bytes());
    // A direction of 1 negates the comparison: larger values first. Equal values compare as
    // "less" for the numeric columns, which is no strict order; a stable sort on a key that
    // breaks ties by position keeps the result well defined.
    std::vector<std::uint32_t> order = items_;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = Compare(units, a, b, subitem);
        if (subitem == kName || subitem == kFolder) {
            if (c == 0) return false;
        } else if (c < 0 && Compare(units, b, a, subitem) < 0) {
            return false;  // equal
        }
        if (direction == 1) c = -c;
        return c < 0;
    });
    items_ = std::move(order);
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
