// The interfaces every stored record implements.
#pragma once

#include "platform/base/Types.h"

#include <string>

class CXML;

// A record with a one-line text form.
class CQVObject
{
  public:
    virtual BOOL ToString(std::string& text) const
    {
        (void)text;
        return FALSE;
    }
    virtual ~CQVObject() = default;
};

// A key of the chained hash tables.
class IHashKey
{
  public:
    virtual DWORD GetHash() const = 0;
    // TRUE only for a key of the same concrete class that is equal by that class's rule.
    virtual BOOL IsEqual(const IHashKey& other) const = 0;
    // A 64-bit digest that equal keys always share; the hash tables compare it before
    // IsEqual, so that long chains cost little. The hash itself unless a key has a finer one.
    virtual ULONGLONG GetFingerprint() const { return GetHash(); }

  protected:
    ~IHashKey() = default;
};

// An item a collection can store and write to, or read from, its XML file.
class IXmlObj
{
  public:
    virtual IXmlObj* Clone() const = 0;
    virtual std::string GetXmlID() const = 0;
    virtual BOOL WriteXml(CXML& xml) const = 0;
    virtual BOOL ReadXml(CXML& xml) = 0;
    virtual void Delete() = 0;

  protected:
    ~IXmlObj() = default;
};

// An item of a hash table: an XML item that also gives its key.
class IHashValue : public IXmlObj
{
  public:
    virtual const IHashKey& GetKey() const = 0;

  protected:
    ~IHashValue() = default;
};
