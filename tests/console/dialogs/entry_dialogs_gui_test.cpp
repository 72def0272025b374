// The entry dialogs as a person fills them: their captions, labels and lists; each text a
// check refuses, with its message, leaving the dialog open; each text taken, with the
// value the caller reads back; record breaks refused in every field that goes into a
// record; the password masked and a stored one never shown when a user is edited.
#include "console/panes/dialogs/EntryDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "tests/console/ModalRun.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "TempMachine.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Dialogs are driven through their window controls and judged by what remains afterwards. PressOk
// turns a CTyped into a COutcome: it creates the window, fills the controls, clicks OK and gathers
// the message boxes recorded meanwhile. ExpectRefused or ExpectTaken judges that outcome, and the
// test then reads the fields of the dialog object, which outlives its window. The recording
// message box service is shared by all presses within a test, so PressOk clears it just before
// each click. The last test goes through DoModal instead and ends its dialogs with a key press.
constexpr UINT INFO = MB_OK | MB_ICONINFORMATION;
// Compared character for character with what the dialog shows, so the line breaks count too. The
// list is the user name's nine characters plus the two square brackets. The rule table keeps
// c_str() pointers into this string, which stay valid because it lives as long as the program.
const std::string RULE_CHARS_MESSAGE =
    "A rule name cannot contain any of the following characters:\n\\/:*?\"<>|[]";
// Unlike the rule's message, this one has an empty line and a tab before the characters; the
// comparison is exact, so both belong to the expected text.
const std::string USER_CHARS_MESSAGE =
    "A user name cannot contain any of the following characters:\n\n\t\\/:*?\"<>|";
const std::string RESERVED_MESSAGE =
    "The 'Quarantine' name is reserved and cannot be used for new rules.";

// What the person typed: the edits' texts and the entry chosen in the drop-down list.
struct CTyped
{
    // Pairs of a control id and the text to put in it. A control not named here keeps what the
    // dialog itself gave it, which the edit test relies on for the user's name.
    std::vector<std::pair<int, std::string>> texts;
    // Three cases: no value leaves the dialog's own selection alone, -1 clears the selection, and
    // 0 or more picks that entry.
    std::optional<int> listEntry = std::nullopt;
};

// What came of pressing OK: the dialog ended, or the message it showed (and its type).
struct COutcome
{
    bool ended = false;
    std::vector<std::string> messages;
    // The type of the last message. MB_OK is zero like this default, so the value means something
    // only once a message is known to have come; ExpectRefused checks the count first.
    UINT type = 0;
};

class EntryDialogTest : public ::testing::Test
{
  protected:
    // Qt widgets may be used only on the GUI thread, so it has to be in place before a test
    // creates a dialog's window.
    void SetUp() override { EnsureTestGuiThread(); }

    template <class T> static T* Control(HWND dialog, int id)
    {
        // The cast yields null when the control is a different kind of widget, so asserting on the
        // result also checks the control's class.
        return dynamic_cast<T*>(GetWindowWidget(GetDlgItem(dialog, id)));
    }

    // Opens the dialog, types, presses OK; a dialog left open is closed afterwards.
    COutcome PressOk(CEntryDialog& dialog, const CTyped& typed, int listId)
    {
        // Create returns with the dialog open and does not wait for an answer, so the same
        // function can type, click and look at the result in sequence.
        const HWND hwnd = dialog.Create();
        EXPECT_NE(0u, hwnd);
        for (const auto& [id, text] : typed.texts)
            EXPECT_TRUE(SetWindowText(GetDlgItem(hwnd, id), text)) << id;
        // The list id is used only here. Callers that choose no entry pass 0 for it, including
        // those whose dialog has no list.
        if (typed.listEntry)
            Control<QComboBox>(hwnd, listId)->setCurrentIndex(*typed.listEntry);
        // Drops messages from earlier presses and from filling in the controls, so that the
        // outcome holds only what the click on OK caused.
        m_boxes.Clear();
        Control<QAbstractButton>(hwnd, IDOK)->click();
        COutcome outcome;
        // A dialog that accepted its input has destroyed its window by the time click() returns;
        // one that refused still has it.
        outcome.ended = !IsWindow(hwnd);
        for (const auto& call : m_boxes.Calls())
        {
            outcome.messages.push_back(call.text);
            outcome.type = call.type;
        }
        // A refused dialog would otherwise keep its window after the caller's dialog object goes
        // out of scope.
        if (!outcome.ended)
            DestroyWindow(hwnd);
        return outcome;
    }

