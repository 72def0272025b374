// A small XML document for the collections' files: one root "Quillorvane", one element
// per item with an "ID" attribute, one child element per field. Texts are UTF-8.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <string>

class CXML
{
  public:
    CXML();
    ~CXML();
    CXML(const CXML&) = delete;
    CXML& operator=(const CXML&) = delete;

    // Writing
    void CreateRoot();
    void AddElement(const char* tag, const char* id);
    // text nullptr: an empty element without a text node.
    void AddField(const char* key, const char* text);
    BOOL SaveFile(const std::string& path);

    // Reading
    BOOL LoadFile(const std::string& path);
    // The next item element: its "ID" into id (at most idSize-1 characters). FALSE at the
    // end and at the first element without child elements.
    BOOL NextElement(const char* tag, char* id, size_t idSize);
    // The next field element of the current item: its tag and text. FALSE at the end.
    BOOL NextField(std::string& key, std::string& text);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
