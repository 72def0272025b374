/*
 * Drives the window layer through real Qt widgets and a running event loop: posted objects, sends
 * between threads, timers, dialogs, message boxes, the clipboard, and strings and icons by number.
 * Tests with a plain window get it from the fixture's Make, with a handler that captures locals of
 * the test by reference, and pump events until the expected effect shows. Where a second thread
 * takes part, the test's own thread has to keep pumping, because the handlers and the dialog's
 * loop run there. A pump that ends too early or is left out therefore leaves the other thread
 * waiting.
 */
#include "platform/base/Errors.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Resources.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
class WindowTest : public ::testing::Test
{
  protected:
    // Has to come before a test makes a widget: Qt allows no QWidget before its application object
    // exists.
    void SetUp() override { EnsureTestGuiThread(); }

    // Wraps a bare QWidget as a window of class cls whose messages go to handler. A zero handle
    // only records a failure, so the test goes on with it. Since the handlers refer to locals of
    // the test, each test destroys its window before it returns.
    HWND Make(const std::string& cls, const std::string& title, WINDOW_HANDLER handler)
    {
        auto* w = new QWidget;
        w->setWindowTitle(QString::fromStdString(title));
        const HWND hwnd = RegisterWindow(w, cls, std::move(handler));
        EXPECT_NE(hwnd, 0u);
        return hwnd;
    }

    CTempMachine m_machine;
};

