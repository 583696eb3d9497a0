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
    Line() : text_(&own_) {}
    // A line written into `buffer` (emptied first), so that a listing reuses one buffer.
    explicit Line(std::string& buffer) : text_(&buffer) { buffer.assign(1, '{'); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& Text(std::string_view key, std::string_view value);
    // A text that is two texts of this line put together (a path made of its folder and name),
    // without escaping them again; each of the two must end on a whole character.
    Line& Join(std::string_view key, std::string_view first, std::string_view second);
    Line& Number(std::string_view key, std::uint64_t value);
    Line& Bool(std::string_view key, bool value);
    Line& Null(std::string_view key);
    // The object closed, with its line end.
    std::string Finish();
    // The same, left in the buffer the line was written into; the view is of that buffer.
    std::string_view Close();

private:
    void Key(std::string_view key);
    struct Field {
        std::string_view key;  // the caller's: keys are literals
        std::size_t start = 0, end = 0;
    };
    const Field* Find(std::string_view key) const;  // a text field's escaped characters
    // The text fields a Join may name: the first few of the line.
    static constexpr std::size_t kJoinable = 6;
    Field texts_[kJoinable];
    std::size_t textCount_ = 0;
    std::string own_ = "{";
    std::string* text_;
};

// Appends `value` as a JSON string literal.
void AppendString(std::string& out, std::string_view value);

}  // namespace CliJson