    // A refused text: its message, its type, and the dialog still open.
    static void ExpectRefused(const COutcome& outcome, const std::string& message, UINT type)
    {
        EXPECT_FALSE(outcome.ended);
        // Guards the access to messages[0] below. A failure leaves only this helper, and the
        // calling test goes on.
        ASSERT_EQ(1u, outcome.messages.size());
        EXPECT_EQ(message, outcome.messages[0]);
        EXPECT_EQ(type, outcome.type);
    }
    static void ExpectTaken(const COutcome& outcome)
    {
        EXPECT_TRUE(outcome.ended);
        // The streamed text is evaluated only when the expectation fails, and then there is at
        // least one message to read.
        EXPECT_TRUE(outcome.messages.empty()) << outcome.messages[0];
    }

    CTempMachine m_machine;
    CRecordingMessageBoxService m_boxes;
};

TEST_F(EntryDialogTest, CaptionsLabelsAndListsAreTheDialogsOwn)
{
    CNewCertificateDlg certificate(0);
    CNewEntryDlg entry(0);
    CNewRecipientDlg recipient(0);
    CNewRuleDlg rule(0);
    CNewUserDlg user(0);
    struct CCase
    {
        // Points at one of the dialogs declared above. The common base class lets one loop create
        // and check them all, though their fields differ.
        CConsoleDialog* dialog;
        const char* caption;
        std::vector<std::pair<int, const char*>> labels;
        std::vector<int> edits;
        // 0 stands for a dialog without a drop-down list; entries and selected are then not looked
        // at.
        int list;
        std::vector<const char*> entries;
        int selected;
    };
    const CCase cases[] = {
        {&certificate,
         "Insert Certificate",
         {{IDC_ENTRY_TEXT_LABEL, "Issued by:"}},
         {IDC_ENTRY_NAME},
         0,
         {},
         -1},
        {&entry,
         "Add Command Line",
         {{IDC_ENTRY_TEXT_LABEL, "Command Line:"}},
         {IDC_ENTRY_COMMAND_LINE},
         0,
         {},
         -1},
        {&recipient,
         "New Recipient",
         {{IDC_ENTRY_TEXT_LABEL, "Please enter the e-mail address of the new recipient:"}},
         {IDC_ENTRY_RECIPIENT},
         0,
         {},
         -1},
        {&rule,
         "New Rule",
         {{IDC_ENTRY_NAME_LABEL, "Name:"},
          {IDC_ENTRY_DESCRIPTION_LABEL, "Description:"},
          {IDC_ENTRY_TYPE_LABEL, "Type:"}},
         {IDC_ENTRY_NAME, IDC_ENTRY_DESCRIPTION},
         IDC_ENTRY_RULE_TYPE,
         {"Allow", "Block"},
         0},
        {&user,
         "New User",
         {{IDC_ENTRY_NAME_LABEL, "User name:"},
          {IDC_ENTRY_PASSWORD_LABEL, "Password:"},
          {IDC_ENTRY_TYPE_LABEL, "Type:"},
          {IDC_ENTRY_DESCRIPTION_LABEL, "Description:"}},
         {IDC_ENTRY_NAME, IDC_ENTRY_PASSWORD, IDC_ENTRY_DESCRIPTION},
         IDC_ENTRY_USER_LEVEL,
         {"User", "Administrator"},
         0},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.caption);
        const HWND hwnd = c.dialog->Create();
        ASSERT_NE(0u, hwnd);
        EXPECT_EQ(c.caption, GetWindowText(hwnd));
        for (const auto& [id, text] : c.labels)
            EXPECT_EQ(text, GetWindowText(GetDlgItem(hwnd, id)));
        for (int id : c.edits)
        {
            auto* edit = Control<QLineEdit>(hwnd, id);
            ASSERT_NE(nullptr, edit) << id;
            EXPECT_EQ("", edit->text().toStdString()) << id;
            EXPECT_TRUE(edit->isEnabled()) << id;
            // Only the password field may mask its text. Checking the others for normal echo
            // catches a mask put on the wrong field.
            EXPECT_EQ(id == IDC_ENTRY_PASSWORD ? QLineEdit::Password : QLineEdit::Normal,
                      edit->echoMode())
                << id;
        }
        if (c.list)
        {
            auto* list = Control<QComboBox>(hwnd, c.list);
            ASSERT_NE(nullptr, list);
            // Must hold before the loop below, which indexes the list by the expected entries; it
            // also catches surplus entries that the loop would not visit.
            ASSERT_EQ(static_cast<int>(c.entries.size()), list->count());
            for (size_t i = 0; i < c.entries.size(); ++i)
                EXPECT_EQ(c.entries[i], list->itemText(static_cast<int>(i)).toStdString());
            EXPECT_EQ(c.selected, list->currentIndex());
        }
        EXPECT_EQ("OK", GetWindowText(GetDlgItem(hwnd, IDOK)));
        EXPECT_EQ("Cancel", GetWindowText(GetDlgItem(hwnd, IDCANCEL)));
        DestroyWindow(hwnd);
    }
}

