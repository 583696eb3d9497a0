#include "cli/CliJson.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace CliJson {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t SequenceLength(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continuation = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && b(1) >= 0xA0) return 0; // a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && b(1) >= 0x90) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// The bytes that stand for themselves in a JSON string: printable ASCII but the quote and the
// backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// Whether none of eight bytes needs a look of its own: each is printable ASCII and neither
// the quote nor the backslash. The tests for "some byte below n" may point at the wrong byte,
// but they never miss one, which is all a yes-or-no answer needs.
bool EightPlain(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto someBelow = [&](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
    return ((w & highs) | someBelow(w, 0x20) | someBelow(w ^ (ones * '"'), 1) | someBelow(w ^ (ones * '\\'), 1)) == 0;
}

}  // namespace

void AppendString(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        // Runs of characters that need no escape go out in one piece.
        std::size_t plain = i;
        for (std::uint64_t w = 0; plain + 8 <= value.size(); plain += 8) {
            std::memcpy(&w, value.data() + plain, 8);
            if (!EightPlain(w)) break;
        }
        while (plain < value.size() && kPlain[static_cast<unsigned char>(value[plain])]) ++plain;
        out.append(value.substr(i, plain - i));
        if ((i = plain) == value.size()) break;
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const std::size_t length = SequenceLength(value.substr(i));
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(value.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void Line::Key(std::string_view key) {
    // Keys are this program's own plain names: they need no escaping.
    if (text_->size() > 1) *text_ += ',';
    *text_ += '"';
    text_->append(key);
    text_->append("\":", 2);
}

Line& Line::Text(std::string_view key, std::string_view value) {
    Key(key);
    const std::size_t start = text_->size() + 1;
    AppendString(*text_, value);
    if (textCount_ < kJoinable) texts_[textCount_++] = {key, start, text_->size() - 1};
    return *this;
}

const Line::Field* Line::Find(std::string_view key) const {
    for (std::size_t i = 0; i < textCount_; ++i) {
        if (texts_[i].key == key) return &texts_[i];
    }
    return nullptr;
}

Line& Line::Join(std::string_view key, std::string_view first, std::string_view second) {
    // Escaping works character by character, so the escaped whole is the escaped parts joined.
    const Field none{};
    const Field* a = Find(first);
    const Field* b = Find(second);
    if (a == nullptr) a = &none;
    if (b == nullptr) b = &none;
    const std::size_t length = (a->end - a->start) + (b->end - b->start);
    Key(key);
    const std::size_t start = text_->size() + 1;
    // Both parts are copied from earlier in the same text: room is made first, so nothing moves.
    text_->reserve(start + length + 1);
    *text_ += '"';
    text_->append(*text_, a->start, a->end - a->start);
    text_->append(*text_, b->start, b->end - b->start);
    *text_ += '"';
    if (textCount_ < kJoinable) texts_[textCount_++] = {key, start, start + length};
    return *this;
}

Line& Line::Number(std::string_view key, std::uint64_t value) {
    Key(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_->append(digits, static_cast<std::size_t>(end - digits));
    return *this;
}

Line& Line::Bool(std::string_view key, bool value) {
    Key(key);
    *text_ += value ? "true" : "false";
    return *this;
}

Line& Line::Null(std::string_view key) {
    Key(key);
    *text_ += "null";
    return *this;
}

std::string_view Line::Close() {
    *text_ += "}\n";
    return *text_;
}

std::string Line::Finish() {
    Close();
    return std::move(*text_);
}

}  // namespace CliJson
