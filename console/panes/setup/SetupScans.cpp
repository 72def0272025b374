/*
 * Fills the wizard's choices with candidate programs, asking the host through the document. Each
 * scan turns what the host reports into CSetupItem objects and appends them to its own list;
 * programs that involve scripts are marked as restricted to their command line. The script
 * patterns must be in place first, because the startup and current scans match command lines
 * against them. Once the lists are full, running programs found in another list are dropped, and
 * the host is asked about the files of those that remain.
 */
#include "console/panes/setup/SetupScans.h"

#include "common/log/Log.h"
#include "common/registry/ProductRegistry.h"
#include "console/panes/setup/SetupApply.h"
#include "console/panes/setup/SetupCandidates.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ScriptPatternMatch.h"
#include "platform/base/Strings.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"

#include <ctime>

namespace
{
const char* const kDefaultPatterns[] = {"*.hta",  "*.js",  "*.vb?", "*.wsf", "*.wsh", "*.shs",
                                        "*.mp3",  "*.avi", "*.wsc", "*.ws",  "*.asf", "*.inc",
                                        "*.cmd",  "*.bat", "*.lnk", "*.com", "*.rtf", "*.htm",
                                        "*.html", "*.msi", "*.dll"};

// Paths relative to the system folder, so an entry may name a subfolder: "wbem\\winmgmt.exe" is
// joined to system32\wbem\winmgmt.exe. Whether a file exists is not checked when it is added;
// ExamineCandidates does that later.
const char* const kSystemFolderFiles[] = {
    "userinit.exe", "mpnotify.exe", "mmc.exe",      "locator.exe",       "defrag.exe",
    "dfrgntfs.exe", "wuauclt.exe",  "wupdmgr.exe",  "dllhost.exe",       "msdtc.exe",
    "mstsc.exe",    "helpsvc.exe",  "wmiprvse.exe", "dwwin.exe",         "drwtsn32.exe",
    "TASKMGR.EXE",  "certsrv.exe",  "dfssvc.exe",   "DNS.EXE",           "inetinfo.exe",
    "internat.exe", "ismserv.exe",  "LEXBCES.EXE",  "LLSSRV.EXE",        "modemshr.exe",
    "mstask.exe",   "ntfrs.exe",    "regsvc.exe",   "spoolsv.exe",       "svchost.exe",
    "termsrv.exe",  "WINS.EXE",     "MDM.EXE",      "wbem\\winmgmt.exe", "wbem\\wmiapsrv.exe",
    "control.exe",  "runonce.exe",  "faxsvc.exe",   "tcpsvcs.exe"};

// Logs the detail and shows the user a general message. The error code is read from the document,
// so call this before any other document procedure can replace it.
void ScanFailed(HWND owner, const char* what, const CQuillorvaneDoc& doc)
{
    LogError(__FILE__, __LINE__, "%s error=%lu", what,
             static_cast<unsigned long>(doc.GetLastErrorCode()));
    MessageBox(owner, SETUP_SCAN_FAILED, SETUP_CAPTION, MB_OK | MB_ICONERROR);
}

// The folder must come without a trailing backslash, or the path gets two.
std::string Join(const std::string& folder, const std::string& file)
{
    return folder + "\\" + file;
}

// Whether a program with this command line may run only with it: a script host, or a
// command line that names a script.
BOOL InvolvesScript(CQuillorvaneDoc& doc, const std::string& path, const std::string& commandLine)
{
    std::string extension;
    // The host's own list of script hosts decides first; the command line matters just for other
    // programs.
    if (doc.IsScriptHost(path, &extension))
    {
        LogUser(nullptr, 0, "Script engine (*%s): %s", extension.c_str(), path.c_str());
        return TRUE;
    }
    // The result of the call is not checked: if it leaves these untouched, the search below runs
    // with patterns disabled and an empty list.
    LONG enabled = 0;
    std::vector<std::string> texts;
    doc.GetScriptPatterns(&enabled, &texts);
    std::vector<CScriptPattern> patterns;
    for (const std::string& text : texts)
    {
        CScriptPattern pattern;
        // A text that does not parse is left out, and the others still count.
        if (pattern.FromString(text))
            patterns.push_back(pattern);
    }
    // The result is an index, so 0 is a match on the first pattern and a negative value means
    // none.
    if (FindScriptPattern(commandLine, enabled, patterns) >= 0)
    {
        LogUser(nullptr, 0, "Script found: process=%s, cmdline=%s", path.c_str(),
                commandLine.c_str());
        return TRUE;
    }
    return FALSE;
}

// A document program becomes an "Office" candidate when the host has its file.
void AddOfficeProgram(CQuillorvaneDoc& doc, CSetupChoices& choices, const std::string& program,
                      const std::string& fallback)
{
    CDiskFileInfo info;
    info.m_path.SetPath(program);
    // A failed query and a missing file are treated alike: no candidate and no message.
    if (!doc.GetDiskFileInfo(program, info) || !info.m_exists)
        return;
    auto item = std::make_unique<CSetupItem>(program, SETUP_OFFICE_RULE, FALSE);
    item->m_strDescription = !info.m_productName.empty()   ? info.m_productName
                             : !info.m_description.empty() ? info.m_description
                                                           : fallback;
    choices.lists[SETUP_MISC].push_back(std::move(item));
}

// Paths are compared without case. An unrestricted item covers the program with any command line,
// while a restricted one covers just its own: a Startup entry running a script host with a.js does
// not cover the same host running b.js, which stays in Current.
bool SameCandidate(const CSetupItem& current, const CSetupItem& other)
{
    return EqualNoCase(current.GetFullPath(), other.GetFullPath()) &&
           (!other.IsRestricted() || current.GetCommandLine() == other.GetCommandLine());
}
} // namespace

