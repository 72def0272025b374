/*
 * Shows message boxes through a replaceable service and turns the chosen button into the ID the
 * caller expects. MessageBox passes each call to the service in place: by default a QMessageBox on
 * the GUI thread, or a recording service that answers from a queue and notes every call. A null
 * service pointer stands for the Qt one, and the functions that hand out a service translate it,
 * so callers never see null.
 */
#include "platform/ui/MessageBox.h"

#include "platform/base/Errors.h"
#include "platform/ui/GuiThread.h"

#include <QMessageBox>

#include <atomic>
#include <cstdio>

namespace
{
class CQtMessageBoxService : public IMessageBoxService
{
  public:
    int Show(HWND owner, const std::string& text, const std::string& caption,
             UINT type) override
    {
        LRESULT answer = 0;
        // The lambda holds references to the arguments and answer is read right after, so the call
        // has to wait until the box is closed.
        const bool shown = QvUi::RunOnGuiThread(
            [&]() -> LRESULT { return ShowOnGui(owner, text, caption, type); }, &answer);
        if (!shown)
        {
            // Nothing can be shown without a GUI: the text still reaches the operator.
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            // 0 is none of the button IDs used here, so a caller can tell that no one answered.
            return 0;
        }
        return static_cast<int>(answer);
    }

  private:
    static LRESULT ShowOnGui(HWND owner, const std::string& text, const std::string& caption,
                             UINT type)
    {
        QMessageBox box(GetWindowWidget(owner));
        box.setText(QString::fromStdString(text));
        box.setWindowTitle(QString::fromStdString(caption));
        // The icon is one value within its mask, so it is compared whole; an unlisted value leaves
        // the box without an icon.
        switch (type & MB_ICONMASK)
        {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
        }
        struct CButton
        {
            QMessageBox::StandardButton button;
            int id;
        };
        // The order counts: the default button below is picked by its position in this list.
        std::vector<CButton> buttons;
        switch (type & MB_TYPEMASK)
        {
        case MB_OKCANCEL:
            buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{QMessageBox::Abort, IDABORT},
                       {QMessageBox::Retry, IDRETRY},
                       {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{QMessageBox::Yes, IDYES},
                       {QMessageBox::No, IDNO},
                       {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO:
            buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        default:
            // Takes in the plain OK box and any type not listed above.
            buttons = {{QMessageBox::Ok, IDOK}};
        }
        QMessageBox::StandardButtons all;
        for (const CButton& b : buttons)
            all |= b.button;
        box.setStandardButtons(all);
        // MB_DEFBUTTON2 picks the second button, which is No in a Yes/No box. A box with a single
        // button keeps index 0.
        const size_t def = (type & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
        box.setDefaultButton(buttons[def].button);
        const int chosen = box.exec();
        // exec returns Qt's button value, which the list maps back to an ID: QMessageBox::Retry
        // becomes IDRETRY.
        for (const CButton& b : buttons)
            if (b.button == chosen)
                return b.id;
        // Closed without a button: Cancel when the box has one, else its only button.
        for (const CButton& b : buttons)
            if (b.id == IDCANCEL)
                return IDCANCEL;
        // With several buttons and no Cancel among them the result is 0.
        return buttons.size() == 1 ? buttons[0].id : 0;
    }
};

CQtMessageBoxService g_qtService;
// The atomic protects the pointer, not the object behind it: a service must stay alive until the
// calls already running in it have returned.
std::atomic<IMessageBoxService*> g_service{nullptr};
} // namespace

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    return GetMessageBoxService()->Show(owner, text, caption, type);
}

IMessageBoxService* SetMessageBoxService(IMessageBoxService* service)
{
    // Swapping in one step means that two threads setting a service at once cannot both be given
    // the same previous one.
    IMessageBoxService* previous = g_service.exchange(service);
    return previous ? previous : &g_qtService;
}

IMessageBoxService* GetMessageBoxService()
{
    IMessageBoxService* service = g_service.load();
    return service ? service : &g_qtService;
}

// Gives the first button of each set in the order the Qt service lists them; OK/Cancel falls under
// the default and gives IDOK. Only the button set counts, so MB_DEFBUTTON2 changes nothing here.
int DefaultMessageBoxAnswer(UINT type)
{
    switch (type & MB_TYPEMASK)
    {
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
        return IDYES;
    case MB_RETRYCANCEL:
        return IDRETRY;
    default:
        return IDOK;
    }
}

CRecordingMessageBoxService::CRecordingMessageBoxService()
    : m_previous(SetMessageBoxService(this))
{
}

CRecordingMessageBoxService::~CRecordingMessageBoxService()
{
    // The setter reported the Qt service by its address; it is turned back into null, the stored
    // form for the default. Nested recorders must end in reverse order, as each restores what it
    // found.
    SetMessageBoxService(m_previous == &g_qtService ? nullptr : m_previous);
}

int CRecordingMessageBoxService::Show(HWND owner, const std::string& text,
                                      const std::string& caption, UINT type)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Used only when no answer is queued. With IDNO queued once, two Yes/No boxes in a row return
    // IDNO and then IDYES. A queued answer is not compared with the buttons of the box.
    int answer = DefaultMessageBoxAnswer(type);
    if (!m_answers.empty())
    {
        answer = m_answers.front();
        m_answers.pop_front();
    }
    // The answer is recorded with the call, so a test can see which reply each box was given.
    m_calls.push_back({owner, text, caption, type, answer});
    return answer;
}

void CRecordingMessageBoxService::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answers.push_back(answer);
}

std::vector<CRecordingMessageBoxService::CCall> CRecordingMessageBoxService::Calls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<std::string> CRecordingMessageBoxService::Texts() const
{
    std::vector<std::string> texts;
    // Calls() takes the lock itself and returns a copy. m_lock must not be held here, since a
    // std::mutex cannot be locked twice by one thread.
    for (const CCall& call : Calls())
        texts.push_back(call.text);
    return texts;
}

// Drops the unused answers along with the calls, so the next box gets its default answer. The
// service itself stays in place.
void CRecordingMessageBoxService::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
    m_answers.clear();
}
