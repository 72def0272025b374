// Message boxes go through one service of the process: the Qt one shows them on the GUI
// thread; tests put a recording service in its place.
#pragma once

#include "platform/ui/Window.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_ICONASTERISK = MB_ICONINFORMATION;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;

constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class IMessageBoxService
{
  public:
    virtual ~IMessageBoxService() = default;
    // The button chosen (IDOK ...), 0 when the box could not be shown.
    virtual int Show(HWND owner, const std::string& text, const std::string& caption,
                     UINT type) = 0;
};

// MessageBox through the process's service.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
// Puts a service in place (nullptr: the Qt one again); gives the previous one.
IMessageBoxService* SetMessageBoxService(IMessageBoxService* service);
IMessageBoxService* GetMessageBoxService();

// The first button of a box type: what a user pressing Enter would answer.
int DefaultMessageBoxAnswer(UINT type);

// For tests: records every box and answers from a script (then with the default button).
// It puts itself in place for its lifetime.
class CRecordingMessageBoxService : public IMessageBoxService
{
  public:
    struct CCall
    {
        HWND owner = 0;
        std::string text;
        std::string caption;
        UINT type = 0;
        int answer = 0;
    };

    CRecordingMessageBoxService();
    ~CRecordingMessageBoxService() override;

    int Show(HWND owner, const std::string& text, const std::string& caption,
             UINT type) override;
    void QueueAnswer(int answer);
    std::vector<CCall> Calls() const;
    // The texts of the boxes shown so far, for a test's message on failure.
    std::vector<std::string> Texts() const;
    void Clear();

  private:
    mutable std::mutex m_lock;
    std::vector<CCall> m_calls;
    std::deque<int> m_answers;
    IMessageBoxService* m_previous;
};