void SetDefaultScriptPatterns(CQuillorvaneDoc& doc)
{
    LONG enabled = 0;
    std::vector<std::string> patterns;
    // An empty list counts as none, so a host whose patterns were all removed gets the defaults
    // again.
    if (doc.GetScriptPatterns(&enabled, &patterns) && !patterns.empty())
        return;
    std::vector<std::string> texts;
    for (const char* pattern : kDefaultPatterns)
    {
        std::string text;
        // The host stores patterns as text, so each goes through CScriptPattern to get the form
        // that FromString reads back in InvolvesScript.
        CScriptPattern(pattern, 0).ToString(text);
        texts.push_back(text);
    }
    // A failure is only logged; the scans go on with whatever patterns the host has.
    if (!doc.SetScriptPatterns(1, texts))
        LogError(__FILE__, __LINE__, "Failed to set the default script patterns. error=%lu",
                 static_cast<unsigned long>(doc.GetLastErrorCode()));
}

void ScanSystemPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    std::string system, windows;
    // Both folders are needed before anything is added, so a failure of either leaves the list
    // without system programs.
    if (!doc.GetSystemDirectory(system) || !doc.GetWindowsDirectory(windows))
    {
        ScanFailed(owner, "Failed to get system directories.", doc);
        return;
    }
    SetupItemList& list = choices.lists[SETUP_SYSTEM];
    // The restricted flag is TRUE for cmd.exe and rundll32.exe, since what these two do depends on
    // their command line.
    const auto add = [&](const std::string& folder, const char* file, BOOL restricted)
    { list.push_back(std::make_unique<CSetupItem>(Join(folder, file), "System", restricted)); };
    for (const char* file : kSystemFolderFiles)
        add(system, file, FALSE);
    add(windows, "explorer.exe", FALSE);
    add(windows, "hh.exe", FALSE);
    add(windows, "cmd.exe", TRUE);
    add(system, "rundll32.exe", TRUE);
}

