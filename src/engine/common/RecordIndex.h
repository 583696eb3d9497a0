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
        if (keys_.empty()) return nullptr;
        for (std::size_t at = Slot(key);; at = (at + 1) & mask_) {
            if (!used_[at]) return nullptr;
            if (keys_[at] == key) return &values_[at];
        }
    }
    // The value for `key`, made (default) when it is not there yet.
    Value& operator[](std::uint64_t key) {
        if ((count_ + 1) * 4 > keys_.size() * 3) Grow();
        std::size_t at = Slot(key);
        for (; used_[at]; at = (at + 1) & mask_) {
            if (keys_[at] == key) return values_[at];
        }
        used_[at] = true;
        keys_[at] = key;
        values_[at] = Value{};
        ++count_;
        return values_[at];
    }
    std::size_t Size() const { return count_; }
    void Clear() {
        keys_.clear();
        values_.clear();
        used_.clear();
        count_ = 0;
        mask_ = 0;
    }

private:
    std::size_t Slot(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
    }
    void Grow() {
        std::vector<std::uint64_t> keys = std::move(keys_);
        std::vector<Value> values = std::move(values_);
        std::vector<bool> used = std::move(used_);
        const std::size_t capacity = keys.empty() ? 1024 : keys.size() * 2;
        keys_.assign(capacity, 0);
        values_.assign(capacity, Value{});
        used_.assign(capacity, false);
        mask_ = capacity - 1;
        count_ = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (used[i]) (*this)[keys[i]] = std::move(values[i]);
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<Value> values_;
    std::vector<bool> used_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
};
