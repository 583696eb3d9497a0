/*
 * Keeps every found file in one char16_t buffer, with starts_ recording where each record begins.
 * Add either checks a posted block and copies it, or takes the record's parts, and both go through
 * Append. Readers find a record's header at its start and its name right after it. Its state sits
 * in the unit just before the next record's start, or before the buffer's end, so records are only
 * ever appended in order.
 */
#include "frontend/FoundFiles.h"

#include <cstddef>
#include <cstring>

namespace {
constexpr std::size_t kHeaderUnits = sizeof(FendrelUiRecordHeader) / sizeof(char16_t);
}

bool FoundFiles::Add(std::span<const BYTE> block) {
    if (block.size() < kFendrelNameOffset + 2) return false;
    // The name must end inside the block: at its first NUL, or where the header says when the
    // path holds a NUL of a name.
    const std::size_t limit = (block.size() - kFendrelNameOffset) / 2;
    std::size_t chars = LoadLE<WORD>(block.data() + offsetof(FendrelUiRecordHeader, PathChars));
    if (chars == 0) {
        while (chars < limit && LoadLE<WCHAR>(block.data() + kFendrelNameOffset + 2 * chars) != 0) ++chars;
    }
    // When PathChars is set it is taken at its word, but the unit at that position must still be a
    // NUL. With a block of kFendrelNameOffset + 10 bytes, limit is 5 units: "abcd" and its NUL
    // pass, while five units with no NUL fail.
    if (chars >= limit || LoadLE<WCHAR>(block.data() + kFendrelNameOffset + 2 * chars) != 0) return false;
    FendrelUiRecordHeader header;
    std::memcpy(&header, block.data(), sizeof header);
    Append(header, std::u16string_view(reinterpret_cast<const char16_t*>(block.data() + kFendrelNameOffset), chars),
           FoundStateIn(block.data(), block.size()));
    return true;
}

void FoundFiles::Add(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState state) {
    Append(header, fullName, state);
}

void FoundFiles::Append(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState state) {
    const std::size_t start = units_.size();
    units_.resize(start + kHeaderUnits + fullName.size() + 2);
    std::memcpy(units_.data() + start, &header, sizeof header);
    if (!fullName.empty()) std::memcpy(units_.data() + start + kHeaderUnits, fullName.data(), 2 * fullName.size());
    units_[units_.size() - 2] = 0;
    // A partial file with 73 free is packed as 73 << 8 | the state, and State reads it back.
    units_.back() = static_cast<char16_t>(state.state | state.freePercent << 8);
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

FoundState FoundFiles::State(std::size_t index) const {
    const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : units_.size();
    const char16_t packed = units_[end - 1];
    return {static_cast<BYTE>(packed & 0xFF), static_cast<BYTE>(packed >> 8)};
}

std::u16string_view FoundFiles::FullName(std::size_t index) const {
    const char16_t* name = units_.data() + starts_[index] + kHeaderUnits;
    const std::size_t chars = Header(index).PathChars;
    // A zero PathChars means the name runs to its NUL.
    return chars != 0 ? std::u16string_view(name, chars) : std::u16string_view(name);
}
