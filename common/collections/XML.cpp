#include "common/collections/XML.h"

#include "common/collections/CollectionFile.h"
#include "common/collections/XmlFileScanner.h"
#include "common/log/Log.h"
#include "platform/base/Errors.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <pugixml.hpp>

namespace
{
constexpr const char kRootName[] = "Quillorvane";
constexpr const char kDeclaration[] = "<?xml version=\"1.0\"?>\n";
// A field's text is kept in its element rather than in a node of its own (what is read is
// the same; the document takes about half the memory).
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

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

// The escapes of the files as they have always been written: in a text &, < and > and
// control characters other than tab, CR and LF; in an attribute &, <, the double quote and
// every control character (not >). Everything else, bytes above 127 too, is written as it is.
void AppendEscaped(std::string& out, const char* text, bool attribute)
{
    const char* run = text;
    for (const char* p = text;; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool special = c < 32 ? (attribute || (c != '\t' && c != '\n' && c != '\r'))
                                    : (c == '&' || c == '<' || (attribute ? c == '"' : c == '>'));
        if (!special)
            continue;
        out.append(run, static_cast<size_t>(p - run));
        run = p + 1;
        switch (c)
        {
        case 0:
            return;
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
        {
            const char code[] = {'&', '#', static_cast<char>('0' + c / 10),
                                 static_cast<char>('0' + c % 10), ';'};
            out.append(code, sizeof code);
        }
        }
    }
}
} // namespace

struct CXML::Impl
{
    // Reading: the file's bytes, parsed in place (the document points into them).
    SFileBytes bytes;
    pugi::xml_document doc;
    pugi::xml_node root;
    pugi::xml_node current;
    // The next item element of the root and the next field of the current item.
    pugi::xml_node nextItem;
    pugi::xml_node nextField;
    // The broken item of a damaged file: reading ends there.
    pugi::xml_node endItem;
    // Or the file's scan, and the next item and field in it.
    CXmlFileScanner scanner;
    bool scanned = false;
    size_t scanItem = 0;
    size_t scanField = 0;
    size_t scanFieldEnd = 0;

    // Writing: the text so far, the open item's tag and whether it has fields yet.
    std::string text;
    bool rootMade = false;
    int items = 0;
    std::string itemTag;
    bool itemOpen = false;
    bool itemHasFields = false;

    void ResetReading()
    {
        doc.reset();
        bytes = SFileBytes{};
        root = current = nextItem = nextField = endItem = pugi::xml_node();
        scanner.Clear();
        scanned = false;
        scanItem = scanField = scanFieldEnd = 0;
    }
    // What closes the text as it stands.
    std::string Closing() const
    {
        std::string closing;
        if (!rootMade)
            return closing;
        if (itemOpen)
            closing += itemHasFields ? "\t</" + itemTag + ">\n" : std::string(" />\n");
        closing += items == 0 ? std::string(" />\n") : std::string("</") + kRootName + ">\n";
        return closing;
    }
    void CloseItem()
    {
        if (!itemOpen)
            return;
        if (itemHasFields)
        {
            text += "\t</";
            text += itemTag;
            text += ">\n";
        }
        else
            text += " />\n";
        itemOpen = false;
    }
};

CXML::CXML() : m_impl(std::make_unique<Impl>())
{
    m_impl->text = kDeclaration;
}

CXML::~CXML() = default;

void CXML::CreateRoot()
{
    m_impl->ResetReading();
    m_impl->text = kDeclaration;
    m_impl->text += '<';
    m_impl->text += kRootName;
    m_impl->rootMade = true;
    m_impl->items = 0;
    m_impl->itemOpen = m_impl->itemHasFields = false;
}

void CXML::ReserveText(size_t bytes)
{
    m_impl->text.reserve(bytes);
}

void CXML::AddElement(const char* tag, const char* id)
{
    if (!m_impl->rootMade)
        CreateRoot();
    Impl& w = *m_impl;
    w.CloseItem();
    if (w.items++ == 0)
        w.text += ">\n";
    w.text += "\t<";
    w.itemTag = tag;
    w.text += w.itemTag;
    w.text += " ID=\"";
    AppendEscaped(w.text, id ? id : "", true);
    w.text += '"';
    w.itemOpen = true;
    w.itemHasFields = false;
}

