// The time fields of the record texts: written as two signed decimals, read exactly as the
// "%d:%d" of the C library reads them (the texts of older writers must read alike).
#include "common/model/RecordText.h"

#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

TEST(FileTimeFieldTest, ReadsEveryTextAsTheCLibrarysScanDoes)
{
    // sscanf lets white space stand before each number but not before the colon, so " 3: 4" reads
    // while "3 :4" does not. In "0x10:1" the first number ends after the 0, and the x is no colon;
    // "1:0x10" reads as 1 and 0. The texts with a NUL inside are given their length, or the string
    // constructor would stop at the NUL.
    const std::string texts[] = {
        "1:2",
        "-1:-2",
        "+5:+6",
        " 3: 4",
        "\t7:\n8",
        "\v\f\r9:10",
        "3 :4",
        "1:2junk",
        "1:2:3",
        "0x10:1",
        "1:0x10",
        "4294967295:0",
        "2147483648:-2147483649",
        "9223372036854775807:9223372036854775808",
        "99999999999999999999:1",
        "-99999999999999999999:1",
        "-9223372036854775808:-9223372036854775809",
        "12345678901234567890123:-12345678901234567890123",
        "007:0008",
        "",
        ":",
        "5:",
        ":5",
        "-:1",
        "1:+",
        "a:1",
        "1:b",
        " ",
        std::string("1\0:2", 4),
        std::string("1:\0"
                    "2",
                    4),
        std::string("1:2\0"
                    "3",
                    5),
    };
    for (const std::string& text : texts)
    {
        int low = 0, high = 0;
        // The library sets the expectation at run time, so no value is fixed here for numbers
        // beyond the int range. It sees a text only up to the first NUL: of "1\0:2" it gets "1",
        // which is one number and not two, so a failure is expected.
        const bool expected = std::sscanf(text.c_str(), "%d:%d", &low, &high) == 2;
        // The halves start with different marks, so a failed reading that stored just one of them
        // would show.
        FILETIME ft{0xAAAAAAAAu, 0xBBBBBBBBu};
        ASSERT_EQ(ReadFileTimeField(text, ft), expected) << '"' << text << '"';
        if (expected)
        {
            EXPECT_EQ(ft.dwLowDateTime, static_cast<DWORD>(low)) << '"' << text << '"';
            EXPECT_EQ(ft.dwHighDateTime, static_cast<DWORD>(high)) << '"' << text << '"';
        }
        else
        {
            EXPECT_EQ(ft.dwLowDateTime, 0xAAAAAAAAu) << "untouched: \"" << text << '"';
            EXPECT_EQ(ft.dwHighDateTime, 0xBBBBBBBBu) << "untouched: \"" << text << '"';
        }
    }
}

TEST(FileTimeFieldTest, WritesSignedDecimalsThatReadBack)
{
    // The halves are unsigned but are written as signed 32-bit numbers: 0xFFFFFFFF becomes -1, and
    // 0x80000000 becomes the lowest int, -2147483648.
    const struct
    {
        FILETIME ft;
        const char* text;
    } cases[] = {
        {{0, 0}, "0:0"},
        {{1, 2}, "1:2"},
        {{0xFFFFFFFFu, 0x80000000u}, "-1:-2147483648"},
        {{0x7FFFFFFFu, 0x01D9A1B2u}, "2147483647:31039922"},
        {{0x80000000u, 0xFFFFFFFFu}, "-2147483648:-1"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FileTimeField(c.ft), c.text);
        FILETIME back{};
        ASSERT_TRUE(ReadFileTimeField(FileTimeField(c.ft), back)) << c.text;
        EXPECT_EQ(back.dwLowDateTime, c.ft.dwLowDateTime) << c.text;
        EXPECT_EQ(back.dwHighDateTime, c.ft.dwHighDateTime) << c.text;
    }
    EXPECT_EQ(SignedDecimal(0xFFFFFFFEu), "-2");
    EXPECT_EQ(SignedDecimal(123456u), "123456");
}
