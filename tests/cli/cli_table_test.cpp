// The aligned table kestrex-cli prints: columns as wide as their widest cell in terminal
// columns (a wide character takes two), rows kept in chunks however many there are.
#include "cli/CliTable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const CliTable::Table& table) {
    std::ostringstream out;
    table.Print(out);
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where the text of the last column starts, in terminal columns, counting a CJK character as
// two and any other character as one.
std::size_t LastColumnStart(const std::string& line, const std::string& last) {
    const std::string before = line.substr(0, line.rfind(last));
    std::size_t columns = 0;
    for (std::size_t i = 0; i < before.size();) {
        const auto lead = static_cast<unsigned char>(before[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        columns += length == 3 && lead >= 0xE3 ? 2 : 1;  // the CJK of these cells lies in E3-E9
        i += length;
    }
    return columns;
}

TEST(CliTable, ColumnsLineUpInTerminalColumns) {
    CliTable::Table table({"NAME", "SIZE", "END"});
    table.Add({"plain", "1", "x"});
    table.Add({"été", "22", "y"});
    table.Add({"日本語", "333", "z"});
    table.Add({"short"});                      // missing cells are empty
    table.Add({"a", "b", "w", "dropped"});     // cells beyond the headings are dropped
    const auto lines = Lines(table);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "NAME    SIZE  END");
    EXPECT_EQ(lines[1], "plain   1     x");
    EXPECT_EQ(lines[2], "été     22    y");
    EXPECT_EQ(lines[3], "日本語  333   z");
    EXPECT_EQ(lines[4], "short         ");
    EXPECT_EQ(lines[5], "a       b     w");
    EXPECT_EQ(table.Rows(), 5u);
}

TEST(CliTable, ALongListingSpansChunksAndKeepsEveryRowInOrder) {
    CliTable::Table table({"N", "TEXT", "LAST"});
    constexpr std::size_t kRows = 40000;  // about 2 MiB of cells: more than one chunk
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        // Up to 46 columns: within the widest a column is padded to.
        table.Add({n, std::string(20 + i % 25, i % 7 == 0 ? 'x' : 'y') + (i % 11 == 0 ? "日" : ""), "L" + n});
    }
    const auto lines = Lines(table);
    ASSERT_EQ(lines.size(), kRows + 1);
    const std::size_t start = LastColumnStart(lines[0], "LAST");
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::string& line = lines[i + 1];
        ASSERT_EQ(line.substr(0, line.find(' ')), std::to_string(i));
        ASSERT_EQ(LastColumnStart(line, "L" + std::to_string(i)), start) << "row " << i;
    }
}

}  // namespace
