// One JSON object on one line, written straight into a string: the listing of a large volume
// prints hundreds of thousands of these, so no document tree is built for them. Texts are
// UTF-8; a byte that does not belong to a well-formed UTF-8 sequence (a host path in another
// encoding) is written as U+FFFD, so every line stays valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CliJson {

class Line {
public:
    Line& Text(std::string_view key, std::string_view value);
    Line& Number(std::string_view key, std::uint64_t value);
    Line& Bool(std::string_view key, bool value);
    Line& Null(std::string_view key);
    // The object closed, with its line end.
    std::string Finish();

private:
    void Key(std::string_view key);
    std::string text_ = "{";
};

// Appends `value` as a JSON string literal.
void AppendString(std::string& out, std::string_view value);

}  // namespace CliJson
