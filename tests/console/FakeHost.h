// A fake protection service on the test's local endpoint: a real RPC server whose gate
// records every procedure called and answers the scripted ones (a status, or a fault the
// client sees as an RPC exception); the handler serves the session (versions, login,
// the long monitor call that pushes the test's events) and the lists the test fills.
#pragma once

#include "TempMachine.h"
#include "WaitUntil.h"

#include "common/registry/ProductRegistry.h"
#include "common/rpc/ProtectionService.h"
#include "console/shell/QuillorvaneDoc.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/RpcServer.h"
#include "platform/ui/MessageBox.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Serves the protection service's RPC interface from values and queues that a test sets, and keeps
// what the client sent for the test to read. A call passes Admit first, which logs its number and
// applies any script for it; otherwise the handler method builds the answer from the public
// members. The two monitor calls stay inside Serve, which takes texts from a queue and sends them
// back through client callbacks until an end flag is raised. Test and server code share the log,
// scripts, queues and flags under m_cs, and m_cv wakes the monitor calls after a change. Stop has
// to raise its flag before the server is shut down, because a monitor call returns only when told
// to.
class CFakeHost : public IProtectionServiceHandler, public IProtectionServiceGate
{
  public:
    // What a scripted procedure gives back: value is its return value, or the RPC status to fail
    // with when fault is set.
    struct CAnswer
    {
        bool fault = false;
        LONG value = 0;
    };

    CFakeHost() : m_server(*this, this) {}
    // A host still running is stopped before its members go, since running calls use the mutex,
    // the queues and the lists.
    ~CFakeHost() override { Stop(); }

    void Start()
    {
        ASSERT_EQ(RPC_S_OK, m_rpc.UseProtseqEp(RPC_PROTSEQ_LOCAL, 20, QV_LOCAL_ENDPOINT));
        ASSERT_EQ(RPC_S_OK, m_rpc.RegisterIf(&m_server));
        ASSERT_EQ(RPC_S_OK, m_rpc.Listen(1, 20, true));
        // Set only after all three steps succeeded: a failed ASSERT returns early, and Stop then
        // does nothing.
        m_running = true;
    }

    void Stop()
    {
        if (!m_running)
            return;
        {
            // The flag changes under m_cs so that Serve cannot test it, miss the change and then
            // sleep through the notification. It is not cleared again, so later monitor calls on
            // this object end at once.
            std::lock_guard<std::mutex> guard(m_cs);
            m_stopping = true;
        }
        m_cv.notify_all();
        // Comes after the wake-up, so that the monitor calls are already on their way out when the
        // server stops listening.
        m_rpc.StopListening(5000);
        m_running = false;
    }

