#include "cli/CliTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace CliTable {
namespace {

// A column is padded to at most this many characters; a longer cell (a 200-character name)
// pushes only its own row out of line instead of widening every row.
constexpr std::size_t kMaxPadded = 50;

// East Asian wide characters take two columns of a terminal.
bool Wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns a UTF-8 text takes.
std::size_t Characters(std::string_view text) {
    // Most cells are ASCII: one column a byte, seen eight bytes at a time.
    std::size_t i = 0;
    for (std::uint64_t w = 0; i + 8 <= text.size(); i += 8) {
        std::memcpy(&w, text.data() + i, 8);
        if ((w & 0x8080808080808080) != 0) break;
    }
    std::size_t columns = i;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++columns;
            ++i;
            continue;
        }
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        columns += Wide(c) ? 2 : 1;
        i += length;
    }
    return columns;
}

}  // namespace

Table::Table(std::initializer_list<std::string_view> headings) : widths_(headings.size(), 0) { Add(headings); }

void Table::Add(std::initializer_list<std::string_view> cells) {
    std::size_t bytes = widths_.size();
    for (const std::string_view cell : cells) bytes += cell.size();
    if (chunks_.empty() || chunks_.back().cells.size() + bytes > chunks_.back().cells.capacity()) {
        chunks_.emplace_back();
        chunks_.back().cells.reserve(std::max(kChunkBytes, bytes));
    }
    Chunk& chunk = chunks_.back();
    chunk.rowStarts.push_back(static_cast<std::uint32_t>(chunk.cells.size()));
    const std::string_view* cell = cells.begin();
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        const std::string_view text = cell != cells.end() ? *cell++ : std::string_view();
        const std::size_t columns = Characters(text);
        widths_[i] = std::max(widths_[i], std::min(columns, kMaxPadded));
        chunk.columns.push_back(static_cast<std::uint32_t>(columns));
        chunk.cells.append(text);
        chunk.cells += '\0';
    }
    ++rows_;
}

void Table::Print(std::ostream& out) const {
    // Rows go out in pieces of about 64 KiB, not one write to the stream each.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    std::string text;
    text.reserve(kPiece + 1024);
    for (const Chunk& chunk : chunks_) {
        std::size_t cell = 0;
        for (std::size_t start : chunk.rowStarts) {
            for (std::size_t i = 0; i < widths_.size(); ++i, ++cell) {
                const std::size_t end = chunk.cells.find('\0', start);
                text.append(chunk.cells, start, end - start);
                if (i + 1 < widths_.size()) text.append(widths_[i] - std::min<std::size_t>(chunk.columns[cell], widths_[i]) + 2, ' ');
                start = end + 1;
            }
            text += '\n';
            if (text.size() >= kPiece) {
                out << text;
                text.clear();
            }
        }
    }
    out << text;
}

}  // namespace CliTable
