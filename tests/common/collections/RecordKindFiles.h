// The collections of every record kind, saved into a machine root with escapes, non-ASCII
// texts, control characters and empty values: the files that the readers and the writer of
// collection files are checked against.
#pragma once

#include "TempMachine.h"
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/model/PendingFile.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"

#include <gtest/gtest.h>
#include <string>

class CRecordKindFiles : public ::testing::Test
{
  protected:
    // The files the collections are saved to.
    static constexpr const char* FILES[] = {"QVRules.xml", "QVExecutable.xml", "QVLogged.xml",
                                            "QVPending.xml"};

    void SetUp() override
    {
        std::string allBytes;
        for (int c = 1; c < 256; ++c)
            allBytes += static_cast<char>(c);

        m_rules.Load(m_machine.Path("QVRules.xml"), "Rule");
        auto* block = new CRule("Games & <Fun>");
        block->SetType(RULE_TYPE_BLOCK);
        block->SetDescription("Spiele für Kinder \"blockiert\" " + allBytes);
        block->SetUsers({"alice", "Bob Smith", ""});
        m_rules.Add(block);
        m_rules.Add(new CRule("Office"));
        ASSERT_TRUE(m_rules.Save());

        m_images.Load(m_machine.Path("QVExecutable.xml"), "Executable");
        auto* tool = new CProcessImage("C:\\Program Files\\Tools\\tool.exe");
        tool->SetChecksum(static_cast<DWORD>(-1412567295));
        tool->SetValidChecksum(0);
        tool->SetAllowInvalidChecksum(1);
        tool->SetCmdLineMask(1);
        tool->CommandLines() = {"tool.exe /quiet", "tool.exe \"<a & b>\"", "", "  "};
        tool->RuleNames() = {"Office", "Games & <Fun>"};
        tool->SetQuarantineTime(FILETIME{static_cast<DWORD>(-1052800000), 30000000u});
        m_images.Add(tool);
        m_images.Add(new CProcessImage("C:\\Programme\\GRÖßE.EXE"));
        m_images.Add(new CProcessImage("C:\\x\\\x01\x1f control & \"quoted\".exe"));
        ASSERT_TRUE(m_images.Save());

        m_processes.Load(m_machine.Path("QVLogged.xml"), "Process");
        auto* process = new CProcess(4242, "C:\\Windows\\Ünïcode.exe");
        process->SetStatus(PROCESS_STATUS_BLOCKED);
        process->SetCommandLine("Ünïcode.exe --flag=\"1 & 2\"\t" + allBytes);
        process->SetUser("");
        m_processes.Add(process);
        m_processes.Add(new CProcess(7, ""));
        ASSERT_TRUE(m_processes.Save());

        m_pending.Load(m_machine.Path("QVPending.xml"), "PendingFile");
        auto* file = new CPendingFile("C:\\Temp\\<new> & \"odd\".exe");
        file->SetFlags(3);
        m_pending.Add(file);
        m_pending.Add(new CPendingFile(""));
        ASSERT_TRUE(m_pending.Save());
    }

    void TearDown() override
    {
        m_rules.RemoveAll(TRUE);
        m_images.RemoveAll(TRUE);
        m_processes.RemoveAll(TRUE);
        m_pending.RemoveAll(TRUE);
    }

    CTempMachine m_machine;
    CSafeHashTable<CRule> m_rules{32};
    CSafeHashTable<CProcessImage> m_images{512};
    CSafeRecordList<CProcess> m_processes{10};
    CSafeRecordList<CPendingFile> m_pending{10};
};
