// An aligned text table: columns as wide as their widest cell (in terminal columns, not bytes),
// up to a limit.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace CliTable {

class Table {
public:
    explicit Table(std::vector<std::string> headings);
    void Add(std::vector<std::string> cells);
    std::size_t Rows() const { return rows_.size(); }
    // The headings, then every row; the last column is not padded.
    void Print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> rows_;  // the headings first
};

}  // namespace CliTable
