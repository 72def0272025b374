/*
 * Moves a collection between its file and memory through CXML, leaving storage to derived classes.
 * Load hands every item element to the virtual CreateXmlItem; Save walks GetFirst and GetNext and
 * lets each item write its own fields. Load records the path and element name before it opens the
 * file, and Save depends on both, so Load has to come first. The base versions of the virtuals
 * hold nothing, so a plain base object loads no items and saves a bare root.
 */
#include "common/collections/XmlCollection.h"

#include "common/collections/CollectionFile.h"
#include "common/collections/XML.h"
#include "common/log/Log.h"
#include "platform/base/Errors.h"

BOOL CXmlCollection::AddXmlItem(IXmlObj* item)
{
    if (item)
        item->Delete();
    return FALSE;
}

BOOL CXmlCollection::CreateXmlItem(CXML& xml, const char* id)
{
    (void)xml;
    (void)id;
    return FALSE;
}

IXmlObj* CXmlCollection::GetFirst(XmlCursor& cursor) const
{
    cursor = XmlCursor{};
    return nullptr;
}

IXmlObj* CXmlCollection::GetNext(XmlCursor& cursor) const
{
    (void)cursor;
    return nullptr;
}

BOOL CXmlCollection::Load(const std::string& path, const std::string& elementName)
{
    m_filePath = path;
    m_elementName = elementName;
    // A name left by an earlier Load must not be reported for this file.
    m_brokenFilePath.clear();
    CXML xml;
    BOOL whole = xml.LoadFile(path);
    // Taken at once, because the parsing and logging below could replace the last error; it is set
    // again before returning.
    DWORD error = whole ? ERROR_SUCCESS : GetLastError();
    // The path is already remembered, so a later Save can still write there.
    if (!whole && error == ERROR_FILE_NOT_FOUND)
    {
        SetLastError(error);
        return TRUE;
    }
    int count = 0;
    try
    {
        char id[MAX_PATH] = {};
        // Runs after a failed load too, so that the elements readable before the fault still
        // become items.
        while (xml.NextElement(elementName.c_str(), id, sizeof id))
        {
            CreateXmlItem(xml, id);
            ++count;
        }
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
    }
    if (whole)
        return TRUE;
    if (error == ERROR_INVALID_DATA)
    {
        // Never read a damaged file as an empty collection that the next save would make
        // final: keep it for the administrator and go on with what could be read.
        m_brokenFilePath = PutBrokenFileAside(path);
        LogError(__FILE__, __LINE__,
                 "Cannot parse the collection file %s; %d items read, the file kept as %s.",
                 path.c_str(), count,
                 m_brokenFilePath.empty() ? "(rename failed)" : m_brokenFilePath.c_str());
    }
    else
        LogError(__FILE__, __LINE__, "Cannot read the collection file %s. error=%lu", path.c_str(),
                 static_cast<unsigned long>(error));
    SetLastError(error);
    return FALSE;
}

BOOL CXmlCollection::Save()
{
    if (m_filePath.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try
    {
        CXML xml;
        // An eighth is added for growth: after a text of 8000 bytes, room for 9000 is reserved.
        // The first save reserves 0.
        xml.CreateRoot();
        // The last save's size, so that the text is rarely copied while it grows.
        xml.ReserveText(m_lastTextSize + m_lastTextSize / 8);
        XmlCursor cursor;
        for (IXmlObj* item = GetFirst(cursor); item; item = GetNext(cursor))
        {
            xml.AddElement(m_elementName.c_str(), item->GetXmlID().c_str());
            item->WriteXml(xml);
        }
        m_lastTextSize = xml.TextSize();
        if (!xml.SaveFile(m_filePath))
        {
            // Kept across the two log calls so that the caller gets the error of SaveFile.
            DWORD error = GetLastError();
            LogError(__FILE__, __LINE__, "Cannot save the collection file %s. error=%lu",
                     m_filePath.c_str(), static_cast<unsigned long>(error));
            // The line every failed save of a collection gives; the file is not written.
            LogCritical(__FILE__, __LINE__, "Unexpected error!");
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }
    catch (...)
    {
        LogCritical(__FILE__, __LINE__, "Unexpected error!");
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}
