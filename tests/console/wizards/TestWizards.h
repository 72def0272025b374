// Small wizards of the tests' own on both frameworks: a three-page dialog wizard (welcome,
// a name in an embedded form that must not be empty, a check box for the shield) and a
// two-page property sheet wizard whose pages set their buttons.
#pragma once

#include "console/panes/wizards/PropertySheetEx.h"
#include "console/panes/wizards/WinWizard.h"
#include "console/panes/wizards/WizPropSheet.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

namespace TestWizard
{
// RegisterTemplates stores the layouts under these ids and the pages ask for them by id, so no two
// may be equal.
constexpr UINT IDD_SHEET = 9100;
constexpr UINT IDD_WELCOME = 9101;
constexpr UINT IDD_NAME = 9102;
constexpr UINT IDD_SHIELD = 9103;
constexpr UINT IDD_NAME_FORM = 9110;
constexpr UINT IDD_LIST_PAGE = 9201;
constexpr UINT IDD_END_PAGE = 9202;

// Control ids need to differ only within one template: IDC_TEXT and IDC_NAME appear in several.
constexpr int IDC_PLACEHOLDER = 1010;
constexpr int IDC_FRAME = 1001;
constexpr int IDC_TITLE = 1018;
constexpr int IDC_TEXT = 1019;
constexpr int IDC_NAME = 1030;
constexpr int IDC_SHIELD = 1040;

inline const char* const kNameMissing = "Please enter a name.";

// Has to run before one of the wizards is opened, since they know their layouts only by id.
inline void RegisterTemplates()
{
    CDialogTemplate sheet;
    sheet.caption = "Wizard";
    sheet.width = 500;
    sheet.height = 290;
    // The area the pages are shown in. At 484 by 230 it is 4 larger each way than a page of 480 by
    // 226, which leaves 2 on each side for the box drawn around it.
    CControlTemplate placeholder(IDC_PLACEHOLDER, EControlKind::Custom, "", 8, 8, 484, 230);
    placeholder.className = "Static";
    placeholder.create = [](QWidget* parent)
    {
        // The parent given here owns the frame, as usual in Qt, so nothing else has to delete it.
        auto* frame = new QFrame(parent);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        return frame;
    };
    // Back ends at 172 + 76 = 248, where Next begins, so the two touch. Finish and Cancel each
    // follow after a gap of 8, and Cancel ends at 492, 8 short of the sheet's width.
    sheet.controls = {placeholder,
                      {ID_WIZBACK, EControlKind::PushButton, "< Back", 172, 252, 76, 26},
                      {ID_WIZNEXT, EControlKind::PushButton, "Next >", 248, 252, 76, 26},
                      {ID_WIZFINISH, EControlKind::PushButton, "Finish", 332, 252, 76, 26},
                      {IDCANCEL, EControlKind::PushButton, "Cancel", 416, 252, 76, 26}};
    RegisterDialogTemplate(IDD_SHEET, sheet);

    // Gives the three wizard pages one size, so that each of them fits the placeholder.
    const auto page = [](std::vector<CControlTemplate> controls)
    {
        CDialogTemplate t;
        t.width = 480;
        t.height = 226;
        t.controls = std::move(controls);
        return t;
    };
    RegisterDialogTemplate(
        IDD_WELCOME,
        page({{IDC_TITLE, EControlKind::Static, "Welcome to the Test Wizard", 16, 16, 440, 24},
              {IDC_TEXT, EControlKind::Static, "This wizard asks for a name and the shield.", 16,
               56, 440, 20}}));
    // The empty static of 440 by 120 only marks the place for the name form, which is 300 by 100
    // and has a template of its own.
    RegisterDialogTemplate(IDD_NAME,
                           page({{IDC_TITLE, EControlKind::Static, "Your name", 16, 16, 440, 20},
                                 {IDC_FRAME, EControlKind::Static, "", 16, 48, 440, 120}}));
    CControlTemplate shield(IDC_SHIELD, EControlKind::Custom, "", 16, 56, 300, 24);
    shield.className = "Button";
    // The label comes from here; the text in the template stays empty.
    shield.create = [](QWidget* parent) { return new QCheckBox("Turn the shield on", parent); };
    RegisterDialogTemplate(
        IDD_SHIELD, page({{IDC_TITLE, EControlKind::Static, "Finish", 16, 16, 440, 20}, shield}));
    CDialogTemplate form;
    form.width = 300;
    form.height = 100;
    form.controls = {{IDC_TEXT, EControlKind::Static, "Name:", 12, 14, 60, 22},
                     {IDC_NAME, EControlKind::Edit, "", 80, 12, 200, 24}};
    RegisterDialogTemplate(IDD_NAME_FORM, form);

    CDialogTemplate list;
    list.width = 360;
    list.height = 150;
    list.controls = {
        {IDC_TEXT, EControlKind::Static, "The following files have changed.", 0, 0, 360, 20},
        {IDC_NAME, EControlKind::Edit, "", 0, 30, 360, 24}};
    RegisterDialogTemplate(IDD_LIST_PAGE, list);
    CDialogTemplate end;
    end.width = 300;
    end.height = 120;
    end.controls = {
        {IDC_TEXT, EControlKind::Static, "This is the end of the check.", 0, 0, 300, 20}};
    RegisterDialogTemplate(IDD_END_PAGE, end);
}

// What the pages were asked, in order ("finish2" = page 2 asked OnWizardFinish).
using CCalls = std::vector<std::string>;

// Works over the page class of either framework, since both have these three virtual functions.
// Each call is noted before the base class acts, so whatever the base sets off appears after it in
// the list.
template <class Base> class CRecordedPage : public Base
{
  public:
    CRecordedPage(UINT templateId, CCalls& calls, std::string name)
        : Base(templateId), m_calls(calls), m_name(std::move(name))
    {
    }

    BOOL OnSetActive() override
    {
        m_calls.push_back("set" + m_name);
        return Base::OnSetActive();
    }
    BOOL OnWizardFinish() override
    {
        m_calls.push_back("finish" + m_name);
        return Base::OnWizardFinish();
    }
    BOOL OnQueryCancel() override
    {
        m_calls.push_back("cancel" + m_name);
        // The base class is not asked: the member alone decides. A refused cancel is in the list
        // as well.
        return m_allowCancel;
    }

    BOOL m_allowCancel = TRUE;

  protected:
    // A reference to the sheet's list, so the entries of all its pages stay in one order. The list
    // must outlive the pages.
    CCalls& m_calls;
    std::string m_name;
};

class CNameForm : public CDialog
{
  public:
    std::string m_name;