// Keeps startupOrigins parallel to the Startup list: origin i belongs to item i.
void ScanStartupPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    std::vector<std::string> texts, origins;
    if (!doc.EnumAutoStart(texts, origins))
    {
        ScanFailed(owner, "Failed to get startup processes.", doc);
        return;
    }
    for (size_t i = 0; i < texts.size(); ++i)
    {
        // The entry's text has no process part: only its path and command line count.
        CProcess entry(INVALID_PID, "");
        entry.FromString(texts[i]);
        // Skipped entries get neither an item nor an origin. If the second of three entries has no
        // path, the third becomes item 1 and its origin also lands at index 1.
        if (entry.GetFullPath().empty())
            continue;
        const BOOL restricted = InvolvesScript(doc, entry.GetFullPath(), entry.GetCommandLine());
        auto item = std::make_unique<CSetupItem>(entry.GetFullPath(), "Startup", restricted);
        item->SetCommandLine(entry.GetCommandLine());
        choices.lists[SETUP_STARTUP].push_back(std::move(item));
        // A missing origin is stored as an empty string, because leaving it out would shift the
        // origins of later items.
        choices.startupOrigins.push_back(i < origins.size() ? origins[i] : std::string());
    }
}

void ScanScreenSavers(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    std::string system;
    std::vector<std::string> paths;
    // An empty result is no failure: the list simply stays empty.
    if (!doc.GetSystemDirectory(system) || !doc.EnumExecutables(system, "*.scr", paths))
    {
        ScanFailed(owner, "Failed to get screen savers.", doc);
        return;
    }
    for (const std::string& path : paths)
        choices.lists[SETUP_SCREEN_SAVERS].push_back(
            std::make_unique<CSetupItem>(path, "Screen savers", FALSE));
}

// Gathers the suite's own modules, the programs behind common document types, the mail client and,
// on a local connection, the reader for the readme. A failure to list the modules ends the whole
// scan, so none of the others is added either.
void ScanMiscPrograms(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    std::vector<std::string> paths, names;
    if (!doc.EnumSuiteApps(paths, names))
    {
        ScanFailed(owner, "Failed to get Mervantel modules.", doc);
        return;
    }
    // The rule name comes from the string resources, with a fixed name when that string is empty.
    const std::string own = LoadString(IDS_MY_ALLOW_RULE).empty() ? std::string("MyAllowRule")
                                                                  : LoadString(IDS_MY_ALLOW_RULE);
    for (size_t i = 0; i < paths.size(); ++i)
    {
        auto item = std::make_unique<CSetupItem>(paths[i], own, FALSE);
        item->m_strDescription = "Mervantel " + (i < names.size() ? names[i] : std::string());
        choices.lists[SETUP_MISC].push_back(std::move(item));
    }
    for (const char* extension : {".doc", ".xls", ".pdf", ".htm"})
    {
        std::string program;
        // An extension without a program is passed over silently.
        if (doc.GetExtensionProgram(extension, program))
            AddOfficeProgram(doc, choices, program,
                             std::string("(*") + extension + ") application");
    }
    std::string mail;
    if (doc.GetMailClient(mail))
        AddOfficeProgram(doc, choices, mail, "Mail client");
    // The readme path and its reader are looked up on the machine the console runs on, so they
    // mean nothing for a remote host.
    if (!doc.IsLocalConnection())
        return;
    std::string folder;
    GetApplicationPath(folder);
    choices.readmePath = Join(folder, "Readme.rtf");
    choices.readerPath = FindReadmeReader();
    // The readme path is already stored here, so readerPath is the one to test for whether the
    // readme can be shown.
    if (choices.readerPath.empty())
        return;
    auto reader = std::make_unique<CSetupItem>(choices.readerPath, SETUP_OFFICE_RULE, FALSE);
    reader->m_strDescription = "*.rtf application";
    // The quotes keep a path with blanks together as one argument.
    reader->SetCommandLine("\"" + choices.readmePath + "\"");
    choices.lists[SETUP_MISC].push_back(std::move(reader));
}

