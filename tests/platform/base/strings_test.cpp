#include "platform/base/Strings.h"

#include <gtest/gtest.h>

TEST(CaseFold, FoldsAcrossScriptsAndKeepsOtherBytes)
{
    struct Row
    {
        const char* in;
        const char* out;
    } rows[] = {
        {"ABC.EXE", "abc.exe"},
        {"\xC3\x84rger", "\xC3\xA4rger"},                         // Ä -> ä
        {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8"}, // ПРИ -> при
        {"\xCE\xA3", "\xCF\x83"},                                 // Σ -> σ
        {"\xFF\xFE", "\xFF\xFE"},                                 // not UTF-8: kept as is
        {"", ""},
        // ASCII first, then other bytes: the fold goes on past the first one.
        {"C:\\PROGRAMME\\GR\xC3\x96\xC3\x9F"
         "E.EXE",
         "c:\\programme\\gr\xC3\xB6\xC3\x9F"
         "e.exe"},
        {"AB\xFF"
         "CD\xC3\x84",
         "ab\xFF"
         "cd\xC3\xA4"},
        {"Z\xE2\x82\xAC", "z\xE2\x82\xAC"}, // € has no case
    };
    for (const auto& r : rows)
        EXPECT_EQ(CaseFold(r.in), r.out) << r.in;
    EXPECT_TRUE(EqualNoCase("C:\\Windows\\NOTEPAD.EXE", "c:\\windows\\notepad.exe"));
    EXPECT_LT(CompareNoCase("alpha", "Beta"), 0);
}

TEST(Utf, RoundTripsIncludingSurrogatePairs)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide.size(), 5u); // a, é, €, and a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