// Counts its living instances in a counter of the test: up in the constructor, down in the
// destructor. A count back at 0 proves that each posted object was freed, whoever held it last.
struct CCounted
{
    explicit CCounted(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
    ~CCounted() { --m_alive; }
    // A reference, so that all instances share the one counter, which has to outlive them.
    std::atomic<int>& m_alive;
};

TEST_F(WindowTest, PostedObjectsBelongToTheReceiver)
{
    std::atomic<int> alive{0};
    std::shared_ptr<CCounted> kept;
    const HWND hwnd = Make("QvTest", "Objects",
                           [&](CWindowMessage& msg) -> LRESULT
                           {
                               // Only wParam 1 takes the object out of the message. With wParam 2
                               // it stays inside, which leaves the freeing to the message itself.
                               if (msg.message == WM_USER && msg.wParam == 1)
                                   kept = msg.TakeObject<CCounted>();
                               return 0;
                           });
    // Taken by the handler: it lives on.
    ASSERT_TRUE(PostMessageObject(hwnd, WM_USER, 1, std::make_unique<CCounted>(alive)));
    // Left by the handler: freed after it.
    ASSERT_TRUE(PostMessageObject(hwnd, WM_USER, 2, std::make_unique<CCounted>(alive)));
    // Two objects were posted, so the count starts at 2 and falls to 1 once the second message is
    // through. The result is not tested here, as the next line reports a wrong count with its
    // value.
    PumpUntil([&] { return alive == 1 && kept; }, 2000);
    EXPECT_EQ(alive.load(), 1);
    // Frees the first object, so the next part starts from a count of 0.
    kept.reset();
    // Receiver gone before delivery: freed all the same.
    ASSERT_TRUE(PostMessageObject(hwnd, WM_USER, 1, std::make_unique<CCounted>(alive)));
    // No events were pumped since the post, so the message is still waiting. Had the handler run,
    // kept would hold the object and the count would stay at 1.
    DestroyWindow(hwnd);
    EXPECT_TRUE(PumpUntil([&] { return alive == 0; }));
    EXPECT_FALSE(IsWindow(hwnd));
    // The post fails, yet the object was already handed over; it must be gone at once, without
    // another pump.
    EXPECT_FALSE(PostMessageObject(hwnd, WM_USER, 1, std::make_unique<CCounted>(alive)));
    EXPECT_EQ(alive.load(), 0);
}

TEST_F(WindowTest, OtherThreadsSendAndPostToTheGuiThread)
{
    std::thread::id handledOn;
    const HWND hwnd = Make("QvTest", "Threads",
                           [&](CWindowMessage& msg) -> LRESULT
                           {
                               // Needs no lock: it is read only after the sender has been joined.
                               handledOn = std::this_thread::get_id();
                               // The first send carries 10 and so gets 15. The value must not be
                               // 0, because the pump below waits for a result other than 0.
                               return msg.message == WM_USER ? 5 + static_cast<LRESULT>(msg.wParam) : 0;
                           });
    std::atomic<LRESULT> result{0};
    std::atomic<BOOL> timedOut{FALSE};
    // Holds back the second send until this thread has stopped pumping; sent earlier, it could
    // still be answered in time.
    std::atomic<bool> busy{false};
    std::thread sender(
        [&]
        {
            result = SendMessage(hwnd, WM_USER, 10, 0);
            while (!busy)
                std::this_thread::yield();
            // The GUI thread is busy below: the send gives up in time.
            timedOut = SendMessageTimeout(hwnd, WM_USER, 1, 0, SMTO_NORMAL, 50, nullptr) == 0 &&
                       GetLastError() == ERROR_TIMEOUT;
        });
    // The first send blocks its thread until the handler has run here, so this wait has to process
    // events.
    ASSERT_TRUE(PumpUntil([&] { return result != 0; }));
    busy = true;
    sender.join(); // the GUI thread answers nothing until the send has given up
    EXPECT_EQ(result.load(), 15);
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_TRUE(timedOut.load());
    QvUi::ProcessGuiEvents(10); // the late send runs; its result is dropped
    DestroyWindow(hwnd);
}

TEST_F(WindowTest, TimersFindWindowAndDestroy)
{
    int ticks = 0;
    bool destroyed = false;
    const HWND hwnd = Make("QvTimerClass", "Ticking",
                           [&](CWindowMessage& msg) -> LRESULT
                           {
                               if (msg.message == WM_TIMER && msg.wParam == 7)
                                   ++ticks;
                               if (msg.message == WM_DESTROY)
                                   destroyed = true;
                               // The default handling is needed for the end of the test, where
                               // WM_CLOSE has to lead to WM_DESTROY.
                               return DefWindowProc(msg);
                           });
    EXPECT_EQ(SetTimer(hwnd, 7, 5), 7u);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(KillTimer(hwnd, 7));
    // Taken after the timer is killed. The 30 ms pumped next would hold about six periods of 5 ms,
    // so a timer still alive would show.
    const int after = ticks;
    QvUi::ProcessGuiEvents(30);
    EXPECT_EQ(ticks, after);
    EXPECT_FALSE(KillTimer(hwnd, 7));

    // Class and title are compared without regard to case, and a null argument matches anything.
    // With both given, both must match, as the third search shows.
    EXPECT_EQ(FindWindow("qvtimerclass", nullptr), hwnd);
    EXPECT_EQ(FindWindow(nullptr, "TICKING"), hwnd);
    EXPECT_EQ(FindWindow("QvTimerClass", "Other"), 0u);
    // WM_CLOSE by default destroys.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    // Set without pumping: the window belongs to this thread, so the send runs the handler before
    // it returns.
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow("QvTimerClass", nullptr), 0u);
}

TEST_F(WindowTest, DialogsRunFromOtherThreadsAndEndWithTheirResult)
{
    CDialogTemplate t;
    t.caption = "Question";
    // The number comes first in each row: the timer below finds the OK button and the static text
    // by it.
    t.controls = {{IDOK, EControlKind::DefPushButton, "OK", 10, 60, 80, 26},
                  {IDCANCEL, EControlKind::PushButton, "Cancel", 100, 60, 80, 26},
                  {100, EControlKind::Static, "Text", 10, 10, 100, 20}};
    RegisterDialogTemplate(9001, t);
    // Written by the handler and polled by the timer; 0 means that the dialog is not up yet.
    std::atomic<HWND> dialog{0};
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread ui(
        [&]
        {
            result = DialogBoxHandler(9001, 0,
                                      [&](CWindowMessage& msg) -> LRESULT
                                      {
                                          if (msg.message == WM_INITDIALOG)
                                              dialog = msg.hwnd;
                                          // A command carries the number of its control in the low
                                          // word. The 77 given to EndDialog is what
                                          // DialogBoxHandler returns on the other thread.
                                          if (msg.message == WM_COMMAND && LOWORD(msg.wParam) == IDOK)
                                              return EndDialog(msg.hwnd, 77);
                                          return 0;
                                      },
                                      0);
            // Set after result, so whoever sees done also finds the result in place.
            done = true;
        });
    // The dialog's loop runs on this thread: a timer in it plays the user.
    std::string text;
    int id = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         // Ticks before WM_INITDIALOG find no dialog and just wait for the next
                         // one.
                         if (!dialog || !IsWindow(dialog))
                             return;
                         text = GetWindowText(GetDlgItem(dialog, 100));
                         id = GetDlgCtrlID(GetDlgItem(dialog, IDOK));
                         // Stopped before the click, so that no further tick reads controls or
                         // presses OK while the dialog is ending.
                         user.stop();
                         qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(dialog, IDOK)))->click();
                     });
    user.start(5);
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    EXPECT_EQ(text, "Text");
    EXPECT_EQ(id, IDOK);
    ui.join();
    EXPECT_EQ(result.load(), 77);
    EXPECT_FALSE(IsWindow(dialog));
    // No template has this number, so the call gives -1 at once, without a window.
    EXPECT_EQ(DialogBoxHandler(4711, 0, nullptr, 0), -1);
}

