// A collection file in the writer's own layout is scanned from its bytes, any other is read
// by the general parser: whatever the file, its reader must get the same items and fields
// either way. Each file is read both ways and compared field by field.
#include "FileText.h"
#include "RecordKindFiles.h"
#include "TempMachine.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/collections/XML.h"
#include "common/model/PendingFile.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"
#include "platform/base/Errors.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Flattens a collection file into plain strings so that two readings of it can be compared. ReadBy
// drains a CXML into an SFileRead. ExpectSameBothWays calls it with the general reader and then
// with the automatic one, compares the results and passes back whether the second was scanned. The
// table-driven test writes each case's text to a temporary file and also checks that flag and the
// item count. The last test runs the same comparison over the files that CRecordKindFiles
// provides.
struct SItemRead
{
    std::string id;
    // A vector of pairs, not a map: the order of the fields and repeated keys are part of what
    // must match.
    std::vector<std::pair<std::string, std::string>> fields;
    bool operator==(const SItemRead&) const = default;
};

// All that a reader of the file gets.
struct SFileRead
{
    // What LoadFile returned. FALSE does not mean that items is empty: the Truncated case still
    // expects its one complete item.
    BOOL whole = FALSE;
    // Stays ERROR_SUCCESS after a successful load, so a code left behind by some inner call is not
    // compared.
    DWORD error = ERROR_SUCCESS;
    bool scanned = false;
    std::vector<SItemRead> items;
};

// Loads the file with the given reader, then takes every item that NextElement gives and, inside
// it, every field that NextField gives. The loops run after a failed load too, because what is
// kept of a damaged file has to match as well.
SFileRead ReadBy(const std::string& path, CXML::EReader reader)
{
    SFileRead read;
    CXML xml;
    // The last error outlives a call. Without this reset, a load that fails without setting a code
    // would report one left over from earlier work, such as the previous reading.
    SetLastError(ERROR_SUCCESS);
    read.whole = xml.LoadFile(path, reader);
    read.error = read.whole ? ERROR_SUCCESS : GetLastError();
    read.scanned = xml.WasScanned();
    // A fixed buffer, passed with its size. The LongId case has an ID of 400 characters, more than
    // the 260 of the Win32 MAX_PATH, so both readers must also agree on an ID that does not fit.
    char id[MAX_PATH] = {};
    while (xml.NextElement("Item", id, sizeof id))
    {
        SItemRead item{id, {}};
        std::string_view key, text;
        while (xml.NextField(key, text))
        {
            // The views are NUL-terminated, as callers that take their data() rely on.
            EXPECT_EQ(key.data()[key.size()], '\0');
            EXPECT_EQ(text.data()[text.size()], '\0');
            // Copies both views into strings, since the comparison takes place after xml is gone.
            item.fields.emplace_back(key, text);
        }
        read.items.push_back(std::move(item));
    }
    return read;
}

// Reads the file both ways and compares what they give; returns whether it was scanned.
bool ExpectSameBothWays(const std::string& path, const std::string& name)
{
    const SFileRead parsed = ReadBy(path, CXML::EReader::General);
    const SFileRead automatic = ReadBy(path, CXML::EReader::Auto);
    // Makes sure the reference reading came from the parser; otherwise the scan could be compared
    // with itself.
    EXPECT_FALSE(parsed.scanned) << name;
    EXPECT_EQ(automatic.whole, parsed.whole) << name;
    EXPECT_EQ(automatic.error, parsed.error) << name;
    EXPECT_EQ(automatic.items.size(), parsed.items.size()) << name;
    // A difference in size has been reported above but does not stop the function, so the loop
    // ends at the shorter list. With 2 and 3 items, items 0 and 1 are still compared.
    for (size_t i = 0; i < std::min(automatic.items.size(), parsed.items.size()); ++i)
    {
        EXPECT_EQ(automatic.items[i].id, parsed.items[i].id) << name << " item " << i;
        EXPECT_EQ(automatic.items[i].fields, parsed.items[i].fields) << name << " item " << i;
    }
    // Returned and not judged here: the right answer depends on the file, and each caller states
    // its own.
    return automatic.scanned;
}

struct SReaderCase
{
    // Also the suffix of the test's name, so it must be unique and made of characters that
    // GoogleTest accepts there, such as letters and digits.
    const char* name;
    // A string with its own length, because the NulByte case carries a NUL in the middle of its
    // text.
    std::string text;
    bool scanned; // whether the file is in the writer's own layout
    size_t items; // what the parser reads of it
};

