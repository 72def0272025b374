// A pending file replacement: a system file that will be replaced by another at the next
// start, with both checksums and the administrator's choice.
#pragma once

#include "common/model/FullName.h"
#include "common/model/QVObject.h"

#include <string>
#include <string_view>

constexpr DWORD PENDING_FILE_REGISTERED = 0x1;
constexpr DWORD PENDING_FILE_SELECTED = 0x2;

class CPendingFile : public CQVObject, public IXmlObj
{
  public:
    CPendingFile() = default;
    // An item from its identifier: the target path (normalised).
    explicit CPendingFile(std::string_view targetPath) : m_target(targetPath) {}
    CPendingFile(const CPendingFile& other) : CQVObject(), IXmlObj() { Copy(other); }
    CPendingFile& operator=(const CPendingFile& other)
    {
        Copy(other);
        return *this;
    }
    ~CPendingFile() override = default;

    // Every field.
    void Copy(const CPendingFile& other);

    CFullName m_target;
    CFullName m_newFile;
    DWORD m_oldChecksum = 0;
    DWORD m_newChecksum = 0;
    BOOL m_registered = FALSE; // the target is a registered program file
    BOOL m_selected = FALSE;   // the administrator accepts the replacement

    DWORD GetFlags() const;
    void SetFlags(DWORD flags);

    // target TAB new file TAB flags (bit 0 registered, bit 1 selected); the checksums are
    // not part of the text. Record breaks in the paths are replaced by blanks.
    BOOL ToString(std::string& text) const override;

    // IXmlObj: the item "ID" is the target path; fields NEW_FILE, OLD_CHKSUM, NEW_CHKSUM,
    // FLAGS.
    IXmlObj* Clone() const override { return new CPendingFile(*this); }
    std::string GetXmlID() const override { return m_target.GetPath(); }
    BOOL WriteXml(CXML& xml) const override;
    BOOL ReadXml(CXML& xml) override;
    void Delete() override { delete this; }
};