void ScanCurrentProcesses(CQuillorvaneDoc& doc, CSetupChoices& choices)
{
    // Taken once, so that all items share one rule even if midnight passes during the loop.
    const std::string rule = CurrentRuleName();
    ProcessList copy;
    doc.CopyCurrentList(copy);
    for (const auto& process : copy)
    {
        const DWORD pid = process->GetPid();
        if (pid == 0 || pid == 4 || pid == 8)
            continue;
        const std::string& reason = process->GetAllowedBy();
        // Processes allowed for one of these reasons are not offered, so they never appear on the
        // Current page.
        if (reason == REASON_QVSRV || reason == REASON_QVCLIENT || reason == REASON_SYSTEM)
            continue;
        const BOOL restricted =
            InvolvesScript(doc, process->GetFullPath(), process->GetCommandLine());
        // The process is copied field by field into a new item, which does not depend on the
        // copied list after this function ends.
        auto item = std::make_unique<CSetupItem>(process->GetFullPath(), rule, restricted);
        item->SetStatus(process->GetStatus());
        item->SetProcessName(process->GetProcessName());
        item->SetPid(pid);
        item->SetUser(process->GetUser());
        item->SetParent(process->GetParent());
        item->SetCommandLine(process->GetCommandLine());
        choices.lists[SETUP_CURRENT].push_back(std::move(item));
    }
}

void RemoveDuplicates(CSetupChoices& choices)
{
    SetupItemList& current = choices.lists[SETUP_CURRENT];
    // The iterator moves on only when an item is kept; after a removal, erase already returns the
    // next one.
    for (auto it = current.begin(); it != current.end();)
    {
        const CSetupItem* other = nullptr;
        // The first match in this order wins and gives the rule name for the log. Only the Current
        // list shrinks, so startupOrigins still fits the Startup list.
        for (ESetupList which : {SETUP_SYSTEM, SETUP_STARTUP, SETUP_SCREEN_SAVERS, SETUP_MISC})
        {
            for (const auto& item : choices.lists[which])
                if (SameCandidate(**it, *item))
                {
                    other = item.get();
                    break;
                }
            if (other)
                break;
        }
        if (!other)
        {
            ++it;
            continue;
        }
        // Logged before the erase, which destroys the item that it names.
        LogUser(nullptr, 0, "Item already in '%s'. Removed from Current: %s",
                other->GetRuleName().c_str(), (*it)->GetFullPath().c_str());
        it = current.erase(it);
    }
}

BOOL ExamineCandidates(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    // Plain pointers into the lists, which keep ownership; no item may be removed while the batch
    // runs.
    std::vector<CSetupItem*> all;
    for (SetupItemList& list : choices.lists)
        for (const auto& item : list)
            all.push_back(item.get());
    CSetupCandidates candidates(std::move(all));
    return RunCandidateBatch(doc, owner, UPDATE_EXAMINE_CANDIDATES,
                             "Please wait while Quillorvane is examining your system...",
                             candidates);
}

// The order matters: patterns before the scans that match against them, duplicates after all lists
// are filled, and examining last so that removed items cost no query. The result of the
// examination is ignored, so the wizard goes on even when it was stopped.
void RunSetupScans(CQuillorvaneDoc& doc, CSetupChoices& choices, HWND owner)
{
    SetDefaultScriptPatterns(doc);
    ScanSystemPrograms(doc, choices, owner);
    ScanStartupPrograms(doc, choices, owner);
    ScanScreenSavers(doc, choices, owner);
    ScanMiscPrograms(doc, choices, owner);
    ScanCurrentProcesses(doc, choices);
    RemoveDuplicates(choices);
    ExamineCandidates(doc, choices, owner);
}

std::string CurrentRuleName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024 and 03. The zero
    // padding makes the names sort by date.
    std::snprintf(name, sizeof name, "Current %04d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    return name;
}
