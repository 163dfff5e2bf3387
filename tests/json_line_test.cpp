#include "json_line.h"
#include "messages.h"

#include <QByteArray>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

using nlohmann::ordered_json;
using ws_server::json_line;

TEST(JsonLine, WritesTheSingleLineFormWithSpacesAndAsciiEscapes) {
    struct Case {
        ordered_json value;
        const char* expected;
    };
    // The numeric cases cover both 64-bit extremes (unsigned max, signed min), which must print as
    // integers. Doubles print in their shortest round-trip form, so 1e300 comes out as 1e+300.
    const Case cases[] = {
        {ordered_json::object(), "{}"},
        {ordered_json::array(), "[]"},
        {{{"b", 1}, {"a", {true, nullptr, "x"}}}, R"({"b": 1, "a": [true, null, "x"]})"},
        {{{"nested", {{"empty", ordered_json::object()}}}}, R"({"nested": {"empty": {}}})"},
        // beyond ASCII: BMP characters as one escape, others as a surrogate pair
        {"Lächeln 笑顔 😀", R"("L\u00e4cheln \u7b11\u9854 \ud83d\ude00")"},
        {"quote \" backslash \\ tab \t nul \u0001 del \x7f",
         R"("quote \" backslash \\ tab \t nul \u0001 del \u007f")"},
        {{{"é", 1.5}}, R"({"\u00e9": 1.5})"},
        // the edges of the printable range, escaped names, and every kind of number
        {{{" ~", "\x1f"}, {"a\"b", nullptr}}, R"({" ~": "\u001f", "a\"b": null})"},
        {{-7, 0, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min()},
         "[-7, 0, 18446744073709551615, -9223372036854775808]"},
        {{0.1, 1.6670000553131104, -2.5e-300, 1e300}, "[0.1, 1.6670000553131104, -2.5e-300, 1e+300]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_line(c.value), c.expected);
    }
}

TEST(JsonLine, EscapedTextParsesBackToTheSameValue) {
    const ordered_json value = {{"token", "ключ-🔑"}, {"list", {"ü", ""}}};
    EXPECT_EQ(ordered_json::parse(json_line(value)), value);
}

TEST(Messages, RequestsCarryTheEnvelopeInOrder) {
    EXPECT_EQ(json_line(ws_server::request_message("CurrentModelRequest", ordered_json::object())),
              R"({"apiName": "VTubeStudioPublicAPI", "apiVersion": "1.0", "requestID": "RequestToken", )"
              R"("messageType": "CurrentModelRequest", "data": {}})");
}

TEST(Messages, PluginIconIsA128PixelRgbaPngInOneLineOfBase64) {
    const std::string& icon = ws_server::plugin_icon_base64();
    ASSERT_FALSE(icon.empty());
    // Only the base64 alphabet is allowed, which rules out newlines and spaces anywhere in the
    // text.
    EXPECT_EQ(icon.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(icon));
    ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    // IHDR: width, height, bit depth 8, colour type 6 (RGBA)
    const auto be32 = [&](int at) {
        // The uchar casts stop bytes of 0x80 and above from sign-extending before they are shifted
        // into a big-endian 32-bit value.
        return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
               uchar(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 128);
    EXPECT_EQ(be32(20), 128);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    // Unbroken base64 has ceil(n/3)*4 characters; for example, 100 bytes give (102)/3*4 = 136.
    EXPECT_EQ(icon.size(), static_cast<size_t>((png.size() + 2) / 3 * 4));
}
