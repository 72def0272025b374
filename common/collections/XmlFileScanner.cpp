#include "common/collections/XmlFileScanner.h"

#include <cstring>

namespace
{
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";
constexpr std::string_view kRootName = "Quillorvane";
// The text of a field without one, NUL-terminated like every other.
constexpr const char kEmpty[] = "";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A cursor over the bytes; every step fails on what the writer never writes.
class CCursor
{
  public:
    CCursor(char* data, size_t size) : m_p(data), m_end(data + size) {}

    bool AtEnd() const { return m_p == m_end; }
    void SkipBlanks()
    {
        while (m_p != m_end && IsBlank(*m_p))
            ++m_p;
    }
    bool Take(std::string_view word)
    {
        if (static_cast<size_t>(m_end - m_p) < word.size() ||
            std::memcmp(m_p, word.data(), word.size()) != 0)
            return false;
        m_p += word.size();
        return true;
    }
    char* Position() const { return m_p; }

    // An ASCII name (other names go to the general parser).
    bool Name(std::string_view& name)
    {
        char* start = m_p;
        if (m_p == m_end || !IsNameStart(*m_p))
            return false;
        while (m_p != m_end && IsNameChar(*m_p))
            ++m_p;
        name = std::string_view(start, static_cast<size_t>(m_p - start));
        return true;
    }

    // "/>" or " />": an element without contents.
    bool SelfClosing() { return Take("/>") || Take(" />"); }

    // The closing tag of the element named so.
    bool Closing(std::string_view name) { return Take("</") && Take(name) && Take(">"); }

    // The writer's escapes, decoded to *out.
    bool Escape(char*& out)
    {
        static constexpr struct
        {
            std::string_view text;
            char c;
        } kNamed[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& named : kNamed)
            if (Take(named.text))
            {
                *out++ = named.c;
                return true;
            }
        if (!Take("&#"))
            return false;
        int code = 0;
        int digits = 0;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9' && digits < 4)
        {
            code = code * 10 + (*m_p++ - '0');
            ++digits;
        }
        if (digits == 0 || code == 0 || code > 127 || !Take(";"))
            return false;
        *out++ = static_cast<char>(code);
        return true;
    }

    // An attribute value up to its closing quote, decoded in place and NUL-terminated. Raw
    // control characters (which the general parser turns into blanks) are refused.
    bool AttributeValue(std::string_view& value)
    {
        char* start = m_p;
        char* out = m_p;
        for (;;)
        {
            if (m_p == m_end)
                return false;
            const char c = *m_p;
            if (c == '"')
                break;
            if (c == '&')
            {
                if (!Escape(out))
                    return false;
                continue;
            }
            if (c == '<' || static_cast<unsigned char>(c) < 32)
                return false;
            *out++ = c;
            ++m_p;
        }
        ++m_p;
        *out = 0;
        value = std::string_view(start, static_cast<size_t>(out - start));
        return true;
    }

    // A field's text up to the next '<', decoded in place (NUL-terminated by the caller
    // once the closing tag is read). A text of blanks alone is no text, as the general
    // parser reads it; another raw control character is refused.
    bool Text(char*& start, char*& out)
    {
        start = m_p;
        out = m_p;
        bool blank = true;
        for (;;)
        {
            if (m_p == m_end)
                return false;
            const char c = *m_p;
            if (c == '<')
                break;
            if (c == '&')
            {
                blank = false;
                if (!Escape(out))
                    return false;
                continue;
            }
            if (c == '\r')
            {
                // A line break as the parser reads it: CR LF and a lone CR give LF.
                *out++ = '\n';
                if (++m_p != m_end && *m_p == '\n')
                    ++m_p;
                continue;
            }
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 32 && c != '\t' && c != '\n')
                return false;
            if (c != ' ' && c != '\t' && c != '\n')
                blank = false;
            *out++ = c;
            ++m_p;
        }
        if (blank)
            out = start;
        return true;
    }

  private:
    char* m_p;
    char* m_end;
};
} // namespace

void CXmlFileScanner::Clear()
{
    m_items.clear();
    m_fields.clear();
}

bool CXmlFileScanner::Scan(char* data, size_t size)
{
    Clear();
    // Rough counts of the writer's files, so that the lists are rarely copied.
    m_items.reserve(size / 160);
    m_fields.reserve(size / 48);
    CCursor in(data, size);
    if (!in.Take(kDeclaration))
        return false;
    in.SkipBlanks();
    if (!in.Take("<") || !in.Take(kRootName))
        return false;
    if (in.SelfClosing())
    {
        in.SkipBlanks();
        return in.AtEnd();
    }
    if (!in.Take(">"))
        return false;
    for (;;)
    {
        in.SkipBlanks();
        if (in.Closing(kRootName))
            break;
        std::string_view tag;
        SItem item;
        if (!in.Take("<") || !in.Name(tag) || !in.Take(" ID=\"") || !in.AttributeValue(item.id))
            return false;
        item.firstField = static_cast<uint32_t>(m_fields.size());
        if (in.SelfClosing())
        {
            m_items.push_back(item);
            continue;
        }
        if (!in.Take(">"))
            return false;
        for (;;)
        {
            in.SkipBlanks();
            if (in.Closing(tag))
                break;
            SField field;
            if (!in.Take("<") || !in.Name(field.key))
                return false;
            char* afterKey = in.Position();
            if (in.SelfClosing())
            {
                *afterKey = 0;
                field.text = kEmpty;
            }
            else
            {
                char* start = nullptr;
                char* out = nullptr;
                if (!in.Take(">") || !in.Text(start, out) || !in.Closing(field.key))
                    return false;
                *afterKey = 0;
                *out = 0;
                field.text = std::string_view(start, static_cast<size_t>(out - start));
            }
            m_fields.push_back(field);
            ++item.fieldCount;
        }
        m_items.push_back(item);
    }
    in.SkipBlanks();
    return in.AtEnd();
}