const std::string kHead = "<?xml version=\"1.0\"?>\n";

// Puts the items in as they stand, without escaping, so a case can hold any markup, even broken
// markup.
std::string Doc(const std::string& items)
{
    return kHead + "<Quillorvane>\n" + items + "</Quillorvane>\n";
}

// One item with the ID "a" and one field F. The text is not escaped: "x" gives a plain value,
// while "a<B>b</B>c" gives a nested element.
std::string OneField(const std::string& text)
{
    return Doc("\t<Item ID=\"a\">\n\t\t<F>" + text + "</F>\n\t</Item>\n");
}

class XmlReaderTest : public ::testing::TestWithParam<SReaderCase>
{
};
} // namespace

// Each case is read three times: twice for the comparison and once more for the count.
TEST_P(XmlReaderTest, ReadsWhatTheParserReads)
{
    const SReaderCase& c = GetParam();
    CTempMachine machine;
    const std::string path = machine.Path("Collection.xml");
    WriteFileText(path, c.text);
    EXPECT_EQ(ExpectSameBothWays(path, c.name), c.scanned);
    // Agreement alone would also hold if both readers gave nothing, so the number of items is
    // fixed separately.
    EXPECT_EQ(ReadBy(path, CXML::EReader::General).items.size(), c.items);
}

