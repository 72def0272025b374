// The registration road's prompts as a person sees them on a real display: the checksum
// question with its five buttons, a result list in the warning look, and the insert-into
// prompt with its rules. The pictures are left in the build's screenshots.
#include "ScreenPicture.h"
#include "tests/console/DialogScreenFixture.h"
#include "tests/console/dialogs/DialogHostFixture.h"

#include "console/registration/PromptFilesDlg.h"
#include "console/registration/PromptInsertIntoDlg.h"
#include "console/registration/RegistrationHost.h"
#include "console/shell/QVMessageDlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

namespace
{
// Each test builds one dialog, passes the result of its Create to Shown, and only then asks for
// its controls. Layout is judged first from the controls' rectangles and size hints. The test then
// waits until enough text-coloured pixels have been painted and measures the captured picture
// before saving it. Place gives rectangles in the picture's own coordinates, so the same rectangle
// serves both the layout checks and the pixel counts.
class RegistrationScreensTest : public TDialogScreenFixture<CDialogHostFixture>
{
  protected:
    // The colour comes from the control's own palette, so the count follows the desktop's theme.
    // Controls that draw with another palette role need their own CountNear call.
    int Ink(const QImage& screen, int id) const
    {
        return CountNear(screen, Place(id), Control(id)->palette().color(QPalette::WindowText), 70);
    }
    // A button's text shows whole.
    void ExpectWholeButton(int id) const
    {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        // A fatal assert leaves only this helper: the failure is recorded, but the calling test
        // runs on.
        ASSERT_NE(nullptr, button) << id;
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    }
    // Every line of a label shows: the baseline of its last line lies inside the label,
    // and no ink touches its bottom edge (a clipped descender would).
    void ExpectTextFits(const QImage& screen, int id) const
    {
        auto* label = qobject_cast<QLabel*>(Control(id));
        ASSERT_NE(nullptr, label);
        const std::string text = label->text().toStdString();
        // The label may be short by less than one descent. If the text needs 48 pixels and the
        // descent is 4, a label of 45 passes (3 < 4) and one of 44 fails.
        EXPECT_LT(label->heightForWidth(label->width()) - label->height(),
                  label->fontMetrics().descent())
            << text;
        const QRect place = Place(id);
        // QRect's bottom() is the last row inside: top 10 and height 20 give 29. The strip is thus
        // the label's own last row.
        const QRect bottom(place.left(), place.bottom(), place.width(), 1);
        EXPECT_EQ(0, CountNear(screen, bottom, label->palette().color(QPalette::WindowText), 70))
            << text;
    }
};

TEST_F(RegistrationScreensTest, TheChecksumQuestionShowsThePathAndItsFiveAnswers)
{
    CQVMsgYesNoAll dialog(0);
    dialog.m_strText = "The program file:\n\nC:\\Program Files\\Tools\\editor.exe\n\nis already "
                       "registered, but has been modified. (Different checksum.)\nDo you want "
                       "Quillorvane to update the information about this file?";
    dialog.m_nFlags = MB_ICONQUESTION;
    Shown(dialog.Create());
    const std::vector<int> buttons{IDYES, IDC_YESALL, IDNO, IDC_NOALL, IDCANCEL};
    // The text joins a copy, because ExpectWholeButton below would fail on a label.
    std::vector<int> all = buttons;
    all.push_back(IDC_MSG_TEXT);
    ExpectApart(all);
    for (int id : buttons)
        ExpectWholeButton(id);
    // The buttons on one row, below the text.
    for (int id : buttons)
    {
        EXPECT_EQ(Place(IDYES).top(), Place(id).top()) << id;
        // Touching is allowed: a text ending on row 99 and a button starting on row 100 pass.
        EXPECT_LT(Place(IDC_MSG_TEXT).bottom(), Place(id).top()) << id;
    }
    const QImage screen =
        WaitForScreen(Dialog(), [&](const QImage& p) { return Ink(p, IDC_MSG_TEXT) > 300; });
    // Rectangles from Place index into this picture, so another size would make the counts below
    // meaningless.
    ASSERT_EQ(screen.size(), Dialog()->size());
    EXPECT_GT(Ink(screen, IDC_MSG_TEXT), 300) << "the question and the path are drawn";
    Save(screen, "registration_checksum_question.png");
}

TEST_F(RegistrationScreensTest, AResultListShowsTheFilesUnderItsWarning)
{
    const std::vector<std::string> entries{"C:\\Tools\\gone.exe", "D:\\Games\\old\\chess.exe",
                                           "C:\\Windows\\system32\\missing.dll"};
    CPromptFilesDlg dialog(entries, 0);
    dialog.m_strTextAbove = "Quillorvane could not find the following file(s):";
    dialog.m_strTextBelow = "Please ensure that the file(s) actually exist on the host.";
    dialog.m_bWarning = TRUE;
    Shown(dialog.Create());
    ExpectApart(
        {IDC_PROMPT_ICON, IDC_PROMPT_TEXT, IDC_PROMPT_LIST, IDC_PROMPT_BELOW, IDOK, IDCANCEL});
    ExpectWholeButton(IDOK);
    ExpectWholeButton(IDCANCEL);
    auto* list = qobject_cast<QListWidget*>(Control(IDC_PROMPT_LIST));
    // Fatal, because item(2) below is null in a shorter list.
    ASSERT_EQ(3, list->count());
    const QColor text = list->palette().color(QPalette::Text);
    // visualItemRect answers in viewport coordinates; this offset moves a row into the dialog's
    // picture.
    const QPoint origin = list->viewport()->mapTo(Dialog(), QPoint(0, 0));
    const QImage screen = WaitForScreen(
        Dialog(),
        [&](const QImage& p) {
            return CountNear(p, list->visualItemRect(list->item(2)).translated(origin), text, 70) >
                   30;
        });
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(
            CountNear(screen, list->visualItemRect(list->item(i)).translated(origin), text, 70), 30)
            << "line " << i;
    EXPECT_GT(Ink(screen, IDC_PROMPT_TEXT), 100);
    EXPECT_GT(Ink(screen, IDC_PROMPT_BELOW), 100);
    // The warning sign: the icon is not empty.
    const QRect icon = Place(IDC_PROMPT_ICON);
    const QColor face = Dialog()->palette().color(QPalette::Window);
    // The icon has no single ink colour, so background pixels are counted instead. For a 32 by 32
    // icon at most 923 of 1024 may match, leaving at least 101 that differ.
    EXPECT_LT(CountNear(screen, icon, face, 10), icon.width() * icon.height() - 100);
    ExpectTextFits(screen, IDC_PROMPT_TEXT);
    ExpectTextFits(screen, IDC_PROMPT_BELOW);
    Save(screen, "registration_result_list.png");
}

TEST_F(RegistrationScreensTest, TheInsertIntoPromptOffersTheRules)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (const char* rule : {"Office", "Games", "Quarantine"})
        ASSERT_NO_FATAL_FAILURE(AddHostRule(rule));
    // Loaded after the rules are added, since the dialog and the expectation below both work from
    // m_doc.
    ASSERT_TRUE(m_doc->LoadRules());
    IRegistrationHost host;
    CPromptInsertIntoDlg dialog(*m_doc, host, 0);
    Shown(dialog.Create());
    ExpectApart({IDC_INSERT_INTO_TEXT, IDC_INSERT_INTO_RULES, IDC_INSERT_INTO_NEW, IDOK, IDCANCEL});
    for (int id : {IDC_INSERT_INTO_NEW, IDOK, IDCANCEL})
        ExpectWholeButton(id);
    auto* rules = qobject_cast<QComboBox*>(Control(IDC_INSERT_INTO_RULES));
    // Nothing remembered and no "MyAllowRule" on the host: its first allow rule is proposed.
    std::string first;
    // The expected name follows the document's own order, so the test does not depend on where
    // "Office" or "Games" lands.
    for (const auto& rule : m_doc->GetRules())
        if (first.empty() && rule->GetType() == RULE_TYPE_ALLOW)
            first = rule->GetName();
    EXPECT_EQ(first, rules->currentText().toStdString());
    const QImage screen = WaitForScreen(Dialog(), [&](const QImage& p)
                                        { return Ink(p, IDC_INSERT_INTO_TEXT) > 200; });
    EXPECT_GT(Ink(screen, IDC_INSERT_INTO_TEXT), 200);
    // The closed combo box is measured in its ButtonText colour, not the WindowText that Ink looks
    // for.
    EXPECT_GT(CountNear(screen, Place(IDC_INSERT_INTO_RULES),
                        rules->palette().color(QPalette::ButtonText), 70),
              30)
        << "the chosen line";
    ExpectTextFits(screen, IDC_INSERT_INTO_TEXT);
    Save(screen, "registration_insert_into.png");
}
} // namespace
