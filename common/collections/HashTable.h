// A chained hash table of records with a fixed bucket count; new items go to the head of
// their chain, so the newest of equal keys is found first.
#pragma once

#include "common/collections/XmlCollection.h"

#include <vector>

class CHashTable : public CXmlCollection
{
  public:
    CHashTable();
    explicit CHashTable(int bucketCount);
    // Frees the nodes, never the items: owners empty the table with RemoveAll(TRUE) where
    // they mean to delete them.
    ~CHashTable() override;

    // Inserts at the head of bucket GetHash() mod the bucket count; no test for an equal
    // key already stored.
    void Add(IHashValue* item);
    // The first item of the key's chain whose key IsEqual the given one, or NULL.
    IHashValue* Lookup(const IHashKey& key) const;
    // Unlinks the first such item, deleting it (IXmlObj::Delete) with the flag; TRUE when
    // one was found.
    BOOL Remove(const IHashKey& key, BOOL deleteItem);
    void RemoveAll(BOOL deleteItem);

    int GetCount() const override { return m_count; }
    // Bucket order, and newest first within a bucket.
    IXmlObj* GetFirst(XmlCursor& cursor) const override;
    IXmlObj* GetNext(XmlCursor& cursor) const override;

    int GetBucketCount() const { return static_cast<int>(m_buckets.size()); }
    // The chain length of every bucket; returns the bucket count.
    int GetBucketLengths(std::vector<UINT>& lengths) const;

  protected:
    // GetFirst/GetNext as the stored hash values.
    IHashValue* GetFirstValue(XmlCursor& cursor) const;
    IHashValue* GetNextValue(XmlCursor& cursor) const;

  private:
    // A chain is kept oldest first in one array, so that walking it touches contiguous
    // memory; chain position p (newest first) is index size-1-p. The key's fingerprint is
    // kept with the node: keys with another one are never equal, so IsEqual is rarely run.
    struct Node
    {
        ULONGLONG fingerprint;
        const IHashKey* key;
        IHashValue* item;
    };
    using Chain = std::vector<Node>;

    size_t BucketOf(DWORD hash) const;
    // The chain index of the newest node equal to the key, or -1.
    static int Find(const Chain& chain, const IHashKey& key);

    std::vector<Chain> m_buckets;
    int m_count = 0;
};
