// An aligned text table: columns as wide as their widest cell (in terminal columns, not bytes),
// up to a limit. A listing can hold hundreds of thousands of rows, so the rows are kept packed
// in one buffer, and each row's width is measured as it is added.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace CliTable {

class Table {
public:
    explicit Table(std::vector<std::string> headings);
    // Cells beyond the headings are dropped, missing ones are empty; a cell holds no NUL.
    void Add(const std::vector<std::string>& cells);
    std::size_t Rows() const { return rowStarts_.size() - 1; }
    // The headings, then every row; the last column is not padded.
    void Print(std::ostream& out) const;

private:
    std::vector<std::size_t> widths_;
    std::string cells_;                  // every cell followed by a NUL, the headings first
    std::vector<std::size_t> rowStarts_; // where each row (the headings first) starts in cells_
};

}  // namespace CliTable
