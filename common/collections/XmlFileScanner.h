// Reads a collection file in the exact layout CXML writes (the declaration, the root, one
// element per item with its "ID" attribute, one element per field with its text, the
// writer's escapes) straight from its bytes, without building a document. Anything else
// (another layout, a DOCTYPE, CDATA, comments, other entities, a damaged file) is refused
// as a whole, and the caller reads the file with the general parser instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CXmlFileScanner
{
  public:
    struct SField
    {
        std::string_view key;
        std::string_view text;
    };
    struct SItem
    {
        std::string_view id;
        uint32_t firstField = 0;
        uint32_t fieldCount = 0;
    };

    // Scans the bytes, decoding the escapes in place; every key, text and ID is followed
    // by a NUL in the buffer. false: the bytes are not wholly in the writer's layout (the
    // buffer is then changed and must be read again for the general parser).
    bool Scan(char* data, size_t size);

    const std::vector<SItem>& Items() const { return m_items; }
    const std::vector<SField>& Fields() const { return m_fields; }
    void Clear();

  private:
    std::vector<SItem> m_items;
    std::vector<SField> m_fields;
};
