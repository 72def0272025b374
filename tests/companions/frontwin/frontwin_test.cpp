/*
 * Checks how the command line text of a window handle is turned into a DWORD, and which texts are
 * refused.
 */
#include "companions/frontwin/Frontwin.h"

#include <gtest/gtest.h>

namespace
{
// Leading blanks and a plus sign are accepted, but a digit must follow. 4294967296 is refused
// rather than wrapped to 0.
TEST(Frontwin, ReadsTheHandleAsTheDecimalConversionDoes)
{
    const struct
    {
        const char* text;
        BOOL ok;
        DWORD handle;
    } cases[] = {
        {"1234", TRUE, 1234},
        {"  77", TRUE, 77},
        {"+5", TRUE, 5},
        {"42abc", TRUE, 42}, // what follows the digits is ignored
        {"4294967295", TRUE, 0xFFFFFFFFu},
        {"4294967296", FALSE, 0},
        {"-1", FALSE, 0},
        {"abc", FALSE, 0},
        {"", FALSE, 0},
        {" ", FALSE, 0},
        {"+", FALSE, 0},
    };
    for (const auto& c : cases)
    {
        DWORD handle = 0;
        EXPECT_EQ(ParseWindowHandleArgument(c.text, &handle), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(handle, c.handle) << c.text;
        }
    }
    EXPECT_FALSE(ParseWindowHandleArgument(nullptr, nullptr));
}
} // namespace
