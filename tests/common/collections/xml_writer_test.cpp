// The collections' files are written as text while the items are added; the files must stay
// what the document library writes for the same document, byte for byte, so that nothing
// that reads them notices. Each case is written both ways and compared.
#include "FileText.h"
#include "RecordKindFiles.h"
#include "TempMachine.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/collections/XML.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"

#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace
{
// One call of the writer: an item (tag, id) or a field (key, text); nullopt: a null pointer.
struct SCall
{
    bool item;
    std::string name;
    std::optional<std::string> text;
};

// The document the collections' files were made from: a root, an element per item with its
// ID attribute, an element per field with its text node, written tab-indented.
class CDocumentWriter
{
  public:
    void CreateRoot()
    {
        m_doc.reset();
        m_root = m_doc.append_child("Quillorvane");
        m_current = pugi::xml_node();
    }
    void AddElement(const char* tag, const char* id)
    {
        if (!m_root)
            CreateRoot();
        m_current = m_root.append_child(tag);
        m_current.append_attribute("ID") = id ? id : "";
    }
    void AddField(const char* key, const char* text)
    {
        if (!m_current)
            return;
        pugi::xml_node field = m_current.append_child(key);
        if (text)
            field.append_child(pugi::node_pcdata).set_value(text);
    }
    std::string Text() const
    {
        struct CString : pugi::xml_writer
        {
            void write(const void* data, size_t size) override
            {
                text.append(static_cast<const char*>(data), size);
            }
            std::string text;
        } writer;
        m_doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
        return writer.text;
    }

  private:
    pugi::xml_document m_doc;
    pugi::xml_node m_root;
    pugi::xml_node m_current;
};

template <class Writer> void Play(Writer& writer, const std::vector<SCall>& calls, bool root)
{
    if (root)
        writer.CreateRoot();
    for (const SCall& call : calls)
    {
        const char* text = call.text ? call.text->c_str() : nullptr;
        if (call.item)
            writer.AddElement(call.name.c_str(), text);
        else
            writer.AddField(call.name.c_str(), text);
    }
}

SCall Item(const std::string& tag, std::optional<std::string> id)
{
    return SCall{true, tag, std::move(id)};
}
SCall Field(const std::string& key, std::optional<std::string> text)
{
    return SCall{false, key, std::move(text)};
}

// Every byte but NUL.
std::string AllBytes()
{
    std::string text;
    for (int c = 1; c < 256; ++c)
        text += static_cast<char>(c);
    return text;
}

struct SWriterCase
{
    const char* name;
    bool root;
    std::vector<SCall> calls;
};

class XmlWriterTest : public ::testing::TestWithParam<SWriterCase>
{
};
} // namespace

