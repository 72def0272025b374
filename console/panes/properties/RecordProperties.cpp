#include "console/panes/properties/RecordProperties.h"

#include "common/model/Process.h"
#include "common/model/SystemChecks.h"
#include "console/panes/properties/PropertyTexts.h"
#include "console/shell/QuillorvaneDoc.h"

namespace
{
// The program file whose rules the page shows, with its rules loaded from the host; nullptr
// when the host does not know it or did not give its rules. For a process it is the
// document's program file of the path (fetched when the console has none yet): binding a
// passing copy would count the document's rules twice.
CProcessImage* LoadRulesOf(CQuillorvaneDoc& doc, CProcessImage& record)
{
    CProcessImage* file = &record;
    if (dynamic_cast<CProcess*>(&record) && !doc.LoadExecutable(record.GetFullPath(), &file))
        return nullptr;
    return file && doc.LoadImageRules(*file) ? file : nullptr;
}
} // namespace

CRecordProperties::CRecordProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& record,
                                     LONG listId)
    : m_sheet(PropertiesTitle(record), owner)
{
    m_info.m_path = record.GetName();
    const auto* process = dynamic_cast<const CProcess*>(&record);
    if (process)
        m_process = std::make_unique<CPageProcess>(*process, listId);
    if (listId == LIST_LOGGED)
    {
        m_info.m_checksum = record.GetChecksum();
        m_file = std::make_unique<CPageFileInfo>(m_info, listId);
    }
    else if (!IsSystemProcess(process))
    {
        // A file the host cannot find still gets its page, which says so.
        doc.GetDiskFileInfo(record.GetFullPath(), m_info);
        m_file = std::make_unique<CPageFileInfo>(m_info, listId);
        if (listId != LIST_RECORDED && LoadRulesOf(doc, record))
            m_rules = std::make_unique<CPageImageRules>(doc, record);
    }
    for (CPropertyPage* page :
         {static_cast<CPropertyPage*>(m_process.get()), static_cast<CPropertyPage*>(m_file.get()),
          static_cast<CPropertyPage*>(m_rules.get())})
        m_sheet.AddPage(page);
}

LRESULT ShowRecordProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& record, LONG listId)
{
    CRecordProperties properties(doc, owner, record, listId);
    return properties.GetSheet().DoModal();
}

LRESULT ShowImageProperties(CQuillorvaneDoc& doc, HWND owner, CProcessImage& image)
{
    return ShowRecordProperties(doc, owner, image, LIST_PROGRAM_FILES);
}