  protected:
    // With save false the name goes into the edit box; with save true it is checked and taken
    // over. FALSE tells the caller that the input was refused, and m_name then keeps its former
    // value.
    BOOL DoDataExchange(BOOL save) override
    {
        const HWND edit = GetDlgItem(IDC_NAME);
        if (!save)
        {
            SetWindowText(edit, m_name);
            return TRUE;
        }
        const std::string text = GetWindowText(edit);
        // Only an empty text is refused; a name made of blanks passes.
        if (text.empty())
        {
            MessageBox(m_hWnd, kNameMissing, "Test Wizard", MB_OK | MB_ICONEXCLAMATION);
            // Done after the message box has closed, as the box takes the focus while it is open.
            SetFocus(edit);
            return FALSE;
        }
        m_name = text;
        return TRUE;
    }
};

class CWelcomePage : public CRecordedPage<CWizPropPage>
{
  public:
    explicit CWelcomePage(CCalls& calls) : CRecordedPage(IDD_WELCOME, calls, "1")
    {
        m_nTitleControl = IDC_TITLE;
        m_bLargeTitle = 1;
    }
};

class CNamePage : public CRecordedPage<CWizPropPage>
{
  public:
    explicit CNamePage(CCalls& calls) : CRecordedPage(IDD_NAME, calls, "2")
    {
        m_nTitleControl = IDC_TITLE;
        // The form is a member of the page, so the pointer stays valid as long as the page does.
        // The page has no check of its own; the one for the name is in the form.
        m_pChild = &m_form;
        m_nChildTemplate = IDD_NAME_FORM;
        m_nChildFrame = IDC_FRAME;
    }