TEST_F(WindowTest, MessageBoxesGoThroughTheReplaceableService)
{
    CRecordingMessageBoxService boxes;
    // One answer is queued for three boxes. After it the answer follows from the buttons: IDYES
    // for MB_YESNO, IDOK for MB_OK.
    boxes.QueueAnswer(IDNO);
    EXPECT_EQ(MessageBox(0, "Delete?", "Quillorvane", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBox(0, "Again?", "Quillorvane", MB_YESNO), IDYES); // script used up
    EXPECT_EQ(MessageBox(0, "Done", "Quillorvane", MB_OK), IDOK);
    const auto calls = boxes.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, "Delete?");
    EXPECT_EQ(calls[0].caption, "Quillorvane");
    EXPECT_EQ(calls[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[0].answer, IDNO);
}

TEST_F(WindowTest, ClipboardKeepsTextAndPrivateFormats)
{
    const UINT format = RegisterClipboardFormat("CF_QUILLORVANE_PROCIMAGE");
    // Registered formats start at 0xC000, so they cannot meet predefined ones such as CF_TEXT. The
    // same name in other case gives the same number, and an empty name gives 0.
    EXPECT_GE(format, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("cf_quillorvane_procimage"), format);
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);
    // Zeros in the middle and at the end show that data is kept by its length and not cut like a
    // text.
    const std::vector<BYTE> record = {1, 0, 2, 0xFF, 0};
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_FALSE(SetClipboardData(CF_TEXT, {'x', 0})); // not emptied yet
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(SetClipboardData(CF_TEXT, {'a', 'b', 0}));
    ASSERT_TRUE(SetClipboardData(format, record));
    // Starts as TRUE, so the FALSE below can only come from the thread's own attempt, made while
    // this thread holds the clipboard open.
    std::atomic<BOOL> otherOpened{TRUE};
    std::thread([&] { otherOpened = OpenClipboard(0); }).join();
    EXPECT_FALSE(otherOpened.load());
    ASSERT_TRUE(CloseClipboard());
    std::vector<BYTE> data;
    ASSERT_TRUE(GetClipboardData(CF_TEXT, &data));
    EXPECT_EQ(data, (std::vector<BYTE>{'a', 'b', 0}));
    ASSERT_TRUE(GetClipboardData(format, &data));
    EXPECT_EQ(data, record);
    // A format that is registered but was never set has no data.
    EXPECT_FALSE(GetClipboardData(RegisterClipboardFormat("Other"), &data));
}

TEST_F(WindowTest, StringsAndIconsById)
{
    RegisterString(61000, "Mervantel Quillorvane");
    // Tells a missing string from an empty one, since both come back as an empty text.
    BOOL found = FALSE;
    EXPECT_EQ(LoadString(61000, &found), "Mervantel Quillorvane");
    EXPECT_TRUE(found);
    EXPECT_EQ(LoadString(61001, &found), "");
    EXPECT_FALSE(found);
    // Needs real pixels: an icon made from an empty pixmap would itself be null and look like a
    // missing one.
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::green);
    RegisterIcon(61002, QIcon(pixmap));
    EXPECT_FALSE(LoadIcon(61002).isNull());
    EXPECT_TRUE(LoadIcon(61003).isNull());
}
} // namespace
