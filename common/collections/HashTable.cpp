#include "common/collections/HashTable.h"

CHashTable::CHashTable() : CHashTable(256)
{
}

CHashTable::CHashTable(int bucketCount)
    : m_buckets(static_cast<size_t>(bucketCount > 0 ? bucketCount : 1), nullptr)
{
}

CHashTable::~CHashTable()
{
    RemoveAll(FALSE);
}

size_t CHashTable::BucketOf(const IHashKey& key) const
{
    return static_cast<size_t>(key.GetHash() % static_cast<DWORD>(m_buckets.size()));
}

void CHashTable::Add(IHashValue* item)
{
    if (!item)
        return;
    const IHashKey& key = item->GetKey();
    Node*& head = m_buckets[BucketOf(key)];
    head = new Node{&key, item, head};
    ++m_count;
}

IHashValue* CHashTable::Lookup(const IHashKey& key) const
{
    for (Node* node = m_buckets[BucketOf(key)]; node; node = node->next)
        if (node->key->IsEqual(key))
            return node->item;
    return nullptr;
}

BOOL CHashTable::Remove(const IHashKey& key, BOOL deleteItem)
{
    for (Node** link = &m_buckets[BucketOf(key)]; *link; link = &(*link)->next)
    {
        Node* node = *link;
        if (!node->key->IsEqual(key))
            continue;
        *link = node->next;
        IHashValue* item = node->item;
        delete node;
        --m_count;
        if (deleteItem)
            item->Delete();
        return TRUE;
    }
    return FALSE;
}

void CHashTable::RemoveAll(BOOL deleteItem)
{
    for (Node*& head : m_buckets)
    {
        while (head)
        {
            Node* node = head;
            head = node->next;
            if (deleteItem)
                node->item->Delete();
            delete node;
        }
    }
    m_count = 0;
}

IHashValue* CHashTable::GetFirstValue(XmlCursor& cursor) const
{
    for (size_t b = 0; b < m_buckets.size(); ++b)
        if (m_buckets[b])
        {
            cursor = XmlCursor{static_cast<int>(b), 0};
            return m_buckets[b]->item;
        }
    cursor = XmlCursor{};
    return nullptr;
}

IHashValue* CHashTable::GetNextValue(XmlCursor& cursor) const
{
    if (cursor.bucket < 0 || cursor.bucket >= GetBucketCount())
        return nullptr;
    // The next node of the cursor's chain, if there is one.
    Node* node = m_buckets[static_cast<size_t>(cursor.bucket)];
    for (int i = 0; node && i <= cursor.position; ++i)
        node = node->next;
    if (node)
    {
        ++cursor.position;
        return node->item;
    }
    for (int b = cursor.bucket + 1; b < GetBucketCount(); ++b)
        if (m_buckets[static_cast<size_t>(b)])
        {
            cursor = XmlCursor{b, 0};
            return m_buckets[static_cast<size_t>(b)]->item;
        }
    cursor = XmlCursor{GetBucketCount(), 0};
    return nullptr;
}

IXmlObj* CHashTable::GetFirst(XmlCursor& cursor) const
{
    return GetFirstValue(cursor);
}

IXmlObj* CHashTable::GetNext(XmlCursor& cursor) const
{
    return GetNextValue(cursor);
}

int CHashTable::GetBucketLengths(std::vector<UINT>& lengths) const
{
    lengths.assign(m_buckets.size(), 0);
    for (size_t b = 0; b < m_buckets.size(); ++b)
        for (Node* node = m_buckets[b]; node; node = node->next)
            ++lengths[b];
    return GetBucketCount();
}