TEST_P(XmlWriterTest, WritesWhatTheDocumentWrote)
{
    const SWriterCase& c = GetParam();
    CDocumentWriter document;
    Play(document, c.calls, c.root);
    CXML stream;
    Play(stream, c.calls, c.root);
    EXPECT_EQ(stream.Text(), document.Text());

    // The same through the file, and the writer can go on after a save.
    CTempMachine machine;
    const std::string file = machine.Path("out.xml");
    ASSERT_TRUE(stream.SaveFile(file));
    EXPECT_EQ(ReadFileText(file), document.Text());
    document.AddElement("Later", "x");
    document.AddField("F", "1");
    stream.AddElement("Later", "x");
    stream.AddField("F", "1");
    EXPECT_EQ(stream.Text(), document.Text());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlWriterTest,
    ::testing::Values(
        SWriterCase{"NoRoot", false, {}}, SWriterCase{"EmptyRoot", true, {}},
        SWriterCase{"ItemsWithoutFields", true, {Item("Rule", "a"), Item("Rule", "b")}},
        SWriterCase{"ItemWithoutRoot", false, {Item("Rule", "a"), Field("TYPE", "Block")}},
        SWriterCase{"FieldBeforeAnyItemIsDropped", true, {Field("TYPE", "x"), Item("Rule", "a")}},
        SWriterCase{"NullAndEmptyIdAndTexts",
                    true,
                    {Item("Rule", std::nullopt), Field("DESCRIPTION", ""),
                     Field("BEGIN_CMDLINE", std::nullopt), Item("Rule", ""),
                     Field("END", std::nullopt)}},
        SWriterCase{"ProgramFileWithEveryField",
                    true,
                    {Item("Executable", "C:\\Program Files\\Tools\\tool.exe"),
                     Field("CHECKSUM", "-1412567295"), Field("VALID_CHK", "0"),
                     Field("ALLOW_INV_CHK", "1"), Field("MASK_CMDLINE", "1"),
                     Field("RULE", "Office"), Field("RULE", "Games & <Fun>"),
                     Field("CMDLINE", "tool.exe /quiet \"a b\""),
                     Field("QUARANTINED", "-1052800000:30000000"),
                     Field("END_OF_IMAGE", std::nullopt), Item("Executable", "C:\\b.exe"),
                     Field("CHECKSUM", "0"), Field("END_OF_IMAGE", std::nullopt)}},
        SWriterCase{"NonAsciiNames",
                    true,
                    {Item("Executable", "C:\\Programme\\GRÖßE.EXE"),
                     Field("CMDLINE", "Ελληνικά Кириллица 日本語 \xF0\x9F\x98\x80"),
                     Item("Process", "D:\\Ünïcode\\ß & <x>.exe"), Field("USER", "Jürgen")}},
        SWriterCase{"EscapesOfEveryByte",
                    true,
                    {Item("Executable", AllBytes()), Field("CMDLINE", AllBytes()),
                     Field("TEXT", "&amp; ]]> <!-- --> \"q\" 'a' \t\r\n end")}},
        SWriterCase{"InvalidUtf8",
                    true,
                    {Item("Executable", "C:\\\xFF\xFE\xC3.exe"),
                     Field("CMDLINE", "\xC0\xAF\xED\xA0\x80")}}),
    [](const ::testing::TestParamInfo<SWriterCase>& info) { return std::string(info.param.name); });

namespace
{
// The document the library reads from a file, written again by the library: the same
// bytes when the file is what the library writes for that document. A field without a
// text was written either without a text node or with an empty one; the file says which.
std::string RewrittenByTheLibrary(const std::string& text)
{
    // Texts kept as they stand: a lone CR and a text of blanks only are written as they are,
    // and the parser would read them as LF and as no text otherwise.
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_buffer(text.data(), text.size(),
                                   (pugi::parse_default & ~pugi::parse_eol) |
                                       pugi::parse_ws_pcdata_single));
    CDocumentWriter document;
    document.CreateRoot();
    for (pugi::xml_node item : parsed.document_element().children())
    {
        document.AddElement(item.name(), item.attribute("ID").value());
        for (pugi::xml_node field : item.children())
        {
            // The element's offset is that of its name.
            const bool noText =
                !field.first_child() &&
                text.compare(static_cast<size_t>(field.offset_debug()) + std::strlen(field.name()),
                             3, " />") == 0;
            document.AddField(field.name(), noText ? nullptr : field.child_value());
        }
    }
    return document.Text();
}
} // namespace

class XmlCollectionFiles : public CRecordKindFiles
{
};

TEST_F(XmlCollectionFiles, EveryRecordKindIsSavedAsTheLibraryWritesIt)
{
    for (const char* name : FILES)
    {
        const std::string text = ReadFileText(m_machine.Path(name));
        EXPECT_EQ(text, RewrittenByTheLibrary(text)) << name;
    }
    EXPECT_NE(ReadFileText(m_machine.Path("QVRules.xml")).find("\t\t<DESCRIPTION></DESCRIPTION>\n"),
              std::string::npos); // the empty description of "Office": an empty text node
}