    // Scripts procedure num: every later call answers value (or faults with it).
    void Answer(unsigned num, LONG value)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Replaces an earlier Answer or Fault for the same number; Unscript hands the procedure
        // back to the handler.
        m_answers[num] = CAnswer{false, value};
    }
    void Fault(unsigned num, LONG code)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_answers[num] = CAnswer{true, code};
    }
    void Unscript(unsigned num)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_answers.erase(num);
    }

    // Procedure numbers in call order.
    std::vector<unsigned> Calls()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Returned as a copy, so the test can go through it while further calls are being logged.
        return m_calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_calls.clear();
    }
    size_t CountOf(unsigned num)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), num));
    }
    // The texts the host received for procedure num, in order.
    std::vector<std::string> Received(unsigned num)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Filled by the handler methods and not by Admit, so a number whose handler records
        // nothing gives an empty list here even when Calls contains it.
        return m_received[num];
    }

    // Pushes a process event into the running procedure 12 (callback 0).
    void PushProcess(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            // The text stays queued when no monitor call is running, and the next one sends it.
            m_events.push_back(text);
        }
        // Both monitor calls wait on m_cv with different conditions, so all are woken; waking just
        // one could reach the call whose queue is still empty.
        m_cv.notify_all();
    }
    void PushFile(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            m_fileEvents.push_back(text);
        }
        m_cv.notify_all();
    }
    // Waits until the queued events have all been sent.
    bool WaitSent(int ms = 10000)
    {
        return WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> guard(m_cs);
                // The queue is already empty while its last text is on the way, so m_sending has
                // to be checked too. A text whose callback failed also counts as sent. Without a
                // running monitor call a queued text stays, and the wait times out.
                return m_events.empty() && m_fileEvents.empty() && !m_sending;
            },
            ms);
    }
    bool MonitorRunning()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_monitorCalls > 0;
    }
    // Ends the running procedure 12 as a server that drops the session would.
    void EndMonitor()
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            // Serve clears this flag when a process monitor call begins, so wait for
            // MonitorRunning first or the request is lost. Texts still queued are not sent before
            // the call ends.
            m_endMonitor = true;
        }
        m_cv.notify_all();
    }
    LONG LastCookie()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_cookie;
    }
    std::vector<LONG> TakeOverFlags()
    {
        std::lock_guard<std::mutex> guard(m_cs);
        return m_takeOvers;
    }

    // What the session procedures answer.
    LONG required[4] = {1, 1, 0, 11};
    // The test writes these public values without taking m_cs, so set them while no call that
    // reads them is running.
    LONG version[4] = {1, 1, 0, 15};
    // RPC_Connect: results in turn (the last repeats), the level and the administrator name.
    std::vector<LONG> loginResults = {0};
    LONG level = 3;
    std::string adminName = "boss";
    LONG monitorTask = 30;

    // The lists of procedures 30 and 31 by list id, the command lines and rule names by
    // program path, users, signers and the scripted outputs of a few procedures.
    std::map<LONG, std::vector<std::string>> lists;
    std::map<std::string, std::vector<std::pair<LONG, std::string>>> commandLines;
    std::map<std::string, std::vector<std::string>> imageRules;
    std::vector<std::string> users;
    std::vector<std::string> signers;
    LONG checksum = 4242;
    std::string processByPid;
    std::string scriptPatterns;
    LONG scriptPatternsResult = 0;
    // Autostart entries (program, command line, origin) and programs by extension.
    std::vector<std::tuple<std::string, std::string, std::string>> autoStart;
    std::map<std::string, std::string> extensionPrograms;

    // IProtectionServiceGate
    CRpcGateDecision Admit(CRpcServerCall&, unsigned procNum, RPC_SERVER_CONTEXT, bool) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // Logged before the script is looked up, so scripted calls and faults appear in Calls and
        // CountOf as well.
        m_calls.push_back(procNum);
        const auto it = m_answers.find(procNum);
        if (it == m_answers.end())
            return CRpcGateDecision::Run();
        return it->second.fault
                   ? CRpcGateDecision::FailWith(static_cast<RPC_STATUS>(it->second.value))
                   : CRpcGateDecision::Answer(it->second.value);
    }

    // IProtectionServiceHandler
    LONG RPC_Ping() override { return 0; }
    LONG RPC_GetVersion(RPC_SERVER_BINDING, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e, LONG* f,
                        LONG* g, LONG* h) override
    {
        // The first four outputs carry required and the last four version, so with the defaults
        // the client gets 1, 1, 0, 11 and then 1, 1, 0, 15.
        LONG* outs[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 4; ++i)
        {
            *outs[i] = required[i];
            *outs[4 + i] = version[i];
        }
        return 0;
    }
    LONG RPC_Connect(RPC_SERVER_CONTEXT& context, const char* user, const char* password,
                     const char*, const char*, LONG readOnly, LONG takeOver, LONG* plLevel,
                     char (&admin)[32]) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_takeOvers.push_back(takeOver);
        m_received[4].push_back(std::string(user) + "/" + password);
        // The index stops at the last entry, so with {5, 0} the first login gets 5 and each later
        // one 0. The list must hold at least one result, as size() - 1 would wrap around on an
        // empty one.
        const size_t i = std::min(m_logins++, loginResults.size() - 1);
        const LONG result = loginResults[i];
        if (result != 0)
        {
            // A refused login gets the administrator name, while the context and the level stay as
            // they came in.
            std::strncpy(admin, adminName.c_str(), sizeof admin);
            return result;
        }
        // Only the address matters: it gives the session a context that is not null, and the
        // token's value is never read.
        context = &m_contextToken;
        *plLevel = readOnly && level == 3 ? 2 : level;
        return 0;
    }
    void RPC_Disconnect(RPC_SERVER_CONTEXT& context) override
    {
        context = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_cs);
            // Both monitor calls of the session are told to end; otherwise they would go on
            // waiting for events.
            m_endMonitor = true;
            m_endFileMonitor = true;
        }
        m_cv.notify_all();
    }
    LONG RPC_ProcMonConnect(RPC_SERVER_CONTEXT) override { return 0; }
    void RPC_MonitorProcesses(RPC_SERVER_CONTEXT, LONG cookie) override
    {
        Serve(cookie, m_events, m_endMonitor, true);
    }
    LONG RPC_FileMonConnect(RPC_SERVER_CONTEXT, LONG type, LONG pid, const char* path) override
    {
        std::lock_guard<std::mutex> guard(m_cs);
        m_received[14].push_back(std::to_string(type) + "/" + std::to_string(pid) + "/" + path);
        // Cleared here and not in Serve, so that a disconnect arriving between this call and
        // RPC_MonitorFS still ends the monitor call.
        m_endFileMonitor = false;
        return 0;
    }
    void RPC_FileMonDisconnect(RPC_SERVER_CONTEXT) override
    {
        {
            std::lock_guard<std::mutex> guard(m_cs);
            m_endFileMonitor = true;
        }
        m_cv.notify_all();
    }
    void RPC_MonitorFS(RPC_SERVER_CONTEXT) override
    {
        // The cookie is not used for file events, and LastCookie keeps the one from the process
        // monitor call.
        Serve(0, m_fileEvents, m_endFileMonitor, false);
    }
    LONG RPC_MonitorGetTask() override { return monitorTask; }
    LONG RPC_MonitorSetTask(RPC_SERVER_CONTEXT, LONG mode) override
    {
        // Another mode is refused with 87 and leaves monitorTask as it was.
        if (mode != 10 && mode != 20 && mode != 30)
            return 87;
        monitorTask = mode;
        return 0;
    }
    LONG RPC_IsModified(LONG) override { return 0; }
    LONG RPC_GetFirstListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                              char (&item)[1024]) override
    {
        // The position lives in the client's cursor and not in the host: First sets element 0 to
        // zero, Next adds one before reading. Element 1 is not used, and several enumerations can
        // run side by side.
        cursor[0] = 0;
        return Item(listId, cursor, item);
    }
    LONG RPC_GetNextListItem(RPC_SERVER_BINDING, LONG listId, LONG (&cursor)[2],
                             char (&item)[1024]) override
    {
        ++cursor[0];
        return Item(listId, cursor, item);
    }
    LONG RPC_GetFirstImageRule(const char* path, LONG (&cursor)[2], char (&name)[32]) override
    {
        cursor[0] = 0;
        return ImageRule(path, cursor, name);
    }
    LONG RPC_GetNextImageRule(const char* path, LONG (&cursor)[2], char (&name)[32]) override
    {
        ++cursor[0];
        return ImageRule(path, cursor, name);
    }
    LONG RPC_GetFirstCmdLine(const char* path, LONG (&cursor)[2], char (&line)[261]) override
    {
        cursor[0] = 0;
        return CmdLine(path, cursor, line);
    }
    LONG RPC_GetNextCmdLine(const char* path, LONG (&cursor)[2], char (&line)[261]) override
    {
        ++cursor[0];
        return CmdLine(path, cursor, line);
    }
    LONG RPC_GetProcessByPid(RPC_SERVER_BINDING, LONG, LONG, char (&text)[1025]) override
    {
        std::strncpy(text, processByPid.c_str(), sizeof text - 1);
        return 0;
    }
    LONG RPC_AddProcImage(RPC_SERVER_CONTEXT, const char* text, LONG* sum) override
    {
        // Recorded under the procedure's own number, which is the one to pass to Received.
        Receive(42, text);
        *sum = checksum;
        return 0;
    }
    LONG RPC_UpdateChecksum(RPC_SERVER_CONTEXT, const char* path, LONG* sum) override
    {
        Receive(52, path);
        *sum = checksum;
        return 0;
    }
    LONG RPC_AddRule(RPC_SERVER_CONTEXT, const char* text) override { return Receive(41, text); }
    LONG RPC_UpdateRule(RPC_SERVER_CONTEXT, const char* text) override { return Receive(53, text); }
    LONG RPC_UpdateImage(RPC_SERVER_CONTEXT, const char* text) override
    {
        return Receive(51, text);
    }
    LONG RPC_AddCmdLineToImage(RPC_SERVER_CONTEXT, const char* line, const char*) override
    {
        // Only the command line is kept; the second text is not recorded.
        return Receive(45, line);
    }
    LONG RPC_AddUser(RPC_SERVER_CONTEXT, const char* text) override { return Receive(84, text); }
    LONG RPC_GetUserCount() override { return static_cast<LONG>(users.size()); }
    LONG RPC_GetUser(LONG index, char (&text)[1024]) override
    {
        // An index outside the list, negative ones included, makes at() throw std::out_of_range,
        // so the client has to stay below RPC_GetUserCount.
        std::strncpy(text, users.at(static_cast<size_t>(index)).c_str(), sizeof text - 1);
        return 0;
    }
    LONG RPC_GetCertCount() override { return static_cast<LONG>(signers.size()); }
    LONG RPC_GetCert(LONG index, char (&text)[1024]) override
    {
        std::strncpy(text, signers.at(static_cast<size_t>(index)).c_str(), sizeof text - 1);
        return 0;
    }
    LONG RPC_GetScriptPatterns(LONG* use, char (&text)[4096]) override
    {
        *use = 1;
        // The text is filled in even when scriptPatternsResult reports a failure.
        std::strncpy(text, scriptPatterns.c_str(), sizeof text - 1);
        return scriptPatternsResult;
    }
    LONG RPC_SetScriptPatterns(RPC_SERVER_CONTEXT, LONG, const char* text) override
    {
        return Receive(98, text);
    }
    LONG RPC_GetDiskFileInfo(const char*, QV_FILE_ATTR_RECORD& attr, QV_FILE_VERSION_RECORD& v,
                             LONG* sum) override
    {
        // The path is ignored, so every file gets the same size, company name and checksum.
        attr.nFileSizeLow = 1234;
        v.dwFlags = QV_FVI_FIXED | QV_FVI_COMPANY_NAME;
        std::strcpy(v.szCompanyName, "Maker");
        *sum = checksum;
        return 0;
    }
    LONG RPC_EnumAutoStart(LONG* handle) override
    {
        *handle = 77;
        return static_cast<LONG>(autoStart.size());
    }
    LONG RPC_GetAutoStart(LONG handle, LONG index, char (&program)[261], char (&command)[261],
                          char (&origin)[261]) override
    {
        // Only the handle given out by RPC_EnumAutoStart is accepted, with an index below the
        // count that call returned.
        if (handle != 77 || index < 0 || static_cast<size_t>(index) >= autoStart.size())
            return 87;
        const auto& [p, c, o] = autoStart[static_cast<size_t>(index)];
        std::strncpy(program, p.c_str(), sizeof program - 1);
        std::strncpy(command, c.c_str(), sizeof command - 1);
        std::strncpy(origin, o.c_str(), sizeof origin - 1);
        return 0;
    }
    LONG RPC_GetExtensionProgram(const char* extension, char (&path)[260]) override
    {
        // The extension is recorded whether or not a program is found; without one the answer is 0
        // and path is left alone.
        Receive(68, extension);
        const auto it = extensionPrograms.find(extension);
        if (it == extensionPrograms.end())
            return 0;
        std::strncpy(path, it->second.c_str(), sizeof path - 1);
        return 1;
    }
    LONG RPC_GetFixedDrives(char (&letters)[32]) override
    {
        std::strcpy(letters, "CD");
        return 0;
    }

  private:
    LONG Receive(unsigned num, const char* text)
    {
        std::lock_guard<std::mutex> guard(m_cs);
        // A null text is recorded as an empty one, as std::string cannot be built from a null
        // pointer.
        m_received[num].push_back(text ? text : "");
        return 0;
    }

    LONG Item(LONG listId, LONG (&cursor)[2], char (&item)[1024])
    {
        // An unknown list id behaves like an empty list. Here 1 means an item was given and 0 the
        // end, unlike ImageRule, where 0 is success.
        const auto& list = lists[listId];
        const size_t i = static_cast<size_t>(cursor[0]);
        if (i >= list.size())
            return 0;
        std::strncpy(item, list[i].c_str(), sizeof item - 1);
        return 1;
    }
    LONG ImageRule(const char* path, LONG (&cursor)[2], char (&name)[32])
    {
        const auto it = imageRules.find(path);
        if (it == imageRules.end())
            return 1168;
        // A path without an entry got 1168 above; one with an entry gets 259 past its last rule,
        // or at once when it has none.
        const size_t i = static_cast<size_t>(cursor[0]);
        if (i >= it->second.size())
            return 259;
        // The whole array is written: a shorter name is padded with zeros, and one of 32 bytes or
        // more is cut and fills it without a terminator.
        std::memset(name, 0, sizeof name);
        std::memcpy(name, it->second[i].data(), std::min(sizeof name, it->second[i].size()));
        return 0;
    }
    LONG CmdLine(const char* path, LONG (&cursor)[2], char (&line)[261])
    {
        // Unlike ImageRule, an unknown path counts as a program without command lines and gets
        // 259.
        const auto& lines = commandLines[path];
        const size_t i = static_cast<size_t>(cursor[0]);
        if (i >= lines.size())
            return 259;
        std::strncpy(line, lines[i].second.c_str(), sizeof line - 1);
        // The number stored with the line is the result, so a test can let a single entry answer
        // with something other than 0 while its text is still filled in.
        return lines[i].first;
    }

    // The long calls: send what is queued until the session ends or the server stops.
    void Serve(LONG cookie, std::deque<std::string>& queue, bool& end, bool process)
    {
        CRpcServerCall* call = CRpcServerCall::Current();
        // Lets a cancelled call leave the wait below, which would otherwise last until the next
        // event or end flag.
        call->SetCancelHandler(
            [this]
            {
                {
                    std::lock_guard<std::mutex> guard(m_cs);
                    m_gone = true;
                }
                m_cv.notify_all();
            });
        std::unique_lock<std::mutex> lock(m_cs);
        if (process)
        {
            // Set under the same lock as the counter, so once MonitorRunning is true LastCookie
            // belongs to this call.
            m_cookie = cookie;
            m_endMonitor = false;
            ++m_monitorCalls;
        }
        for (;;)
        {
            m_cv.wait(lock, [&] { return !queue.empty() || end || m_stopping || m_gone; });
            // Ending goes before sending: with two texts queued and the end flag set, neither is
            // sent and both stay for a later call.
            if (end || m_stopping || m_gone)
                break;
            // Copied out because a push may change the queue once the lock is released.
            const std::string text = queue.front();
            queue.pop_front();
            // Raised under the same lock that took the text, so WaitSent never sees an empty queue
            // with nothing on the way.
            m_sending = true;
            // The callback runs without m_cs: while handling it the client may call the host, and
            // Admit would wait for this lock for ever.
            lock.unlock();
            bool ok = true;
            try
            {
                if (process)
                    RPC_ProcessEventCallback(text.c_str(), cookie);
                else
                    RPC_FileEventCallback(text.c_str());
            }
            catch (const CRpcException&)
            {
                ok = false;
            }
            // Taken again before either way out of the loop, so the counter and flags below also
            // change under the lock.
            lock.lock();
            m_sending = false;
            // The text that failed is already off the queue and is not sent again; those behind it
            // remain.
            if (!ok)
                break;
        }
        if (process)
            --m_monitorCalls;
        m_gone = false;
    }

    CRpcServer m_rpc;
    CProtectionServiceServer m_server;
    bool m_running = false;
    // Guards the log, scripts, queues, flags and counters below, but not the public values a test
    // fills in directly.
    std::mutex m_cs;
    std::condition_variable m_cv;
    std::map<unsigned, CAnswer> m_answers;
    std::vector<unsigned> m_calls;
    std::map<unsigned, std::vector<std::string>> m_received;
    std::deque<std::string> m_events;
    std::deque<std::string> m_fileEvents;
    bool m_sending = false;
    bool m_stopping = false;
    bool m_gone = false;
    bool m_endMonitor = false;
    bool m_endFileMonitor = false;
    int m_monitorCalls = 0;
    LONG m_cookie = 0;
    size_t m_logins = 0;
    std::vector<LONG> m_takeOvers;
    int m_contextToken = 0;
};

