// The base of every collection that is kept in an XML file: one root "Quillorvane", one
// element per item with its "ID" attribute, one child element per field.
#pragma once

#include "common/model/QVObject.h"

#include <string>

class CXML;

// The iteration cursor of a collection: (bucket, position in the chain) for hash tables,
// (index, unused) for lists.
struct XmlCursor
{
    int bucket = 0;
    int position = 0;
};

class CXmlCollection
{
  public:
    CXmlCollection() = default;
    CXmlCollection(const CXmlCollection&) = delete;
    CXmlCollection& operator=(const CXmlCollection&) = delete;
    virtual ~CXmlCollection() = default;

    // Takes ownership of a new item. An item the collection does not take is deleted;
    // FALSE then. The base holds nothing.
    virtual BOOL AddXmlItem(IXmlObj* item);
    // Creates an item from its identifier, lets it read its fields from the current
    // element and adds it. The base creates nothing and returns FALSE.
    virtual BOOL CreateXmlItem(CXML& xml, const char* id);
    virtual int GetCount() const { return 0; }
    // The first item (NULL when empty); resets the cursor.
    virtual IXmlObj* GetFirst(XmlCursor& cursor) const;
    // The item after the cursor, advancing it; NULL at the end.
    virtual IXmlObj* GetNext(XmlCursor& cursor) const;

    // Remembers the path and the item element name and reads every item of the file.
    // A missing file gives an empty collection (TRUE, last error ERROR_FILE_NOT_FOUND).
    // A file that cannot be parsed is logged, kept aside under a new name (see
    // GetBrokenFilePath) and the items read before the fault are kept: FALSE then.
    BOOL Load(const std::string& path, const std::string& elementName);
    // Writes every item to the remembered path: a temporary file, flushed, renamed over
    // the old one. FALSE (and the old file untouched) when anything fails.
    BOOL Save();

    const std::string& GetFilePath() const { return m_filePath; }
    const std::string& GetElementName() const { return m_elementName; }
    // Where the last Load put a broken file aside; empty when it did not.
    const std::string& GetBrokenFilePath() const { return m_brokenFilePath; }

  protected:
    std::string m_filePath;
    std::string m_elementName;
    std::string m_brokenFilePath;

  private:
    size_t m_lastTextSize = 0;
};

// What the collections of records of one class T share. The item as a T; anything else is
// deleted, and nullptr returned.
template <class T> T* TakeRecordOf(IXmlObj* item)
{
    T* record = dynamic_cast<T*>(item);
    if (!record && item)
        item->Delete();
    return record;
}

// A new T from an element's identifier (a path, a decimal pid or a name), filled from the
// element's fields.
template <class T> T* ReadRecordOf(CXML& xml, const char* id)
{
    T* record = new T(id);
    record->ReadXml(xml);
    return record;
}
