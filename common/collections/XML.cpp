#include "common/collections/XML.h"

#include "common/collections/CollectionFile.h"
#include "common/log/Log.h"
#include "platform/base/Errors.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace
{
constexpr const char kRootName[] = "Quillorvane";
pugi::xml_node FirstChildElement(pugi::xml_node node)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            return child;
    return pugi::xml_node();
}

pugi::xml_node NextSiblingElement(pugi::xml_node node)
{
    for (pugi::xml_node next = node.next_sibling(); next; next = next.next_sibling())
        if (next.type() == pugi::node_element)
            return next;
    return pugi::xml_node();
}

class CStringWriter : public pugi::xml_writer
{
  public:
    void write(const void* data, size_t size) override
    {
        m_text.append(static_cast<const char*>(data), size);
    }
    std::string m_text;
};
} // namespace

struct CXML::Impl
{
    pugi::xml_document doc;
    pugi::xml_node root;
    pugi::xml_node current;
    // Reading: the next item element of the root and the next field of the current item.
    pugi::xml_node nextItem;
    pugi::xml_node nextField;
    // The broken item of a damaged file: reading ends there.
    pugi::xml_node endItem;
};

CXML::CXML() : m_impl(std::make_unique<Impl>()) {}

CXML::~CXML() = default;

void CXML::CreateRoot()
{
    m_impl->doc.reset();
    m_impl->root = m_impl->doc.append_child(kRootName);
    m_impl->current = m_impl->nextItem = m_impl->nextField = m_impl->endItem = pugi::xml_node();
}

void CXML::AddElement(const char* tag, const char* id)
{
    if (!m_impl->root)
        CreateRoot();
    m_impl->current = m_impl->root.append_child(tag);
    m_impl->current.append_attribute("ID") = id ? id : "";
}

void CXML::AddField(const char* key, const char* text)
{
    if (!m_impl->current)
        return;
    pugi::xml_node field = m_impl->current.append_child(key);
    if (text)
        field.append_child(pugi::node_pcdata).set_value(text);
}

BOOL CXML::SaveFile(const std::string& path)
{
    CStringWriter writer;
    m_impl->doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    return ReplaceFileContents(path, writer.m_text);
}

BOOL CXML::LoadFile(const std::string& path)
{
    m_impl->doc.reset();
    m_impl->root = m_impl->current = m_impl->nextItem = m_impl->nextField = m_impl->endItem =
        pugi::xml_node();

    std::string contents;
    if (!ReadRegularFile(CollectionLinuxPath(path), contents))
        return FALSE;

    pugi::xml_parse_result result = m_impl->doc.load_buffer(
        contents.data(), contents.size(), pugi::parse_default, pugi::encoding_auto);
    m_impl->root = m_impl->doc.document_element();
    if (result)
    {
        m_impl->nextItem = FirstChildElement(m_impl->root);
        return TRUE;
    }

    // The parser keeps what it read before the fault. The items whose closing tag came
    // before it are whole; the one it broke off in is dropped, with those after it.
    size_t errorAt = static_cast<size_t>(result.offset);
    pugi::xml_node last;
    for (pugi::xml_node item = FirstChildElement(m_impl->root); item;
         item = NextSiblingElement(item))
        last = item;
    if (last)
    {
        std::string closing = std::string("</") + last.name();
        ptrdiff_t start = last.offset_debug();
        size_t found =
            start >= 0 ? contents.find(closing, static_cast<size_t>(start)) : std::string::npos;
        bool selfClosed = false;
        if (start >= 0 && !FirstChildElement(last))
        {
            size_t gt = contents.find('>', static_cast<size_t>(start));
            selfClosed =
                gt != std::string::npos && gt > 0 && contents[gt - 1] == '/' && gt < errorAt;
        }
        // Reading stops before it. It is not removed from the tree: a removal recurses
        // through its elements, which a broken file may nest deeper than any stack holds;
        // the document frees its memory without walking the tree.
        if (!selfClosed && (found == std::string::npos || found >= errorAt))
            m_impl->endItem = last;
    }
    m_impl->nextItem = FirstChildElement(m_impl->root);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
}

BOOL CXML::NextElement(const char* tag, char* id, size_t idSize)
{
    (void)tag; // every child of the root is an item, whatever its name
    while (pugi::xml_node item = m_impl->nextItem)
    {
        if (item == m_impl->endItem)
            return FALSE;
        m_impl->nextItem = NextSiblingElement(item);
        pugi::xml_node first = FirstChildElement(item);
        if (!first)
            return FALSE;
        pugi::xml_attribute attr = item.attribute("ID");
        if (!attr)
        {
            LogWarning(__FILE__, __LINE__, "Item element <%s> without an ID skipped.", item.name());
            continue;
        }
        if (id && idSize > 0)
        {
            size_t n = std::min(std::strlen(attr.value()), idSize - 1);
            std::memcpy(id, attr.value(), n);
            id[n] = 0;
        }
        m_impl->current = item;
        m_impl->nextField = first;
        return TRUE;
    }
    return FALSE;
}

BOOL CXML::NextField(std::string& key, std::string& text)
{
    pugi::xml_node field = m_impl->nextField;
    if (!field)
        return FALSE;
    m_impl->nextField = NextSiblingElement(field);
    key = field.name();
    text = field.child_value();
    return TRUE;
}