// A machine root with the product key, the fake host on its local endpoint, a document and
// a recording message-box service.
class CFakeHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
        ASSERT_NO_FATAL_FAILURE(m_host.Start());
    }
    void TearDown() override
    {
        // The document goes first, while the host can still answer whatever its destruction calls.
        m_doc.reset();
        m_host.Stop();
    }

    // Connects the document as an administrator (or read-only) and forgets the calls.
    void ConnectDoc(BOOL readOnly = FALSE)
    {
        ASSERT_TRUE(m_doc->Connect("", "admin", "", readOnly, TRUE, FALSE));
        // Admit logs the monitor call before Serve counts it, so after this wait its number is
        // already in the log and ClearCalls removes it. Without the wait it could turn up later
        // among the calls a test checks.
        ASSERT_TRUE(WaitUntil([&] { return m_host.MonitorRunning(); }));
        m_host.ClearCalls();
        m_boxes.Clear();
    }

    // Declared first, so the machine root exists before the other members are built and outlives
    // them.
    CTempMachine m_machine;
    CRecordingMessageBoxService m_boxes;
    CFakeHost m_host;
    std::unique_ptr<CQuillorvaneDoc> m_doc = std::make_unique<CQuillorvaneDoc>();
};

// The record text of a process as a host sends it.
inline std::string ProcessText(DWORD pid, int status, const std::string& path,
                               const std::string& commandLine = "",
                               const std::string& allowedBy = "")
{
    CProcess p(pid, path.c_str());
    p.SetStatus(status);
    // The part after the last backslash: "C:\\a\\b.exe" gives "b.exe". Without a backslash npos +
    // 1 wraps to 0 and the whole path becomes the name.
    p.SetProcessName(path.substr(path.find_last_of('\\') + 1));
    p.SetCommandLine(commandLine);
    p.SetAllowedBy(allowedBy);
    // Both times follow from the pid, so two texts for one pid describe the same process even when
    // the status differs. Pid 5 gets low parts 1005 and 2005, the timestamp being 1000 units of
    // 100 ns after the creation.
    p.SetCreateTime(FILETIME{1000u + pid, 30000000u});
    p.SetTimestamp(FILETIME{2000u + pid, 30000000u});
    std::string text;
    p.ToString(text);
    return text;
}