// These two dialogs neither trim nor require a text: an empty signer is taken, and "  Spaced
// Signer  " comes back with its blanks. Only characters that would break a record are refused, and
// the vertical tab counts as one of them.
TEST_F(EntryDialogTest, TheSignerAndTheRecipientAreTakenAsTypedWithoutRecordBreaks)
{
    struct CCase
    {
        bool signer; // else the recipient dialog
        std::string typed;
        const char* refusal; // nullptr: taken as typed
    };
    const CCase cases[] = {
        {true, "Acme Software Ltd", nullptr},
        {true, "  Spaced Signer  ", nullptr},
        {true, "", nullptr},
        {true, "Acme\tEvil", "A signer name cannot contain tabs or line breaks."},
        {true, "Acme\nEvil", "A signer name cannot contain tabs or line breaks."},
        {false, "admin@example.org", nullptr},
        {false, " two words@example.org ", nullptr},
        {false, "a@example.org\r\nRCPT TO:<b@x>",
         "An e-mail address cannot contain tabs or line breaks."},
        {false, "a@example.org\v", "An e-mail address cannot contain tabs or line breaks."},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        CNewCertificateDlg signer(0);
        CNewRecipientDlg recipient(0);
        // The braces are, from the outside in, the CTyped, its vector of texts and one pair. Both
        // dialogs exist in each round, but only the one the row selects is opened.
        const COutcome outcome = c.signer
                                     ? PressOk(signer, {{{IDC_ENTRY_NAME, c.typed}}}, 0)
                                     : PressOk(recipient, {{{IDC_ENTRY_RECIPIENT, c.typed}}}, 0);
        if (c.refusal)
            ExpectRefused(outcome, c.refusal, INFO);
        else
        {
            ExpectTaken(outcome);
            EXPECT_EQ(c.typed, c.signer ? signer.m_strName : recipient.m_strRecipient);
        }
    }
}

// Trimming comes before both checks and removes tabs as well as blanks. So "\t \t" is reported as
// empty, not as containing tabs, while "-a\t-b" keeps its inner tab and is refused for it. Blanks
// inside the text stay: "   -n 5 file.txt  " becomes "-n 5 file.txt".
TEST_F(EntryDialogTest, ACommandLineIsTrimmedAndMustNotBeEmpty)
{
    struct CCase
    {
        std::string typed;
        const char* refusal;
        // Differs between the two refusals: the empty text is reported with a plain MB_OK box, the
        // forbidden characters with the information icon.
        UINT type;
        const char* taken;
    };
    const CCase cases[] = {
        {"", "Please enter a name.", MB_OK, nullptr},
        {"    ", "Please enter a name.", MB_OK, nullptr},
        {"\t \t", "Please enter a name.", MB_OK, nullptr},
        {"/verbose", nullptr, 0, "/verbose"},
        {"   -n 5 file.txt  ", nullptr, 0, "-n 5 file.txt"},
        {"-a\t-b", "A command line cannot contain tabs or line breaks.", INFO, nullptr},
        {"-a\r\n-b", "A command line cannot contain tabs or line breaks.", INFO, nullptr},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.typed);
        CNewEntryDlg dialog(0);
        // A value the typed text must replace only on success; after a refusal it has to be
        // unchanged, which shows that the field is not written before the checks pass.
        dialog.m_strEntry = "kept";
        const COutcome outcome = PressOk(dialog, {{{IDC_ENTRY_COMMAND_LINE, c.typed}}}, 0);
        if (c.refusal)
        {
            ExpectRefused(outcome, c.refusal, c.type);
            EXPECT_EQ("kept", dialog.m_strEntry);
        }
        else
        {
            ExpectTaken(outcome);
            EXPECT_EQ(c.taken, dialog.m_strEntry);
        }
    }
}

