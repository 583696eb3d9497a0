// One JSON object on one line, written straight into a string: the listing of a large volume
// prints hundreds of thousands of these, so no document tree is built for them. Texts are
// UTF-8; a byte that does not belong to a well-formed UTF-8 sequence (a host path in another
// encoding) is written as U+FFFD, so every line stays valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CliJson {

class Line {
public:
    Line& Text(std::string_view key, std::string_view value);
    // A text that is two texts of this line put together (a path made of its folder and name),
    // without escaping them again; each of the two must end on a whole character.
    Line& Join(std::string_view key, std::string_view first, std::string_view second);
    Line& Number(std::string_view key, std::uint64_t value);
    Line& Bool(std::string_view key, bool value);
    Line& Null(std::string_view key);
    // The object closed, with its line end.
    std::string Finish();

private:
    void Key(std::string_view key);
    std::string_view Inner(std::string_view key) const;  // a text field's escaped characters
    struct Field {
        std::string_view key;  // the caller's: keys are literals
        std::size_t start, end;
    };
    std::vector<Field> texts_;
    std::string text_ = "{";
};

// Appends `value` as a JSON string literal.
void AppendString(std::string& out, std::string_view value);

}  // namespace CliJson
