/*
 * Collects clipboard data for one opening thread and hands it to Qt's clipboard in one piece.
 * OpenClipboard makes the calling thread the opener, EmptyClipboard permits writing,
 * SetClipboardData fills g_pending and CloseClipboard publishes it on the GUI thread. Reading
 * needs no open clipboard and sees Qt's content, not the pending data. The state is shared between
 * threads under g_lock, which is released before work passes to the GUI thread.
 */
#include "platform/ui/Clipboard.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ui/GuiThread.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <map>
#include <mutex>
#include <thread>

namespace
{
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN_UI = 1418; // ERROR_CLIPBOARD_NOT_OPEN
std::mutex g_lock;
bool g_open = false;
std::thread::id g_opener;
// Set by EmptyClipboard and required by SetClipboardData; CloseClipboard replaces the clipboard's
// content only when it is set.
bool g_emptied = false;
std::map<UINT, std::vector<BYTE>> g_pending;
std::map<std::string, UINT> g_formats; // folded name -> id
std::map<UINT, std::string> g_formatNames;

// An empty result marks a format that is neither CF_TEXT nor registered. This reads g_formatNames,
// so the caller holds g_lock.
std::string MimeOf(UINT format)
{
    if (format == CF_TEXT)
        return "text/plain";
    auto it = g_formatNames.find(format);
    return it == g_formatNames.end() ? std::string() : "application/x-qv-clip;name=" + it->second;
}

bool OpenedByCaller()
{
    return g_open && g_opener == std::this_thread::get_id();
}
} // namespace

UINT RegisterClipboardFormat(const std::string& name)
{
    if (name.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const std::string key = CaseFold(name);
    auto it = g_formats.find(key);
    if (it != g_formats.end())
        return it->second;
    // Entries are not removed, so the map's size gives a fresh id: the first name gets 0xC000, the
    // second 0xC001.
    const UINT id = 0xC000 + static_cast<UINT>(g_formats.size());
    g_formats[key] = id;
    g_formatNames[id] = key;
    return id;
}

BOOL OpenClipboard(HWND)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_open && g_opener != std::this_thread::get_id())
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Opening again on the same thread succeeds and starts afresh, dropping data not yet
    // published.
    g_open = true;
    g_opener = std::this_thread::get_id();
    g_emptied = false;
    g_pending.clear();
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!OpenedByCaller())
    {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN_UI);
        return FALSE;
    }
    g_emptied = true;
    g_pending.clear();
    return TRUE;
}

BOOL SetClipboardData(UINT format, const std::vector<BYTE>& data)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!OpenedByCaller() || !g_emptied || MimeOf(format).empty())
    {
        // The opener gets ERROR_INVALID_PARAMETER for an unknown format and also when it has not
        // called EmptyClipboard first.
        SetLastError(OpenedByCaller() ? ERROR_INVALID_PARAMETER : ERROR_CLIPBOARD_NOT_OPEN_UI);
        return FALSE;
    }
    g_pending[format] = data;
    return TRUE;
}

BOOL CloseClipboard()
{
    std::map<UINT, std::vector<BYTE>> content;
    bool publish;
    std::map<UINT, std::string> mimes;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!OpenedByCaller())
        {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN_UI);
            return FALSE;
        }
        publish = g_emptied;
        // The data and its MIME names leave the shared state here, so the GUI thread can work on
        // them without g_lock and another thread may open the clipboard meanwhile.
        content.swap(g_pending);
        for (const auto& [format, bytes] : content)
            mimes[format] = MimeOf(format);
        g_open = false;
        g_emptied = false;
    }
    if (!publish)
        return TRUE;
    return QvUi::RunOnGuiThread(
        [&]() -> LRESULT
        {
            auto* mime = new QMimeData;
            for (const auto& [format, bytes] : content)
            {
                QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<qsizetype>(bytes.size()));
                if (format == CF_TEXT)
                {
                    // A block holding abc, a NUL and xyz is published as abc; one without a NUL is
                    // taken whole.
                    const qsizetype nul = raw.indexOf('\0');
                    if (nul >= 0)
                        raw.truncate(nul);
                    mime->setText(QString::fromUtf8(raw));
                }
                else
                    mime->setData(QString::fromStdString(mimes[format]), raw);
            }
            // The clipboard takes ownership of mime. After EmptyClipboard with no data set, mime
            // is empty and so clears the content.
            QGuiApplication::clipboard()->setMimeData(mime);
            return TRUE;
        },
        nullptr);
}

BOOL GetClipboardData(UINT format, std::vector<BYTE>* data)
{
    std::string mimeType;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        mimeType = MimeOf(format);
    }
    if (mimeType.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LRESULT found = FALSE;
    QvUi::RunOnGuiThread(
        [&]() -> LRESULT
        {
            const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
            if (!mime)
                return FALSE;
            QByteArray raw;
            if (format == CF_TEXT)
            {
                if (!mime->hasText())
                    return FALSE;
                raw = mime->text().toUtf8();
                raw.append('\0');
            }
            else
            {
                if (!mime->hasFormat(QString::fromStdString(mimeType)))
                    return FALSE;
                raw = mime->data(QString::fromStdString(mimeType));
            }
            // A null data only asks whether the format is present, as IsClipboardFormatAvailable
            // does.
            if (data)
                data->assign(raw.begin(), raw.end());
            return TRUE;
        },
        &found);
    return static_cast<BOOL>(found);
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    return GetClipboardData(format, nullptr);
}
