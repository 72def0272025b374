#include "common/collections/SafeRecordList.h"
#include "common/model/Process.h"

#include <gtest/gtest.h>

namespace
{
// A process record that notes its deletion.
class CNotedProcess : public CProcess
{
  public:
    CNotedProcess(DWORD pid, std::vector<DWORD>& deleted) : CProcess(pid, ""), m_deleted(deleted) {}
    ~CNotedProcess() override { m_deleted.push_back(GetPid()); }

  private:
    std::vector<DWORD>& m_deleted;
};

std::vector<DWORD> Pids(const CSafeRecordList<CProcess>& list)
{
    std::vector<DWORD> pids;
    XmlCursor cursor;
    for (CProcess* p = list.First(cursor); p; p = list.Next(cursor))
        pids.push_back(p->GetPid());
    return pids;
}
} // namespace

TEST(RecordListTest, AFullListDropsAndDeletesTheOldest)
{
    std::vector<DWORD> deleted;
    {
        CSafeRecordList<CProcess> list(3);
        for (DWORD pid : {1, 2, 3})
            list.Add(new CNotedProcess(pid, deleted));
        EXPECT_EQ(Pids(list), (std::vector<DWORD>{1, 2, 3}));
        list.Add(new CNotedProcess(4, deleted));
        EXPECT_EQ(Pids(list), (std::vector<DWORD>{2, 3, 4}));
        EXPECT_EQ(deleted, (std::vector<DWORD>{1}));

        // A smaller maximum drops as many as needed at the next add.
        list.SetMaximumSize(2);
        list.Add(new CNotedProcess(5, deleted));
        EXPECT_EQ(Pids(list), (std::vector<DWORD>{4, 5}));
        EXPECT_EQ(deleted, (std::vector<DWORD>{1, 2, 3}));
        EXPECT_EQ(list.GetCount(), 2);
    }
    // The list owns what it holds.
    EXPECT_EQ(deleted, (std::vector<DWORD>{1, 2, 3, 4, 5}));
}

TEST(RecordListTest, UnboundedListsAndCursors)
{
    for (int maximum : {0, -1})
    {
        CSafeRecordList<CProcess> list(maximum);
        for (DWORD pid = 0; pid < 50; ++pid)
            list.Add(new CProcess(pid, ""));
        EXPECT_EQ(list.GetCount(), 50);
    }
    CSafeRecordList<CProcess> empty(3);
    XmlCursor cursor{5, 5};
    EXPECT_EQ(empty.GetFirst(cursor), nullptr);
    EXPECT_EQ(cursor.bucket, 0);
    EXPECT_EQ(empty.GetNext(cursor), nullptr);
    EXPECT_FALSE(empty.AddXmlItem(new CProcessImage("C:\\a.exe")));
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST(RecordListTest, RemoveAtAndRemoveAll)
{
    std::vector<DWORD> deleted;
    CSafeRecordList<CProcess> list;
    for (DWORD pid : {1, 2, 3})
        list.Add(new CNotedProcess(pid, deleted));
    EXPECT_TRUE(list.RemoveAt(1, TRUE));
    EXPECT_FALSE(list.RemoveAt(5, TRUE));
    EXPECT_EQ(Pids(list), (std::vector<DWORD>{1, 3}));
    CProcess* first = list.GetAt(0);
    EXPECT_TRUE(list.RemoveAt(0, FALSE));
    EXPECT_EQ(deleted, (std::vector<DWORD>{2}));
    delete first;
    list.RemoveAll(TRUE);
    EXPECT_EQ(deleted, (std::vector<DWORD>{2, 1, 3}));
}
