/*
 * Lists top-level windows across processes. EnumWindows first passes on this process's windows,
 * gathered on the GUI thread, then asks the other processes on the bus one after another.
 * ServeWindowList is the answering side: it writes its windows as text lines, which ParseWindows
 * in the caller turns back into the same structures. The two must agree on the order of the
 * fields.
 */
#include "platform/ui/EnumWindows.h"

#include "platform/base/Errors.h"
#include "platform/files/RunFolder.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/MessageBus.h"
#include "platform/ui/UiInternal.h"

#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

using namespace QvUi;

namespace
{
// Applies to each process by itself, so several silent ones add up: three of them can hold the
// caller for about six seconds.
constexpr DWORD LIST_TIMEOUT_MS = 2000;

// Texts travel as fields of a line.
std::string OneLine(std::string s)
{
    // Tabs and line breaks separate fields and records in the reply; left in a title they would
    // shift or split its line.
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// The windows of this process (GUI thread).
std::vector<CEnumWindowInfo> OwnWindows()
{
    std::vector<CEnumWindowInfo> list;
    for (const CWindowInfo& w : GetTopLevelWindows(0))
    {
        QWidget* widget = GetWindowWidget(w.hwnd);
        if (!widget)
            continue;
        CEnumWindowInfo info;
        info.hwnd = w.hwnd;
        info.pid = static_cast<DWORD>(::getpid());
        info.className = OneLine(w.className);
        info.text = OneLine(w.title);
        if (widget->isVisible())
            info.style |= WS_VISIBLE;
        if (!widget->isEnabled())
            info.style |= WS_DISABLED;
        if (widget->isMinimized())
            info.style |= WS_MINIMIZE;
        const QRect r = widget->frameGeometry();
        // Right and bottom lie just past the frame. QRect::right() would be one less: left 100 and
        // width 200 give 300 here, but 299 there.
        info.rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        list.push_back(info);
    }
    return list;
}

std::vector<CEnumWindowInfo> LocalWindows()
{
    std::vector<CEnumWindowInfo> list;
    if (HasGuiThread())
        RunOnGuiThread(
            [&list]() -> LRESULT
            {
                list = OwnWindows();
                return 0;
            },
            nullptr, LIST_TIMEOUT_MS);
    return list;
}

// "hwnd style left top right bottom class text", tab-separated, one window a line.
std::vector<CEnumWindowInfo> ParseWindows(DWORD pid, const std::string& data)
{
    std::vector<CEnumWindowInfo> list;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> f;
        size_t start = 0;
        // Splits off the seven fields that end in a tab; start is then just behind the seventh
        // tab, and the rest of the line is the text. An empty title therefore still parses, as its
        // line ends with that tab.
        for (int i = 0; i < 7; ++i)
        {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos)
                break;
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // A line with fewer than seven tabs is dropped without giving up the rest of the reply.
        if (f.size() != 7)
            continue;
        CEnumWindowInfo info;
        info.hwnd = static_cast<HWND>(std::strtoul(f[0].c_str(), nullptr, 10));
        info.style = static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10));
        info.rect = {std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()),
                     std::atoi(f[5].c_str())};
        info.className = f[6];
        info.text = line.substr(start);
        info.pid = pid;
        // Only windows of the answering process count: a handle names its owner.
        if (GetHandleOwner(info.hwnd) == pid)
            list.push_back(info);
    }
    return list;
}
} // namespace

namespace QvUi
{
CBusReply ServeWindowList(const CBusRequest&)
{
    // Stays empty when there are no windows, which the caller parses as an empty list.
    CBusReply reply;
    for (const CEnumWindowInfo& w : LocalWindows())
        reply.data += std::to_string(w.hwnd) + "\t" + std::to_string(w.style) + "\t" +
                      std::to_string(w.rect.left) + "\t" + std::to_string(w.rect.top) + "\t" +
                      std::to_string(w.rect.right) + "\t" + std::to_string(w.rect.bottom) + "\t" +
                      w.className + "\t" + w.text + "\n";
    return reply;
}
} // namespace QvUi

BOOL EnumWindows(const WNDENUMPROC& proc)
{
    if (GetRunFolder(ERunFolder::Bus).empty())
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    for (const CEnumWindowInfo& w : LocalWindows())
        if (!proc(w))
            return FALSE;
    const DWORD self = static_cast<DWORD>(::getpid());
    for (const DWORD pid : ListBusProcesses())
    {
        // This process's windows were given above; asking for them over the bus would list them
        // twice.
        if (pid == self)
            continue;
        CBusRequest request;
        request.op = EBusOp::ListWindows;
        request.timeoutMs = LIST_TIMEOUT_MS;
        CBusReply reply;
        // A process that fails or answers too late is skipped, and the enumeration goes on.
        if (!BusCall(pid, request, &reply))
            continue;
        for (const CEnumWindowInfo& w : ParseWindows(pid, reply.data))
            if (!proc(w))
                return FALSE;
    }
    // Failed calls to skipped processes may have left an error, which must not show after a
    // complete enumeration.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