// The bool of a case, not the group it stands in, says whether a scan is expected: Escapes expects
// false, CarriageReturns true. The count is what the reading loop gets, not how many items the
// text holds. ItemWithoutFieldsEndsReading has three items, but the second has no fields and ends
// the reading, so 1 is expected. In ItemPairWithoutFields the first item is the empty one, which
// leaves 0.
INSTANTIATE_TEST_SUITE_P(
    Files, XmlReaderTest,
    ::testing::Values(
        // The writer's own layout.
        SReaderCase{"Plain",
                    Doc("\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t\t<B>y</B>\n\t</Item>\n"
                        "\t<Other ID=\"2\">\n\t\t<A>z</A>\n\t</Other>\n"),
                    true, 2},
        SReaderCase{"EmptyRoot", kHead + "<Quillorvane />\n", true, 0},
        SReaderCase{"EmptyRootPair", kHead + "<Quillorvane></Quillorvane>\n", true, 0},
        SReaderCase{"Escapes", OneField("&amp;&lt;&gt;&quot;&apos;&#1;&#31;&#127; & too"), false,
                    1},
        SReaderCase{"WriterEscapes", OneField("a &amp; b &lt;c&gt; &#1;&#8;&#31;"), true, 1},
        SReaderCase{"AttributeEscapes",
                    Doc("\t<Item ID=\"&amp;&lt;&quot;&#9;&#10;&#13;&#1;>'\">\n\t\t<A>x</A>\n"
                        "\t</Item>\n"),
                    true, 1},
        SReaderCase{"NonAscii", OneField("Größe Ünïcode 日本 \xff\xfe"), true, 1},
        SReaderCase{"RawQuotes", OneField("a>b \"c\" 'd'"), true, 1},
        SReaderCase{"TabsAndLineBreaks", OneField("a\tb\nc"), true, 1},
        SReaderCase{"EmptyValues",
                    Doc("\t<Item ID=\"\">\n\t\t<A />\n\t\t<B></B>\n\t\t<C>   </C>\n\t\t<D>\n\t"
                        "</D>\n\t\t<E> a </E>\n\t</Item>\n"),
                    true, 1},
        SReaderCase{"ItemWithoutFieldsEndsReading",
                    Doc("\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n\t<Item ID=\"2\" />\n"
                        "\t<Item ID=\"3\">\n\t\t<A>y</A>\n\t</Item>\n"),
                    true, 1},
        SReaderCase{"ItemPairWithoutFields",
                    Doc("\t<Item ID=\"1\"></Item>\n\t<Item ID=\"2\">\n\t\t<A>y</A>\n\t</Item>\n"),
                    true, 0},
        SReaderCase{"OtherBlanks",
                    kHead + "<Quillorvane>  <Item ID=\"1\"><A>x</A>\r\n<B/></Item></Quillorvane>",
                    true, 1},
        SReaderCase{"LongId",
                    Doc("\t<Item ID=\"" + std::string(400, 'i') + "\">\n\t\t<A>x</A>\n\t</Item>\n"),
                    true, 1},
        // Other layouts, read by the parser.
        SReaderCase{"NoDeclaration", "<Quillorvane><Item ID=\"1\"><A>x</A></Item></Quillorvane>",
                    false, 1},
        SReaderCase{"ByteOrderMark", "\xef\xbb\xbf" + OneField("x"), false, 1},
        SReaderCase{"SingleQuotes", Doc("\t<Item ID='1'>\n\t\t<A>x</A>\n\t</Item>\n"), false, 1},
        SReaderCase{"MoreAttributes",
                    Doc("\t<Item Kind=\"k\" ID=\"1\">\n\t\t<A x=\"1\">x</A>\n\t</Item>\n"), false,
                    1},
        SReaderCase{
            "WithoutId",
            Doc("\t<Item>\n\t\t<A>x</A>\n\t</Item>\n\t<Item ID=\"2\">\n\t\t<A>y</A>\n\t</Item>\n"),
            false, 1},
        SReaderCase{"Doctype",
                    kHead +
                        "<!DOCTYPE Quillorvane>\n<Quillorvane>\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n"
                        "\t</Item>\n</Quillorvane>\n",
                    false, 1},
        SReaderCase{"Cdata", OneField("<![CDATA[a <b> & c]]>"), false, 1},
        SReaderCase{"Comment",
                    Doc("\t<!-- note -->\n\t<Item ID=\"1\">\n\t\t<A>x<!-- y --></A>\n\t</Item>\n"),
                    false, 1},
        SReaderCase{"OtherEntities", OneField("&foo; &#x41; &#233; &#0; &#65"), false, 1},
        SReaderCase{"CarriageReturns", OneField("a\r\nb\rc\r"), true, 1},
        SReaderCase{"CarriageReturnsAlone", OneField("\r\n\r"), true, 1},
        SReaderCase{"RawControlInText", OneField("a\x01z"), false, 1},
        SReaderCase{"RawBlanksInAttribute",
                    Doc("\t<Item ID=\"a\tb\nc\">\n\t\t<A>x</A>\n\t</Item>\n"), false, 1},
        SReaderCase{"NestedField", OneField("a<B>b</B>c"), false, 1},
        SReaderCase{"NonAsciiName", Doc("\t<Item ID=\"1\">\n\t\t<Größe>x</Größe>\n\t</Item>\n"),
                    false, 1},
        SReaderCase{"OtherRoot",
                    kHead + "<Root>\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n</Root>\n", false,
                    1},
        SReaderCase{"ProcessingInstruction",
                    Doc("\t<?pi x?>\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n"), false, 1},
        SReaderCase{"TextBetweenItems",
                    Doc("\tloose\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n"), false, 1},
        // Damaged files: the parser's errors and what it keeps of them.
        SReaderCase{"Empty", "", false, 0},
        SReaderCase{
            "Truncated",
            kHead + "<Quillorvane>\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n\t<Item ID=\"2\">\n"
                    "\t\t<A>y</A>\n\t\t<B>z",
            false, 1},
        SReaderCase{"TruncatedAfterItem",
                    kHead + "<Quillorvane>\n\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n", false,
                    1},
        SReaderCase{
            "MismatchedClose",
            Doc("\t<Item ID=\"1\">\n\t\t<A>x</A>\n\t</Item>\n\t<Item ID=\"2\">\n\t\t<A>y</B>\n"
                "\t</Item>\n"),
            false, 1},
        SReaderCase{"TrailingGarbage", OneField("x") + "<Item ID=\"9\"><A>z</A></Item>", false, 1},
        SReaderCase{"NulByte", OneField(std::string("a\0b", 3)), false, 0},
        SReaderCase{"UnclosedAttribute", Doc("\t<Item ID=\"1>\n\t\t<A>x</A>\n\t</Item>\n"), false,
                    0}),
    [](const ::testing::TestParamInfo<SReaderCase>& info) { return std::string(info.param.name); });

// Files written by the collections of every record kind, with escapes, non-ASCII texts and
// empty values: scanned, and read as the parser reads them.
class XmlReaderFiles : public CRecordKindFiles
{
};

// Equal results are not enough here: a file that fell back to the parser would match it and still
// fail, because the returned flag must be true.
TEST_F(XmlReaderFiles, EveryRecordKindIsScannedAsTheParserReadsIt)
{
    for (const char* name : FILES)
        EXPECT_TRUE(ExpectSameBothWays(m_machine.Path(name), name)) << name;
}
