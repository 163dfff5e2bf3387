#include "log.h"

#include <gtest/gtest.h>
#include <string>

using ws_server::cut_text;
using ws_server::escaped_line;

TEST(LogLine, ControlCharactersAreEscapedAndTextStaysAsItIs) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain text, \"quotes\" and a \\ backslash", "plain text, \"quotes\" and a \\ backslash"},
        {"Lächeln 笑顔 😀", "Lächeln 笑顔 😀"},
        // a forged line, a carriage return that overwrites, a tab
        {"x\n2026-01-01 00:00:00,000 - ERROR - forged", "x\\n2026-01-01 00:00:00,000 - ERROR - forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        // the terminal's title and a cleared screen; NUL, DEL
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        // C1 controls (CSI), line and paragraph separators, a right-to-left override
        {"\u009b2J \u0085", "\\u009b2J \\u0085"},
        {"a\u2028b\u2029c\u202ed\u2066e", "a\\u2028b\\u2029c\\u202ed\\u2066e"},
        // bytes that are not UTF-8: lone continuation, overlong, a surrogate, cut short, beyond U+10FFFF
        {"\x80 \xc0\xaf \xed\xa0\x80 \xe7\xac \xf4\x90\x80\x80 \xff",
         "\\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe7\\xac \\xf4\\x90\\x80\\x80 \\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped_line(c.text), c.written) << c.text;
    }
}

TEST(LogLine, LongTextIsCutAtACharacterWithItsLength) {
    EXPECT_EQ(cut_text(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(cut_text(std::string(257, 'a')), std::string(256, 'a') + "... (257 bytes)");
    EXPECT_EQ(cut_text("abcdef", 4), "abcd... (6 bytes)");
    // "笑" is three bytes: a limit inside it keeps the characters before it whole.
    for (size_t limit : {3u, 4u, 5u}) {
        EXPECT_EQ(cut_text("abc笑d", limit), "abc... (7 bytes)") << limit;
    }
    EXPECT_EQ(cut_text("abc笑d", 6), "abc笑... (7 bytes)");
    EXPECT_EQ(cut_text("😀😀", 5), "😀... (8 bytes)");
}
