// Writes records through the XML document and reads them back, for the records' tests.
#pragma once

#include "FileText.h"
#include "common/collections/XML.h"

#include <gtest/gtest.h>
#include <string>

// One item element "Item" written to file, its text in *xmlText, read back into out.
template <class T>
void XmlRoundTrip(const T& in, T& out, const std::string& file, std::string* xmlText = nullptr)
{
    CXML writer;
    writer.CreateRoot();
    writer.AddElement("Item", in.GetXmlID().c_str());
    in.WriteXml(writer);
    ASSERT_TRUE(writer.SaveFile(file));
    if (xmlText)
        *xmlText = ReadFileText(file);
    CXML reader;
    ASSERT_TRUE(reader.LoadFile(file));
    char id[260];
    ASSERT_TRUE(reader.NextElement("Item", id, sizeof id));
    EXPECT_EQ(std::string(id), in.GetXmlID());
    out.ReadXml(reader);
}

// A collection file of the given elements, loaded into xml.
inline void OpenCollection(CXML& xml, const std::string& file, const std::string& elements)
{
    WriteFileText(file, "<?xml version=\"1.0\"?>\n<Quillorvane>\n" + elements + "</Quillorvane>\n");
    ASSERT_TRUE(xml.LoadFile(file));
}

// The identifier of the next element of the tag, which xml is then at; a failure when
// there is none.
inline std::string NextItemId(CXML& xml, const char* tag)
{
    char id[260];
    if (!xml.NextElement(tag, id, sizeof id))
    {
        ADD_FAILURE() << "no more " << tag << " elements";
        return {};
    }
    return id;
}

// A file holding one item element with the given fields, read up to that item.
inline void OpenItem(CXML& xml, const std::string& file, const std::string& id,
                     const std::string& fields)
{
    WriteFileText(file, "<?xml version=\"1.0\"?>\n<Quillorvane><Item ID=\"" + id + "\">" + fields +
                            "</Item></Quillorvane>\n");
    ASSERT_TRUE(xml.LoadFile(file));
    char buffer[260];
    ASSERT_TRUE(xml.NextElement("Item", buffer, sizeof buffer));
}
