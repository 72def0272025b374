// A bounded list of records of one class T in insertion order: when it is full, the
// oldest entry is dropped (and deleted) to make room.
#pragma once

#include "common/collections/XmlCollection.h"
#include "common/log/Log.h"

#include <vector>

template <class T> class CSafeRecordList : public CXmlCollection
{
  public:
    // maximumSize 0 or less: unbounded.
    explicit CSafeRecordList(int maximumSize = 0) : m_maximumSize(maximumSize) {}
    // The list owns its entries (it deletes those it drops), so it deletes them at the end.
    ~CSafeRecordList() override { RemoveAll(TRUE); }

    BOOL AddXmlItem(IXmlObj* item) override
    {
        T* record = TakeRecordOf<T>(item);
        if (!record)
            return FALSE;
        try
        {
            if (m_maximumSize > 0)
                while (static_cast<int>(m_items.size()) >= m_maximumSize)
                    RemoveAt(0, TRUE);
            m_items.push_back(record);
            return TRUE;
        }
        catch (...)
        {
            LogCritical(__FILE__, __LINE__, "Unexpected error!");
            record->Delete();
            return FALSE;
        }
    }
    BOOL Add(T* record) { return AddXmlItem(record); }

    BOOL CreateXmlItem(CXML& xml, const char* id) override
    {
        return AddXmlItem(ReadRecordOf<T>(xml, id));
    }

    int GetCount() const override { return static_cast<int>(m_items.size()); }
    IXmlObj* GetFirst(XmlCursor& cursor) const override { return First(cursor); }
    IXmlObj* GetNext(XmlCursor& cursor) const override { return Next(cursor); }

    T* First(XmlCursor& cursor) const
    {
        cursor = XmlCursor{};
        return m_items.empty() ? nullptr : m_items[0];
    }
    T* Next(XmlCursor& cursor) const
    {
        try
        {
            ++cursor.bucket;
            if (cursor.bucket < 0 || cursor.bucket >= static_cast<int>(m_items.size()))
                return nullptr;
            return m_items.at(static_cast<size_t>(cursor.bucket));
        }
        catch (...)
        {
            LogCritical(__FILE__, __LINE__, "Unexpected error!");
            return nullptr;
        }
    }

    T* GetAt(int index) const
    {
        return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
    }
    // Unlinks the entry at index, deleting it with the flag; FALSE when there is none.
    BOOL RemoveAt(int index, BOOL deleteItem)
    {
        if (index < 0 || index >= GetCount())
            return FALSE;
        T* record = m_items[static_cast<size_t>(index)];
        m_items.erase(m_items.begin() + index);
        if (deleteItem)
            record->Delete();
        return TRUE;
    }
    void RemoveAll(BOOL deleteItem)
    {
        if (deleteItem)
            for (T* record : m_items)
                record->Delete();
        m_items.clear();
    }

    int GetMaximumSize() const { return m_maximumSize; }
    void SetMaximumSize(int maximumSize) { m_maximumSize = maximumSize; }

  private:
    std::vector<T*> m_items;
    int m_maximumSize;
};
