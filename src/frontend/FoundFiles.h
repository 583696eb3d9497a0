// The found files of a search, kept compactly: each record as the engine posted it (the 32-byte
// header, the UTF-16 full name and what is left of the file's data) packed one after another in
// one buffer. A search can list
// hundreds of thousands of files; a row's texts are made only when a front end asks for them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/common/Reports.h"

class FoundFiles {
public:
    // Keeps the record of an ENG_FILE_FOUND report; false (nothing kept) for a block that does
    // not hold a whole record.
    bool Add(std::span<const BYTE> block);
    // Keeps a record given by its parts (a name holding a NUL only when the header's PathChars
    // says its length).
    void Add(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState state = {});
    std::size_t Count() const { return starts_.size(); }
    void Clear();    // keeps the memory for the files to come
    void Release();  // gives the memory back

    FendrelUiRecordHeader Header(std::size_t index) const;
    std::u16string_view FullName(std::size_t index) const;  // its last unit is followed by a NUL
    FoundState State(std::size_t index) const;

private:
    // Per file: the header's 16 units, the name and a NUL, then one unit of state (its state in
    // the low byte, the percentage still free in the high byte).
    void Append(const FendrelUiRecordHeader& header, std::u16string_view fullName, FoundState state);
    std::vector<char16_t> units_;
    std::vector<std::uint64_t> starts_;  // where each file's header starts in units_
};