    CNameForm m_form;
};

class CShieldPage : public CRecordedPage<CWizPropPage>
{
  public:
    explicit CShieldPage(CCalls& calls) : CRecordedPage(IDD_SHIELD, calls, "3")
    {
        m_nTitleControl = IDC_TITLE;
    }

    QCheckBox* Box() const
    {
        return qobject_cast<QCheckBox*>(GetWindowWidget(GetDlgItem(IDC_SHIELD)));
    }

    // The box starts ticked, because the first exchange copies this value into it.
    int m_shieldOn = 1;

  protected:
    BOOL DoDataExchange(BOOL save) override
    {
        // Without a box nothing is copied and the exchange still succeeds, so m_shieldOn keeps its
        // value.
        if (QCheckBox* box = Box())
        {
            if (save)
                m_shieldOn = box->isChecked() ? 1 : 0;
            else
                box->setChecked(m_shieldOn != 0);
        }
        return TRUE;
    }
};

class CTestSheet : public CWizPropSheet
{
  public:
    CTestSheet() : CWizPropSheet(IDD_SHEET), m_welcome(m_calls), m_name(m_calls), m_shield(m_calls)
    {
        SetPagePlaceholder(IDC_PLACEHOLDER);
        CWizPropPage* pages[] = {&m_welcome, &m_name, &m_shield};
        // The 3 here and the one in the title both stand for the number of pages and must change
        // together with the array. The first page gets \"Step 1 of 3\".
        for (int i = 0; i < 3; ++i)
        {
            pages[i]->SetTitle("Test Wizard - Step " + std::to_string(i + 1) + " of 3");
            AddPage(pages[i], pages[i]->GetTemplateId());
        }
    }

    QPushButton* Button(int id) const
    {
        return qobject_cast<QPushButton*>(GetWindowWidget(GetDlgItem(id)));
    }
    QWidget* Widget() const { return GetWindowWidget(m_hWnd); }

    // Declared ahead of the pages, because members are constructed in this order and the pages are
    // given a reference to it. It is also destroyed after them.
    CCalls m_calls;
    CWelcomePage m_welcome;
    CNamePage m_name;
    CShieldPage m_shield;
};

// The property sheet's pages: a list page with Back and Next, a last page with Back and
// Finish.
class CListPage : public CRecordedPage<CPropertyPageEx>
{
  public:
    explicit CListPage(CCalls& calls) : CRecordedPage(IDD_LIST_PAGE, calls, "1") {}
    BOOL OnSetActive() override
    {
        // Set each time the page becomes active, because the buttons belong to the sheet: coming
        // back from the last page, Finish would otherwise still be there instead of Next.
        GetSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        return CRecordedPage::OnSetActive();
    }
};

class CEndPage : public CRecordedPage<CPropertyPageEx>
{
  public:
    explicit CEndPage(CCalls& calls) : CRecordedPage(IDD_END_PAGE, calls, "2")
    {
        // Added with |= so that the flags already set by the base class stay.
        m_psp.dwFlags |= PSP_HIDEHEADER;
    }
    BOOL OnSetActive() override
    {
        GetSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return CRecordedPage::OnSetActive();
    }
};

// The two pages on a CWinWizard or on a plain property sheet.
template <class Sheet> class CCheckWizard : public Sheet
{
  public:
    CCheckWizard() : Sheet("Test Configuration Check"), m_list(m_calls), m_end(m_calls)
    {
        // The order of these calls is the order of the pages. The this-> is needed because the
        // base class is a template parameter, whose members the compiler does not look up by plain
        // name.
        this->AddPage(&m_list);
        this->AddPage(&m_end);
        // Turns the sheet from tabs into a wizard with Back and Next, and must be set before the
        // sheet is opened.
        this->m_psh.dwFlags |= PSH_WIZARD;
    }

    QPushButton* Button(int id) const
    {
        return qobject_cast<QPushButton*>(GetWindowWidget(this->GetDlgItem(id)));
    }
    QWidget* Widget() const { return GetWindowWidget(this->m_hWnd); }

    // Comes before the two pages for the same reason as in CTestSheet.
    CCalls m_calls;
    CListPage m_list;
    CEndPage m_end;
};
} // namespace TestWizard
