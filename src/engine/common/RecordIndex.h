// A map from 64-bit record numbers to small values, for the lookups a search makes per file:
// open addressing with linear probing in a power-of-two table, no nodes to chase.
#pragma once

#include <cstdint>
#include <vector>

template <typename Value>
class RecordIndex {
public:
    // The value for `key`, or null.
    Value* Find(std::uint64_t key) {
        if (slots_.empty()) return nullptr;
        for (std::size_t at = Slot(key);; at = (at + 1) & mask_) {
            Entry& e = slots_[at];
            if (!e.used) return nullptr;
            if (e.key == key) return &e.value;
        }
    }
    // The value for `key`, made (default) when it is not there yet.
    Value& operator[](std::uint64_t key) {
        if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
        std::size_t at = Slot(key);
        for (; slots_[at].used; at = (at + 1) & mask_) {
            if (slots_[at].key == key) return slots_[at].value;
        }
        Entry& e = slots_[at];
        e.used = true;
        e.key = key;
        e.value = Value{};
        ++count_;
        return e.value;
    }
    std::size_t Size() const { return count_; }
    void Clear() {
        slots_.clear();
        count_ = 0;
        mask_ = 0;
    }

private:
    // Key, value and the used mark side by side: a lookup touches one cache line, not three
    // arrays (the search looks up a folder for every file, in no useful order).
    struct Entry {
        std::uint64_t key = 0;
        Value value{};
        bool used = false;
    };
    std::size_t Slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
    }
    void Grow() {
        std::vector<Entry> old = std::move(slots_);
        const std::size_t capacity = old.empty() ? 1024 : old.size() * 2;
        slots_.assign(capacity, Entry{});
        mask_ = capacity - 1;
        count_ = 0;
        for (Entry& e : old) {
            if (e.used) (*this)[e.key] = std::move(e.value);
        }
    }

    std::vector<Entry> slots_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
};
