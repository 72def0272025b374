/*
 * Describes the two dialogs as data and dresses the windows made from them.
 * RegisterResTermTemplates hands over lists of controls, many of them with a factory that makes
 * the widget once it is called with a parent. The Apply functions then set what the templates
 * leave out, such as the window icons, the red reason and the link tooltips, so they need a dialog
 * that already exists. Controls are looked up by id, and a lookup that finds none is skipped. The
 * registered icons and templates are shared by the whole process, so registration must come before
 * a dialog is made.
 */
#include "service/resterm/ResTermView.h"

#include "common/controls/HyperLink.h"
#include "common/controls/SXButton.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/Resources.h"
#include "platform/ui/RichEdit.h"
#include "service/resterm/ResTermIds.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QWidget>

#include <mutex>

namespace
{
// The dialogs' sizes (pixels of the client area).
constexpr int RT_WIDTH = 420;
// Follows from the template's rows: the last link starts at 340 and is 18 high, so it ends at 358
// and leaves 8 pixels. A new row needs a larger height here.
constexpr int RT_HEIGHT = 366;
constexpr int ASK_WIDTH = 400;
// The buttons of dialog 218 end at 196 + 28 = 224, which leaves 16 pixels below them.
constexpr int ASK_HEIGHT = 240;
constexpr int ICON_SIZE = 32;

// Red is in the high byte, unlike a Win32 COLORREF: 0xFFFFDE gives red 255, green 255, blue 222.
QColor Colour(DWORD rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// The bold font of "Reason:", the reason and the links: 12 pixels, weight 700.
QFont BoldFont()
{
    QFont font("MS Sans Serif");
    // Pixels, not points: the template's rectangles are in pixels too, so the text keeps its
    // proportion to them.
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    return font;
}

// The template's own text stays empty, since the factory gives the widget its text. The other
// helpers below build on this one, except Hidden, which alters a finished entry.
CControlTemplate Custom(int id, const char* className, int x, int y, int width, int height,
                        std::function<QWidget*(QWidget*)> create)
{
    CControlTemplate c(id, EControlKind::Custom, "", x, y, width, height);
    c.className = className;
    c.create = std::move(create);
    return c;
}

// A static text; long ones wrap inside their rectangle.
CControlTemplate Text(int id, const char* text, int x, int y, int width, int height,
                      bool wrap = false)
{
    return Custom(id, "Static", x, y, width, height,
                  [text = std::string(text), wrap](QWidget* parent)
                  {
                      // The factory holds its own copy of the text, because it runs after this
                      // helper has returned.
                      auto* label = new QLabel(QString::fromStdString(text), parent);
                      label->setWordWrap(wrap);
                      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                      return label;
                  });
}

// Takes the entry by value and returns the changed copy, so it can wrap another helper's result
// inside the control list.
CControlTemplate Hidden(CControlTemplate c)
{
    c.hidden = true;
    return c;
}

// A static icon of the program's icons.
CControlTemplate Icon(UINT iconId, int x, int y)
{
    return Custom(IDC_STATIC, "Static", x, y, ICON_SIZE, ICON_SIZE,
                  [iconId](QWidget* parent)
                  {
                      auto* label = new QLabel(parent);
                      // The icon is looked up when the widget is made, not when the template is
                      // registered, so a template may be registered before its icons are.
                      label->setPixmap(LoadIcon(iconId).pixmap(ICON_SIZE, ICON_SIZE));
                      return label;
                  });
}

CControlTemplate Link(int id, const char* text, int x, int y, int width)
{
    return Custom(id, "Static", x, y, width, 18,
                  [text = std::string(text)](QWidget* parent)
                  {
                      auto* link = new CHyperLink(parent);
                      link->setText(QString::fromStdString(text));
                      return link;
                  });
}

CControlTemplate IconButton(int id, const char* text, int x, int y, int width, int height)
{
    return Custom(id, "Button", x, y, width, height,
                  [text = std::string(text)](QWidget* parent)
                  {
                      auto* button = new CSXButton(parent);
                      button->setText(QString::fromStdString(text));
                      // Otherwise Qt could make the button the dialog's default when it gets the
                      // focus, and Enter would press it.
                      button->setAutoDefault(false);
                      return button;
                  });
}

// The header band: "Quillorvane" in white at (10, 10) on RGB(128, 0, 0).
CControlTemplate Band()
{
    return Custom(IDC_STATIC, "Static", 0, 0, RT_WIDTH, RT_BAND_HEIGHT,
                  [](QWidget* parent)
                  {
                      auto* band = new QLabel("Quillorvane", parent);
                      band->setObjectName("qvResTermBand");
                      // A label does not paint its Window colour by itself; without this the
                      // dialog's background would show instead of the band.
                      band->setAutoFillBackground(true);
                      QPalette p = band->palette();
                      p.setColor(QPalette::Window, Colour(RT_BAND_RGB));
                      p.setColor(QPalette::WindowText, Qt::white);
                      band->setPalette(p);
                      QFont font = band->font();
                      font.setPixelSize(16);
                      font.setBold(true);
                      band->setFont(font);
                      band->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                      band->setContentsMargins(10, 10, 0, 0);
                      return band;
                  });
}

// A call off the GUI thread returns with done still false, so a later call on that thread makes
// the icons. CResumeTerminateDlg relies on this: Start registers from its caller's thread, and
// RunItem registers again on the UI thread just before the dialog is made.
void RegisterIcons()
{
    static bool done = false; // GUI thread only
    if (done || !QvUi::IsGuiThread())
        return;
    QStyle* style = QApplication::style();
    RegisterIcon(IDI_RESUME_TERMINATE, style->standardIcon(QStyle::SP_MessageBoxWarning));
    RegisterIcon(IDI_RESUME_TERMINATE_CLOSE, style->standardIcon(QStyle::SP_TitleBarCloseButton));
    RegisterIcon(IDI_ASK_RESUME_RECURSIVE, style->standardIcon(QStyle::SP_MessageBoxQuestion));
    done = true;
}

QWidget* Control(HWND dialog, int id)
{
    return GetWindowWidget(GetDlgItem(dialog, id));
}

void Background(QWidget* dialog)
{
    // Statics and buttons show the dialog's colour around them; edits keep their own.
    dialog->setAutoFillBackground(true);
    QPalette p = dialog->palette();
    p.setColor(QPalette::Window, Colour(RT_BACKGROUND_RGB));
    dialog->setPalette(p);
}
} // namespace

void RegisterResTermTemplates()
{
    // The icons need the application object: the first call on the GUI thread makes them.
    RegisterIcons();
    static std::once_flag once;
    // Threads that arrive together wait here until the first has registered both templates, so
    // none returns to find only one of them.
    std::call_once(
        once,
        []
        {
            CDialogTemplate t;
            t.caption = "Quillorvane";
            t.width = RT_WIDTH;
            t.height = RT_HEIGHT;
            // No caption: the band is its title, and it is dragged by its client area.
            t.captionBar = false;
            CControlTemplate info =
                Custom(IDC_RT_PROCESS_INFO, RICHEDIT_CLASS, 56, 82, 350, 88, CreateRichEditControl);
            // The close button lies inside the band (y 12 to 38 of 50), so it must be made after
            // it: Qt stacks later siblings on top. The "(Ctrl+I)" text has an id of its own and
            // starts hidden, while "(Ctrl+Q)" shares IDC_STATIC and cannot be addressed alone. The
            // last link is empty until ApplyResumeTerminateLook gives it the address.
            t.controls = {
                Band(),
                IconButton(IDC_RT_CLOSE, "", 386, 12, 26, 26),
                Icon(IDI_RESUME_TERMINATE, 14, 62),
                Text(IDC_STATIC, "Quillorvane has blocked the following process:", 56, 60, 350, 18),
                info,
                Text(IDC_RT_REASON_LABEL, "Reason:", 56, 178, 62, 18),
                Text(IDC_RT_REASON, "<Reason>", 120, 178, 286, 18),
                IconButton(IDC_RT_RESUME, "&Resume", 56, 204, 108, 30),
                IconButton(IDC_RT_TERMINATE, "&Terminate", 172, 204, 108, 30),
                {IDC_RT_HELP, EControlKind::PushButton, "&Help", 288, 204, 118, 30},
                Text(IDC_RT_COMPACT_END, "", 56, 244, 8, 2),
                Link(IDC_RT_INSERT_RULE, "Insert this process into a rule", 56, 250, 260),
                Hidden(Text(IDC_RT_INSERT_KEY, "(Ctrl+I)", 330, 250, 76, 18)),
                Link(IDC_RT_QUARANTINE, "Put this process in the Quarantine", 56, 272, 260),
                Text(IDC_STATIC, "(Ctrl+Q)", 330, 272, 76, 18),
                Link(IDC_RT_RESUME_RECURSIVE, "Resume installation/upgrade (recursive)", 56, 294,
                     300),
                Text(IDC_STATIC, "Find out more about this process:", 56, 320, 350, 18),
                Link(IDC_RT_TASK_LIST, "", 56, 340, 350),
            };
            RegisterDialogTemplate(IDD_RESUME_TERMINATE, t);

            CDialogTemplate a;
            a.caption = "Quillorvane";
            a.width = ASK_WIDTH;
            a.height = ASK_HEIGHT;
            // IDCANCEL is 2, the same value as ASK_RESULT_CANCEL. The two long questions need
            // wrap, as their rectangles are 34 pixels high for two lines.
            a.controls = {
                Icon(IDI_ASK_RESUME_RECURSIVE, 14, 14),
                Text(IDC_STATIC,
                     "This is the third time you resume a process descending from the following "
                     "process:",
                     56, 12, 330, 34, true),
                Custom(IDC_ASK_PROCESS_INFO, RICHEDIT_CLASS, 56, 50, 330, 70,
                       CreateRichEditControl),
                Text(IDC_STATIC,
                     "Do you want Quillorvane to automatically resume all child processes created "
                     "by this process?",
                     56, 130, 330, 34, true),
                {IDC_ASK_RESUME_ALL, EControlKind::PushButton, "&Resume All", 176, 196, 100, 28},
                {IDCANCEL, EControlKind::PushButton, "Cancel", 286, 196, 100, 28},
            };
            RegisterDialogTemplate(IDD_ASK_RESUME_RECURSIVE, a);
        });
}

void ApplyResumeTerminateLook(HWND dialog, const std::string& taskListAddress)
{
    QWidget* widget = GetWindowWidget(dialog);
    if (!widget)
        return;
    widget->setWindowIcon(LoadIcon(IDI_RESUME_TERMINATE));
    Background(widget);
    const QFont bold = BoldFont();
    for (int id : {IDC_RT_REASON_LABEL, IDC_RT_REASON})
        if (QWidget* label = Control(dialog, id))
            label->setFont(bold);
    if (QWidget* reason = Control(dialog, IDC_RT_REASON))
    {
        // Works on a copy of the label's palette and replaces the text colour alone, so the
        // background stays that of the dialog.
        QPalette p = reason->palette();
        p.setColor(QPalette::WindowText, QColor(255, 0, 0));
        reason->setPalette(p);
    }
    const struct
    {
        int id;
        const char* tooltip;
    } boldLinks[] = {{IDC_RT_INSERT_RULE, "Opens the Quillorvane Administrator"},
                     {IDC_RT_QUARANTINE, "Quillorvane Quarantine"},
                     {IDC_RT_RESUME_RECURSIVE, "Resumes this and all child processes"}};
    // The cast gives null for a missing control as well as for one of another class, and such an
    // entry is passed over.
    for (const auto& l : boldLinks)
        if (auto* link = dynamic_cast<CHyperLink*>(Control(dialog, l.id)))
        {
            link->SetNotify(TRUE);
            link->PreSubclassWindow();
            link->ModifyLinkStyle(0, HLS_UNDERLINE | HLS_HOVERCOLOR);
            link->SetLinkFont(bold);
            // What is passed here is the tooltip's wording, not an address.
            link->SetLinkUrl(l.tooltip);
        }
    // The maker's page, in the dialog's own font.
    if (auto* link = dynamic_cast<CHyperLink*>(Control(dialog, IDC_RT_TASK_LIST)))
    {
        link->setText(QString::fromStdString(taskListAddress));
        link->SetNotify(TRUE);
        link->PreSubclassWindow();
    }
    if (auto* close = dynamic_cast<CSXButton*>(Control(dialog, IDC_RT_CLOSE)))
        close->SetIcon(IDI_RESUME_TERMINATE_CLOSE, 16, 16);
}

void SetDialogLinkText(HWND link, const std::string& text)
{
    if (auto* widget = dynamic_cast<CHyperLink*>(GetWindowWidget(link)))
        widget->SetLinkText(text);
}

// IDC_RT_COMPACT_END marks the cut: its top is at 244, so a height of 366 becomes 244. The
// buttons, which end at 234, stay visible, and the links from 250 on fall outside. Rows moved
// across the mark change sides in the compact layout.
void CutDialogAt(HWND dialog, int controlId)
{
    QWidget* widget = GetWindowWidget(dialog);
    QWidget* mark = Control(dialog, controlId);
    if (widget && mark)
        widget->setFixedSize(widget->width(), mark->geometry().top());
}

void ShowProcessLines(HWND richEdit, const std::vector<std::pair<std::string, std::string>>& lines)
{
    CRichEdit edit(richEdit);
    // ECOOP_OR adds these options and leaves the others as they are.
    edit.SetOptions(ECOOP_OR, ECO_READONLY | ECO_SAVESEL);
    // ECOOP_XOR flips the two options, so the result depends on their state before the call: an
    // option that was set is cleared. Lines wrap when horizontal scrolling is off.
    edit.SetOptions(ECOOP_XOR, ECO_AUTOVSCROLL | ECO_AUTOHSCROLL);
    edit.SetTabStop(TWIPS_PER_INCH);
    // The new lines replace earlier content; an empty list leaves the control blank.
    edit.Clear();
    for (const auto& [label, value] : lines)
    {
        edit.AppendText(label, true);
        // The tab lines up the values of short labels one inch from the left. Each line ends with
        // a break, so the caret finally stands on an empty line below the last value.
        edit.AppendText("\t" + value + "\r\n", false);
    }
    edit.SetCaretToEnd();
}

void FocusDialogControl(HWND dialog, int id)
{
    if (QWidget* control = Control(dialog, id))
        control->setFocus(Qt::OtherFocusReason);
}

// Sets no palette, so this dialog keeps the default colours, unlike dialog 203.
void ApplyAskResumeLook(HWND dialog)
{
    if (QWidget* widget = GetWindowWidget(dialog))
        widget->setWindowIcon(LoadIcon(IDI_ASK_RESUME_RECURSIVE));
}

void BeepExclamation()
{
    // Qt's beep takes no kind of sound, so the exclamation is in the function's name only.
    QApplication::beep();
}
