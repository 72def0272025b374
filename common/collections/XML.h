// A small XML document for the collections' files: one root "Quillorvane", one element
// per item with an "ID" attribute, one child element per field. Texts are UTF-8.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <string>
#include <string_view>

class CXML
{
  public:
    CXML();
    ~CXML();
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;

    // Writing: the text is made as the items are added (no document is built), tab
    // indented, one element per line, a field with a text on one line.
    void CreateRoot();
    // Room for a text of about that many bytes (a collection knows its last file's size).
    void ReserveText(size_t bytes);
    void AddElement(const char* tag, const char* id);
    // text nullptr: an empty element without a text node.
    void AddField(const char* key, const char* text);
    // The bytes written so far.
    size_t TextSize() const;
    // The text as it stands, with the open item and the root closed (adding may go on).
    std::string Text() const;
    BOOL SaveFile(const std::string& path);

    // Reading. A file in the writer's own layout is scanned straight from its bytes; any
    // other is read by the general XML parser (General: always by the parser).
    enum class EReader
    {
        Auto,
        General
    };
    BOOL LoadFile(const std::string& path, EReader reader = EReader::Auto);
    // Whether the last LoadFile read its file by the scan.
    bool WasScanned() const;
    // The next item element: its "ID" into id (at most idSize-1 characters). FALSE at the
    // end and at the first element without child elements.
    BOOL NextElement(const char* tag, char* id, size_t idSize);
    // The next field element of the current item: its tag and text. FALSE at the end.
    BOOL NextField(std::string& key, std::string& text);
    // The same without copies: the views stay valid until the next LoadFile or CreateRoot.
    BOOL NextField(std::string_view& key, std::string_view& text);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
