#include "cli/CliJson.h"

#include <array>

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

}  // namespace

void AppendString(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        // Runs of characters that need no escape go out in one piece.
        std::size_t plain = i;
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
    if (text_.size() > 1) text_ += ',';
    AppendString(text_, key);
    text_ += ':';
}

Line& Line::Text(std::string_view key, std::string_view value) {
    Key(key);
    const std::size_t start = text_.size() + 1;
    AppendString(text_, value);
    texts_.push_back({key, start, text_.size() - 1});
    return *this;
}

std::string_view Line::Inner(std::string_view key) const {
    for (const Field& f : texts_) {
        if (f.key == key) return std::string_view(text_).substr(f.start, f.end - f.start);
    }
    return {};
}

Line& Line::Join(std::string_view key, std::string_view first, std::string_view second) {
    // Escaping works character by character, so the escaped whole is the escaped parts joined.
    const std::string joined = std::string(Inner(first)).append(Inner(second));
    Key(key);
    texts_.push_back({key, text_.size() + 1, text_.size() + 1 + joined.size()});
    text_ += '"';
    text_ += joined;
    text_ += '"';
    return *this;
}

Line& Line::Number(std::string_view key, std::uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

Line& Line::Bool(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

Line& Line::Null(std::string_view key) {
    Key(key);
    text_ += "null";
    return *this;
}

std::string Line::Finish() {
    text_ += "}\n";
    return std::move(text_);
}

}  // namespace CliJson
