// A hash table that holds records of one class T and creates them when a file is read.
#pragma once

#include "common/collections/HashTable.h"

template <class T> class CSafeHashTable : public CHashTable
{
  public:
    CSafeHashTable() = default;
    explicit CSafeHashTable(int bucketCount) : CHashTable(bucketCount) {}

    // Only a T is taken; anything else is deleted and refused.
    BOOL AddXmlItem(IXmlObj* item) override
    {
        T* record = TakeRecordOf<T>(item);
        if (!record)
            return FALSE;
        Add(record);
        return TRUE;
    }

    BOOL CreateXmlItem(CXML& xml, const char* id) override
    {
        return AddXmlItem(ReadRecordOf<T>(xml, id));
    }

    T* Find(const IHashKey& key) const { return dynamic_cast<T*>(Lookup(key)); }
    T* First(XmlCursor& cursor) const { return dynamic_cast<T*>(GetFirstValue(cursor)); }
    T* Next(XmlCursor& cursor) const { return dynamic_cast<T*>(GetNextValue(cursor)); }
};
