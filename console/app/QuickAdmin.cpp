#include "console/app/QuickAdmin.h"

#include "common/log/Log.h"
#include "common/model/Process.h"
#include "common/ui/BringToFront.h"
#include "console/app/LocalService.h"
#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/RegistrationHost.h"
#include "console/shell/CommandIds.h"
#include "console/shell/HostNames.h"
#include "console/shell/QVCmdLine.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/base/Errors.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
constexpr const char* CAPTION = "Quillorvane";
constexpr DWORD FRONT_WAIT_MS = 500;
// Command-line mask bit 1: the program may run without arguments only when allowed.
constexpr DWORD CMDLINE_MASK_NO_ARGUMENTS = 0x2;
constexpr const char* CHECKSUM_REASON = "/Checksum";

std::string Format(const char* format, unsigned long error, const std::string& file)
{
    char text[1400];
    std::snprintf(text, sizeof text, format, error, file.c_str());
    return text;
}
} // namespace

CQuickAdmin::CQuickAdmin(CQuillorvaneDoc& doc, CLocalServiceControl& service)
    : m_doc(doc), m_service(service)
{
}

BOOL CQuickAdmin::Fail(const char* file, int line, const std::string& text)
{
    LogError(file, line, "%s", text.c_str());
    MessageBox(0, "Quillorvane could not carry out the request:\n\n" + text, CAPTION,
               MB_OK | MB_ICONSTOP | MB_TOPMOST | MB_SETFOREGROUND);
    return FALSE;
}

BOOL CQuickAdmin::ChooseRule(const CQVCmdLine& line, std::string& rule)
{
    // Above the blocked-process dialog that asked, at its place; it ends by itself once
    // that dialog or the connection is gone.
    CPromptInsertIntoDlg dialog(m_doc, DefaultRegistrationHost(), line.m_hParentWnd);
    dialog.m_bTopmost = TRUE;
    dialog.m_ptPosition = {line.m_nPosX.value_or(0), line.m_nPosY.value_or(0)};
    if (dialog.DoModal() != IDOK)
        return FALSE;
    rule = dialog.m_strRule;
    return TRUE;
}

BOOL CQuickAdmin::Run(const CQVCmdLine& line)
{
    // 1. Only the local service, and only when it runs: nothing is asked or started.
    if (!IsLocalHostName(line.m_strHost))
        return FALSE;
    BOOL started = FALSE;
    DWORD error = 0;
    if (!m_service.EnsureLocalService(&started, &error, TRUE))
        return FALSE;
    // 2. The monitor thread of the session ignores every event.
    m_doc.SetQuiet(TRUE);
    if (!m_doc.Connect(line.m_strHost, line.m_strUser, line.m_strPassword, FALSE, FALSE, started))
    {
        // The connect has shown why.
        LogError(nullptr, 0, "QuickAdmin: Login failed!");
        return FALSE;
    }
    // 3, 4.
    if (!m_doc.LoadRules())
        return Fail(
            __FILE__, __LINE__,
            Format("QuickAdmin: Failed to initialize. error=%lu", m_doc.GetLastErrorCode(), ""));
    CProcess process(INVALID_PID, "");
    if (!m_doc.GetProcessByPid(line.m_dwPid, process))
        return FALSE; // the process is gone: nothing to do
    const std::string path = process.GetFullPath();
    const auto failed = [&](const char* what)
    {
        return Fail(nullptr, 0,
                    Format(what, static_cast<unsigned long>(m_doc.GetLastErrorCode()), path));
    };
    // 5.
    switch (line.m_cCommand)
    {
    case QA_INSERT_INTO_RULE:
    case QA_QUARANTINE:
    {
        std::string rule = LoadString(IDS_QUARANTINE);
        if (line.m_cCommand == QA_INSERT_INTO_RULE && !ChooseRule(line, rule))
            return FALSE;
        if (!m_doc.AddProcImage(std::make_unique<CProcessImage>(path.c_str())) &&
            m_doc.GetLastErrorCode() != ERROR_ALREADY_EXISTS)
            return failed("QuickAdmin: AddProcImage failed. error=%lu, file=%s");
        // Also for a file that was registered already.
        if (!rule.empty() && !m_doc.AddRuleToImage(rule, path))
            return failed(
                ("QuickAdmin: AddRuleToImage failed. error=%lu, file=%s, rule=" + rule).c_str());
        break;
    }
    case QA_UPDATE_CHECKSUM:
        if (!m_doc.UpdateChecksum(process))
            return failed("QuickAdmin: UpdateChecksum failed. error=%lu, file=%s");
        break;
    case QA_REGISTER:
    {
        CProcessImage* file = nullptr;
        if (!m_doc.LoadExecutable(path, &file) || !file)
            return failed("QuickAdmin: LoadExecutable failed. error=%lu, file=%s");
        if (file->GetCmdLineMask() != 0)
        {
            const std::string& commandLine = process.GetCommandLine();
            if (commandLine.empty())
                file->SetCmdLineMask(file->GetCmdLineMask() & ~CMDLINE_MASK_NO_ARGUMENTS);
            else if (std::find(file->GetCommandLines().begin(), file->GetCommandLines().end(),
                               commandLine) == file->GetCommandLines().end())
                file->CommandLines().push_back(commandLine);
            if (!m_doc.UpdateImage(*file))
                return failed("QuickAdmin: UpdateImage failed. error=%lu, file=%s");
        }
        // Allowing a command line trusts the file's new contents only when that is why it
        // was held, and only when the user says so.
        if (process.GetBlockedBy() == CHECKSUM_REASON &&
            MessageBox(0,
                       "The program file has been modified since it was registered:\n\n" + path +
                           "\n\nDo you want to accept its new contents (update its checksum)?",
                       CAPTION,
                       MB_YESNO | MB_ICONQUESTION | MB_TOPMOST | MB_SETFOREGROUND) == IDYES &&
            !m_doc.UpdateChecksum(*file))
            failed("QuickAdmin: UpdateChecksum failed. error=%lu, file=%s");
        break;
    }
    default:
        return FALSE;
    }
    // 6. The program's processes are judged again; the host keeps what changed.
    if (const DWORD status = m_doc.ApplyExecRules(path); status != ERROR_SUCCESS)
        return Fail(nullptr, 0,
                    Format("QuickAdmin: ApplyExecRules failed. error=%lu, file=%s", status, path));
    BringProcessToFront(line.m_dwPid, FRONT_WAIT_MS);
    if (!m_doc.SaveAll())
        return failed("QuickAdmin: SaveAll failed. error=%lu, file=%s");
    return TRUE;
}
