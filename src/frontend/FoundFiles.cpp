#include "frontend/FoundFiles.h"

#include <cstring>

namespace {
constexpr std::size_t kHeaderUnits = sizeof(FendrelUiRecordHeader) / sizeof(char16_t);
}

bool FoundFiles::Add(std::span<const BYTE> block) {
    if (block.size() < kFendrelNameOffset + 2) return false;
    // The name must end inside the block.
    std::size_t chars = 0;
    const std::size_t limit = (block.size() - kFendrelNameOffset) / 2;
    while (chars < limit && LoadLE<WCHAR>(block.data() + kFendrelNameOffset + 2 * chars) != 0) ++chars;
    if (chars == limit) return false;
    const std::size_t start = units_.size();
    units_.resize(start + kHeaderUnits + chars + 1);
    std::memcpy(units_.data() + start, block.data(), kFendrelNameOffset + 2 * (chars + 1));
    starts_.push_back(start);
    return true;
}

void FoundFiles::Add(const FendrelUiRecordHeader& header, std::u16string_view fullName) {
    const std::size_t start = units_.size();
    units_.resize(start + kHeaderUnits + fullName.size() + 1);
    std::memcpy(units_.data() + start, &header, sizeof header);
    std::memcpy(units_.data() + start + kHeaderUnits, fullName.data(), 2 * fullName.size());
    units_.back() = 0;
    starts_.push_back(start);
}

void FoundFiles::Clear() {
    units_.clear();
    starts_.clear();
}

void FoundFiles::Release() {
    units_ = {};
    starts_ = {};
}

FendrelUiRecordHeader FoundFiles::Header(std::size_t index) const {
    FendrelUiRecordHeader header;
    std::memcpy(&header, units_.data() + starts_[index], sizeof header);
    return header;
}

std::u16string_view FoundFiles::FullName(std::size_t index) const {
    return std::u16string_view(units_.data() + starts_[index] + kHeaderUnits);
}