void CXML::AddField(const char* key, const char* text)
{
    Impl& w = *m_impl;
    if (!w.itemOpen)
        return;
    if (!w.itemHasFields)
    {
        w.text += ">\n";
        w.itemHasFields = true;
    }
    w.text += "\t\t<";
    w.text += key;
    if (!text)
    {
        w.text += " />\n";
        return;
    }
    w.text += '>';
    AppendEscaped(w.text, text, false);
    w.text += "</";
    w.text += key;
    w.text += ">\n";
}

size_t CXML::TextSize() const
{
    return m_impl->text.size();
}

std::string CXML::Text() const
{
    return m_impl->text + m_impl->Closing();
}

BOOL CXML::SaveFile(const std::string& path)
{
    // The closing tags are added for the write and taken off again, so that items can
    // still be added after a save.
    std::string& text = m_impl->text;
    const size_t open = text.size();
    text += m_impl->Closing();
    const BOOL saved = ReplaceFileContents(path, text);
    const DWORD error = GetLastError();
    text.resize(open);
    SetLastError(error);
    return saved;
}

bool CXML::WasScanned() const
{
    return m_impl->scanned;
}

BOOL CXML::LoadFile(const std::string& path, EReader reader)
{
    m_impl->ResetReading();
    const std::optional<std::string> linuxPath = CollectionLinuxPath(path);
    if (!linuxPath)
        return FALSE;
    SFileBytes& bytes = m_impl->bytes;
    if (!ReadRegularFile(*linuxPath, bytes))
        return FALSE;
    if (reader == EReader::Auto)
    {
        if (m_impl->scanner.Scan(bytes.data.get(), bytes.size))
        {
            m_impl->scanned = true;
            return TRUE;
        }
        // The scan has decoded part of the bytes in place: the parser reads them afresh.
        m_impl->ResetReading();
        if (!ReadRegularFile(*linuxPath, bytes))
            return FALSE;
    }

    pugi::xml_parse_result result = m_impl->doc.load_buffer_inplace(
        bytes.data.get(), bytes.size, kParseOptions, pugi::encoding_auto);
    std::string contents;
    if (!result)
    {
        // Parsing in place has changed the bytes, and a damaged file is looked at in its
        // words below: parse it again from a copy.
        m_impl->ResetReading();
        if (!ReadRegularFile(*linuxPath, contents))
            return FALSE;
        result = m_impl->doc.load_buffer(contents.data(), contents.size(), kParseOptions,
                                         pugi::encoding_auto);
    }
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
    if (m_impl->scanned)
    {
        const auto& items = m_impl->scanner.Items();
        if (m_impl->scanItem >= items.size())
            return FALSE;
        const CXmlFileScanner::SItem& item = items[m_impl->scanItem];
        if (item.fieldCount == 0)
        {
            // Reading ends at it, as it does in a parsed file.
            m_impl->scanItem = items.size();
            return FALSE;
        }
        ++m_impl->scanItem;
        if (id && idSize > 0)
        {
            size_t n = std::min(item.id.size(), idSize - 1);
            std::memcpy(id, item.id.data(), n);
            id[n] = 0;
        }
        m_impl->scanField = item.firstField;
        m_impl->scanFieldEnd = static_cast<size_t>(item.firstField) + item.fieldCount;
        return TRUE;
    }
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

BOOL CXML::NextField(std::string_view& key, std::string_view& text)
{
    if (m_impl->scanned)
    {
        if (m_impl->scanField >= m_impl->scanFieldEnd)
            return FALSE;
        const CXmlFileScanner::SField& field = m_impl->scanner.Fields()[m_impl->scanField++];
        key = field.key;
        text = field.text;
        return TRUE;
    }
    pugi::xml_node field = m_impl->nextField;
    if (!field)
        return FALSE;
    m_impl->nextField = NextSiblingElement(field);
    key = field.name();
    text = field.child_value();
    return TRUE;
}

BOOL CXML::NextField(std::string& key, std::string& text)
{
    std::string_view k, t;
    if (!NextField(k, t))
        return FALSE;
    key = k;
    text = t;
    return TRUE;
}
