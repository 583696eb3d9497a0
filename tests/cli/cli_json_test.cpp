// The JSON lines kestrex-cli prints: escapes, and bytes that are not UTF-8 (a host path in
// another encoding) replaced so that every line still parses.
#include "cli/CliJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

TEST(CliJson, TextsAreEscapedAndBadUtf8IsReplaced) {
    struct Case {
        std::string value, literal;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnl\ncr\r\b\f", "\"tab\\tnl\\ncr\\r\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"été — 日本", "\"été — 日本\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},          // outside the BMP, kept
        {"bad\xFFname", "\"bad\xEF\xBF\xBDname\""},             // a stray byte
        {"\xC3", "\"\xEF\xBF\xBD\""},                           // cut short
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},           // overlong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string out;
        CliJson::AppendString(out, c.value);
        EXPECT_EQ(out, c.literal);
    }
}

// Long plain runs are taken eight bytes at a time: a byte that needs a look of its own is
// found wherever it stands in such a run.
TEST(CliJson, AByteThatNeedsEscapingIsFoundAtAnyPlaceInALongText) {
    struct Case {
        std::string byte, escaped;
    };
    const Case cases[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
                          {" ", " "},       {"\x7f", "\x7f"},   {"\xff", "\xEF\xBF\xBD"}, {"\xC3\xA9", "\xC3\xA9"}};
    for (const Case& c : cases) {
        for (std::size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE(c.escaped + " at " + std::to_string(at));
            const std::string value = std::string(at, 'a') + c.byte + std::string(19 - at, 'b');
            std::string out;
            CliJson::AppendString(out, value);
            EXPECT_EQ(out, "\"" + std::string(at, 'a') + c.escaped + std::string(19 - at, 'b') + "\"");
        }
    }
}

TEST(CliJson, ALineIsOneObjectInFieldOrder) {
    const std::string line = CliJson::Line()
                                 .Text("name", "a\"b")
                                 .Number("size", 18446744073709551615ull)
                                 .Null("id2")
                                 .Bool("known", false)
                                 .Text("path", "x\xFE")
                                 .Join("whole", "path", "name")
                                 .Finish();
    EXPECT_EQ(line, "{\"name\":\"a\\\"b\",\"size\":18446744073709551615,\"id2\":null,\"known\":false,\"path\":\"x\xEF\xBF\xBD\","
                    "\"whole\":\"x\xEF\xBF\xBD" "a\\\"b\"}\n");
    const auto parsed = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(parsed["size"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(parsed["id2"].is_null());
}

}  // namespace