// The name is trimmed first, then checked as a whole. " QuArAnTiNe " is refused as reserved
// whatever its case, whereas "Quarantined" is taken because only the full name is reserved. The
// description, in contrast, comes back with its blanks, as "  as typed " shows.
TEST_F(EntryDialogTest, ARuleNameIsCheckedInTheOrderOfItsChecks)
{
    // The two sides of the length limit: 32 characters are taken, 33 are refused. The table stores
    // name32.c_str(), so this string must live as long as the table.
    const std::string name32(32, 'r');
    const std::string name33(33, 'r');
    struct CCase
    {
        std::string name;
        std::string description;
        // No value leaves the list at its first entry, Allow, so name32 is taken with type 0; -1
        // clears the list to provoke the message about the type.
        std::optional<int> type;
        const char* refusal;
        const char* takenName;
        int takenType;
    };
    const CCase cases[] = {
        {"", "", {}, "Please enter a name.", nullptr, 0},
        {"   ", "described", {}, "Please enter a name.", nullptr, 0},
        {name33, "", {}, "A rule name cannot be longer than 32 characters.", nullptr, 0},
        {"Office/Work", "", {}, RULE_CHARS_MESSAGE.c_str(), nullptr, 0},
        {"Games[1]", "", {}, RULE_CHARS_MESSAGE.c_str(), nullptr, 0},
        {"Office\tWork",
         "",
         {},
         "A rule name cannot contain tabs, line breaks or other control characters.",
         nullptr,
         0},
        {"quarantine", "", {}, RESERVED_MESSAGE.c_str(), nullptr, 0},
        {" QuArAnTiNe ", "", 1, RESERVED_MESSAGE.c_str(), nullptr, 0},
        // The name's checks come before the type's.
        {"QUARANTINE", "", -1, RESERVED_MESSAGE.c_str(), nullptr, 0},
        {"Office", "", -1, "Please select a type.", nullptr, 0},
        {"Office", "two\nlines", 0, "A description cannot contain tabs or line breaks.", nullptr,
         0},
        {name32, "", {}, nullptr, name32.c_str(), 0},
        {"Quarantined", "", 1, nullptr, "Quarantined", 1},
        {"  Office  ", "  as typed ", 1, nullptr, "Office", 1},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CNewRuleDlg dialog(0);
        const COutcome outcome = PressOk(
            dialog, {{{IDC_ENTRY_NAME, c.name}, {IDC_ENTRY_DESCRIPTION, c.description}}, c.type},
            IDC_ENTRY_RULE_TYPE);
        if (c.refusal)
        {
            ExpectRefused(outcome, c.refusal, INFO);
            // Refused rows have a null takenName, which must not reach the comparisons with the
            // dialog's text below.
            continue;
        }
        ExpectTaken(outcome);
        EXPECT_EQ(c.takenName, dialog.m_strName);
        EXPECT_EQ(c.description, dialog.m_strDescription);
        EXPECT_EQ(c.takenType, dialog.m_nType);
    }
}

