#include "cli/CliTable.h"

#include <algorithm>

namespace CliTable {
namespace {

// A column is padded to at most this many characters; a longer cell (a 200-character name)
// pushes only its own row out of line instead of widening every row.
constexpr std::size_t kMaxPadded = 40;

std::size_t Characters(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Table::Table(std::vector<std::string> headings) { rows_.push_back(std::move(headings)); }

void Table::Add(std::vector<std::string> cells) {
    cells.resize(rows_.front().size());
    rows_.push_back(std::move(cells));
}

void Table::Print(std::ostream& out) const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], std::min(Characters(row[i]), kMaxPadded));
    }
    for (const auto& row : rows_) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - std::min(Characters(row[i]), widths[i]) + 2, ' ');
        }
        out << line << '\n';
    }
}

}  // namespace CliTable
