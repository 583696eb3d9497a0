// An aligned text table: columns as wide as their widest cell (in terminal columns, not bytes),
// up to a limit. A listing can hold hundreds of thousands of rows, so the rows are kept packed,
// and each row's width is measured as it is added.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CliTable {

class Table {
public:
    explicit Table(std::initializer_list<std::string_view> headings);
    // Cells beyond the headings are dropped, missing ones are empty; a cell holds no NUL. The
    // cells are copied: the views need not outlive the call.
    void Add(std::initializer_list<std::string_view> cells);
    std::size_t Rows() const { return rows_ - 1; }
    // The headings, then every row; the last column is not padded.
    void Print(std::ostream& out) const;

private:
    // Rows are packed into chunks of about kChunkBytes, each obtained once: one buffer grown by
    // doubling would copy the listing over and over and touch twice its size of fresh memory.
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    struct Chunk {
        std::string cells;                    // every cell followed by a NUL
        std::vector<std::uint32_t> rowStarts; // where each of its rows starts in cells
        std::vector<std::uint32_t> columns;   // the terminal columns of each cell, in order
    };
    std::vector<std::size_t> widths_;
    std::vector<Chunk> chunks_;  // the headings first
    std::size_t rows_ = 0;
};

}  // namespace CliTable