// Name and description are trimmed but the password is not, since blanks may be part of it: "  ann
// " gives "ann", while "  pw  " stays as it is. The level is the list's index plus 2, so User
// gives 2 and Administrator gives 3.
TEST_F(EntryDialogTest, AUserIsCheckedNamePasswordDescriptionThenType)
{
    struct CCase
    {
        std::string name;
        std::string password;
        std::string description;
        std::optional<int> level;
        // No value means the input is taken, and any other text is the expected message. The empty
        // string is for a cleared level list: OK then does nothing visible, unlike the rule
        // dialog, which asks for a type.
        std::optional<std::string> refusal; // "" stays open without a message
        LONG takenLevel;
        const char* takenDescription;
        const char* takenName = nullptr;
    };
    // A vector rather than an array, because the loop after it appends one refused row for each
    // forbidden character.
    std::vector<CCase> cases = {
        {"", "pw", "", {}, "Please enter a user name.", 0, nullptr},
        {"  ", "pw", "", {}, "Please enter a user name.", 0, nullptr},
        {"ann\tlee", "pw", "", {}, "A user name cannot contain tabs or line breaks.", 0, nullptr},
        {"ann", "", "", {}, "Please enter a password.", 0, nullptr},
        {"ann", "pw\r", "", {}, "A password cannot contain tabs or line breaks.", 0, nullptr},
        {"ann", "p\tw", "", {}, "A password cannot contain tabs or line breaks.", 0, nullptr},
        {"ann",
         "pw",
         "first\vsecond",
         {},
         "A description cannot contain tabs or line breaks.",
         0,
         nullptr},
        {"ann", "pw", "", -1, "", 0, nullptr},
        {"  ann  ", "  pw  ", "   Accounts ", {}, std::nullopt, 2, "Accounts", "ann"},
        {"root", "secret", "", 1, std::nullopt, 3, "", "root"},
    };
    // Each of the nine characters a user name cannot hold.
    for (char c : std::string("\\/:*?\"<>|"))
        cases.push_back(
            {std::string("ann") + c + "lee", "pw", "", {}, USER_CHARS_MESSAGE, 0, nullptr});
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name + " / " + c.password);
        CNewUserDlg dialog(0);
        const COutcome outcome = PressOk(dialog,
                                         {{{IDC_ENTRY_NAME, c.name},
                                           {IDC_ENTRY_PASSWORD, c.password},
                                           {IDC_ENTRY_DESCRIPTION, c.description}},
                                          c.level},
                                         IDC_ENTRY_USER_LEVEL);
        // Has to come before the general refusal branch, since ExpectRefused demands exactly one
        // message and this case shows none.
        if (c.refusal && c.refusal->empty())
        {
            EXPECT_FALSE(outcome.ended);
            EXPECT_TRUE(outcome.messages.empty());
        }
        else if (c.refusal)
            ExpectRefused(outcome, *c.refusal, INFO);
        else
        {
            ExpectTaken(outcome);
            EXPECT_EQ(c.takenName, dialog.m_strName);
            // The password is taken as typed, blanks and all.
            EXPECT_EQ(c.password, dialog.m_strPassword);
            EXPECT_EQ(c.takenDescription, dialog.m_strDescription);
            EXPECT_EQ(c.takenLevel, dialog.m_nLevel);
        }
    }
}

