// The event log: what a source reports reaches the recording sink and the event file as
// it stands, one line per event, and never as a format.
#include "FileText.h"
#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/files/MachineRoot.h"
#include "platform/services/EventLog.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace
{
// Reports events through a source and checks them at two ends: the records this sink copies into
// m_events, and the lines of events.log under a temporary machine root. The sink registers itself
// when built and takes itself out when destroyed, so the event log holds no pointer to it between
// tests. Each test gets a new fixture, so its counts of records and lines start from nothing.
class CRecordingSink : public IEventLogSink
{
  public:
    CRecordingSink() { SetEventLogSink(this); }
    ~CRecordingSink() { SetEventLogSink(nullptr); }
    void OnEvent(const CEventRecord& record) override { m_events.push_back(record); }
    std::vector<CEventRecord> m_events;
};

// The newline that ends the last event adds no empty line here, so the count of lines is the count
// of events, unless a text has split one.
std::vector<std::string> FileLines(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(ReadFileText(path));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}
} // namespace

class EventLogTest : public ::testing::Test
{
  protected:
    // Must run before the first report, so that the event lands in this test's file.
    void SetUp() override { SetMachineSetting("EventLogFile", m_machine.Path("events.log")); }
    CTempMachine m_machine;
    CRecordingSink m_sink;
};

TEST_F(EventLogTest, EachTypeIsReportedWithItsIdAndTextInOrder)
{
    CEventSource source = RegisterEventSource(nullptr, "QuillorvaneSrv");
    ASSERT_TRUE(source.IsOpen());
    struct Row
    {
        WORD type;
        const char* name;
        const char* text;
    } rows[] = {
        {EVENTLOG_INFORMATION_TYPE, "Information", "Service started"},
        {EVENTLOG_WARNING_TYPE, "Warning", "not stopped properly"},
        {EVENTLOG_ERROR_TYPE, "Error", "Bad service request"},
    };
    // The id is the same in each row, so type and text are what show the order.
    for (const auto& r : rows)
        ASSERT_TRUE(ReportEvent(source, r.type, 0, 260, {r.text}));
    ASSERT_EQ(m_sink.m_events.size(), 3u);
    const auto lines = FileLines(m_machine.Path("events.log"));
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_sink.m_events[i].source, "QuillorvaneSrv");
        EXPECT_EQ(m_sink.m_events[i].type, rows[i].type);
        EXPECT_EQ(m_sink.m_events[i].eventId, 260u);
        EXPECT_EQ(m_sink.m_events[i].text, rows[i].text);
        // Five fields parted by tabs, the second a word for the type: the row at index 1 gives
        // source, Warning, 0, 260, "not stopped properly".
        EXPECT_EQ(lines[i],
                  std::string("QuillorvaneSrv\t") + rows[i].name + "\t0\t260\t" + rows[i].text);
        // Reading the line back must turn the word into the numeric type again.
        CEventRecord parsed;
        ASSERT_TRUE(ParseEventLine(lines[i], parsed));
        EXPECT_EQ(parsed.type, rows[i].type);
        EXPECT_EQ(parsed.text, rows[i].text);
    }
    EXPECT_TRUE(DeregisterEventSource(source));
    // A source that has been deregistered counts as a bad handle, not as a bad parameter.
    EXPECT_FALSE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 260, {"after"}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(EventLogTest, OutsideTextIsDataAndNeverSplitsALine)
{
    CEventSource source = RegisterEventSource(nullptr, "QuillorvaneSrv");
    // Taken as a printf format, %s and %n would use arguments that were not passed; the tab and
    // the newline would forge a field and a second event.
    ASSERT_TRUE(ReportEvent(source, EVENTLOG_ERROR_TYPE, 0, 260,
                            {"%s%n%x from\tC:\\evil\nEVENT injected"}));
    const auto lines = FileLines(m_machine.Path("events.log"));
    ASSERT_EQ(lines.size(), 1u);
    // In the file the tab and the newline each become one space, while the sink below gets the
    // text unchanged.
    EXPECT_EQ(lines[0], "QuillorvaneSrv\tError\t0\t260\t%s%n%x from C:\\evil EVENT injected");
    EXPECT_EQ(m_sink.m_events.at(0).text, "%s%n%x from\tC:\\evil\nEVENT injected");
}

TEST_F(EventLogTest, BadSourcesAndTypesAreRefused)
{
    EXPECT_FALSE(RegisterEventSource(nullptr, "").IsOpen());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(RegisterEventSource("OTHERHOST", "QuillorvaneSrv").IsOpen());
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    CEventSource source = RegisterEventSource(nullptr, "QuillorvaneSrv");
    // The source is good here, so the refusal is due to the type alone, and it must come before
    // the sink is called.
    EXPECT_FALSE(ReportEvent(source, 0x10, 0, 260, {"audit"}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_sink.m_events.empty());
}
