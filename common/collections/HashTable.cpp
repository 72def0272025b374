/*
 * Stores pointers to records in an array of chains, choosing the chain by the key's hash and the
 * record within it by fingerprint and then IsEqual. Lookup and Remove share Find, which searches
 * from the newest node. The walking methods go through the same chains with a cursor of bucket and
 * position, so the table must not change during a walk.
 */
#include "common/collections/HashTable.h"

CHashTable::CHashTable() : CHashTable(256) {}

// A count of zero or less becomes one bucket, so the modulo in BucketOf never divides by zero.
CHashTable::CHashTable(int bucketCount)
    : m_buckets(static_cast<size_t>(bucketCount > 0 ? bucketCount : 1))
{
}

CHashTable::~CHashTable()
{
    RemoveAll(FALSE);
}

size_t CHashTable::BucketOf(DWORD hash) const
{
    return static_cast<size_t>(hash % static_cast<DWORD>(m_buckets.size()));
}

int CHashTable::Find(const Chain& chain, const IHashKey& key)
{
    const ULONGLONG fingerprint = key.GetFingerprint();
    for (size_t i = chain.size(); i-- > 0;)
        if (chain[i].fingerprint == fingerprint && chain[i].key->IsEqual(key))
            return static_cast<int>(i);
    return -1;
}

void CHashTable::Add(IHashValue* item)
{
    if (!item)
        return;
    const IHashKey& key = item->GetKey();
    // The node points to the item's own key, so the item must outlive its node, and its hash must
    // not change while it is stored, or Lookup would search another chain.
    m_buckets[BucketOf(key.GetHash())].push_back(Node{key.GetFingerprint(), &key, item});
    ++m_count;
}

IHashValue* CHashTable::Lookup(const IHashKey& key) const
{
    const Chain& chain = m_buckets[BucketOf(key.GetHash())];
    int i = Find(chain, key);
    return i < 0 ? nullptr : chain[static_cast<size_t>(i)].item;
}

BOOL CHashTable::Remove(const IHashKey& key, BOOL deleteItem)
{
    Chain& chain = m_buckets[BucketOf(key.GetHash())];
    int i = Find(chain, key);
    if (i < 0)
        return FALSE;
    IHashValue* item = chain[static_cast<size_t>(i)].item;
    chain.erase(chain.begin() + i);
    --m_count;
    if (deleteItem)
        item->Delete();
    return TRUE;
}

void CHashTable::RemoveAll(BOOL deleteItem)
{
    for (Chain& chain : m_buckets)
    {
        if (deleteItem)
            for (size_t i = chain.size(); i-- > 0;)
                chain[i].item->Delete();
        // Swapping with an empty vector also releases the chain's memory, which clear() would
        // keep.
        Chain().swap(chain);
    }
    m_count = 0;
}

IHashValue* CHashTable::GetFirstValue(XmlCursor& cursor) const
{
    for (size_t b = 0; b < m_buckets.size(); ++b)
        if (!m_buckets[b].empty())
        {
            cursor = XmlCursor{static_cast<int>(b), 0};
            return m_buckets[b].back().item;
        }
    cursor = XmlCursor{};
    return nullptr;
}

IHashValue* CHashTable::GetNextValue(XmlCursor& cursor) const
{
    if (cursor.bucket < 0 || cursor.bucket >= GetBucketCount())
        return nullptr;
    // The next node of the cursor's chain, if there is one.
    const Chain& chain = m_buckets[static_cast<size_t>(cursor.bucket)];
    // Positions count from the newest, the array from the oldest: in a chain of 3, position 0 is
    // index 2, and the next position, 1, is index 3 - 1 - 1 = 1.
    size_t next = static_cast<size_t>(cursor.position < 0 ? 0 : cursor.position + 1);
    if (next < chain.size())
    {
        cursor.position = static_cast<int>(next);
        return chain[chain.size() - 1 - next].item;
    }
    for (int b = cursor.bucket + 1; b < GetBucketCount(); ++b)
        if (!m_buckets[static_cast<size_t>(b)].empty())
        {
            cursor = XmlCursor{b, 0};
            return m_buckets[static_cast<size_t>(b)].back().item;
        }
    // Leaves the cursor past the last bucket, so that further calls return NULL at the first
    // check.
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
        lengths[b] = static_cast<UINT>(m_buckets[b].size());
    return GetBucketCount();
}