// The level is mapped back to a list index, 2 to 0 and 3 to 1; levels without an entry, such as 1
// and 7, leave the list with nothing selected. The stored password is set on the object, yet the
// field must come up empty.
TEST_F(EntryDialogTest, EditingAUserKeepsItsNameShowsItsLevelAndNoPassword)
{
    struct CCase
    {
        LONG level;
        int shown;
    };
    for (const CCase& c : {CCase{2, 0}, CCase{3, 1}, CCase{1, -1}, CCase{7, -1}})
    {
        SCOPED_TRACE(c.level);
        CNewUserDlg dialog(0);
        dialog.m_strName = "operator";
        dialog.m_strPassword = "stored-secret";
        dialog.m_strDescription = "Night shift";
        dialog.m_nLevel = c.level;
        // Set before Create, like the other fields, because the caption, the disabled name and the
        // texts are checked as soon as the window exists.
        dialog.m_nEditMode = 1;
        const HWND hwnd = dialog.Create();
        ASSERT_NE(0u, hwnd);
        EXPECT_EQ("Edit User", GetWindowText(hwnd));
        auto* name = Control<QLineEdit>(hwnd, IDC_ENTRY_NAME);
        auto* password = Control<QLineEdit>(hwnd, IDC_ENTRY_PASSWORD);
        EXPECT_EQ("operator", name->text().toStdString());
        // The name is shown but cannot be changed by the person editing.
        EXPECT_FALSE(name->isEnabled());
        EXPECT_EQ("", password->text().toStdString());
        EXPECT_EQ(QLineEdit::Password, password->echoMode());
        EXPECT_EQ("Night shift", GetWindowText(GetDlgItem(hwnd, IDC_ENTRY_DESCRIPTION)));
        EXPECT_EQ(c.shown, Control<QComboBox>(hwnd, IDC_ENTRY_USER_LEVEL)->currentIndex());
        DestroyWindow(hwnd);
    }
    // The password is typed again; the name stays.
    CNewUserDlg dialog(0);
    dialog.m_strName = "operator";
    dialog.m_nLevel = 3;
    dialog.m_nEditMode = 1;
    // Nothing is typed, so the password field is still empty when OK is pressed; editing does not
    // exempt the user from entering one.
    const COutcome refused = PressOk(dialog, {}, 0);
    ExpectRefused(refused, "Please enter a password.", INFO);
    CNewUserDlg again(0);
    again.m_strName = "operator";
    again.m_nLevel = 3;
    again.m_nEditMode = 1;
    // Only the password is typed. The name and level come from the preset values: level 3 selects
    // entry 1, and OK turns that back into 3.
    ExpectTaken(PressOk(again, {{{IDC_ENTRY_PASSWORD, "new one"}}}, 0));
    EXPECT_EQ("operator", again.m_strName);
    EXPECT_EQ("new one", again.m_strPassword);
    EXPECT_EQ(3, again.m_nLevel);
}

// Here the dialog's own modal loop runs, and the last function passed to RunModal acts as the
// person at the open window. Return must work as OK and Escape as Cancel, each giving the matching
// result from DoModal.
TEST_F(EntryDialogTest, RunModallyOkGivesTheFieldsAndCancelLeavesThem)
{
    CNewRuleDlg dialog(0);
    dialog.m_strName = "Preset";
    dialog.m_nType = 1;
    const LRESULT ok =
        RunModal([&] { return dialog.DoModal(); }, [&] { return dialog.GetWindow(); },
                 [&](HWND hwnd)
                 {
                     // The preset values are there to be changed.
                     EXPECT_EQ("Preset", GetWindowText(GetDlgItem(hwnd, IDC_ENTRY_NAME)));
                     // Type 1 is Block. It is not touched before Return, so the same value must be
                     // read back after OK.
                     EXPECT_EQ(1, Control<QComboBox>(hwnd, IDC_ENTRY_RULE_TYPE)->currentIndex());
                     SetWindowText(GetDlgItem(hwnd, IDC_ENTRY_NAME), " Games ");
                     SetWindowText(GetDlgItem(hwnd, IDC_ENTRY_DESCRIPTION), "Fun");
                     QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Return);
                 });
    EXPECT_EQ(IDOK, ok);
    EXPECT_EQ("Games", dialog.m_strName);
    EXPECT_EQ("Fun", dialog.m_strDescription);
    EXPECT_EQ(1, dialog.m_nType);

    CNewEntryDlg entry(0);
    entry.m_strEntry = "-x";
    const LRESULT cancel =
        RunModal([&] { return entry.DoModal(); }, [&] { return entry.GetWindow(); },
                 [&](HWND hwnd)
                 {
                     // Changes the control only. Cancel must not copy it to the field, so
                     // m_strEntry is still "-x" afterwards.
                     SetWindowText(GetDlgItem(hwnd, IDC_ENTRY_COMMAND_LINE), "-y");
                     QTest::keyClick(GetWindowWidget(hwnd), Qt::Key_Escape);
                 });
    EXPECT_EQ(IDCANCEL, cancel);
    EXPECT_EQ("-x", entry.m_strEntry);
    EXPECT_TRUE(m_boxes.Calls().empty());
}
} // namespace
