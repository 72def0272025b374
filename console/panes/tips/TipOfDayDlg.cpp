/*
 * Shows one tip as rich text with clickable help links and keeps the tip index and the start-up
 * choice in the profile. ShowTip runs the raw tip through WithLineFeeds and SplitTip, then moves
 * the link ranges past the heading and formats them as anchors. Each anchor carries its index into
 * m_shownLinks; a click brings that index back to OnLinkClicked, which reads the link's words from
 * the shown text and looks up their help context. NextTip has to choose the index before ShowTip
 * runs.
 */
#include "console/panes/tips/TipOfDayDlg.h"

#include "common/registry/ProductValues.h"
#include "console/panes/tips/TipPictures.h"
#include "console/shell/HelpTopics.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Profile.h"

#include <QCheckBox>
#include <QLabel>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

namespace
{
constexpr const char* HEADING = "Please note:";
constexpr const char* LINK_SCHEME = "tip";
// The index of the next tip stays below this bound.
constexpr int TIP_LIMIT = 2;

struct CHelpLink
{
    const char* text;
    DWORD context;
};

// Ended by an empty entry.
constexpr CHelpLink HELP_LINKS[] = {{"Windows Update", 20}, {"", 0}};

void RegisterTemplate()
{
    // The template is registered once under its id, and later dialogs find it there.
    if (HasDialogTemplate(IDD_TIPOFDAY))
        return;
    CDialogTemplate t;
    t.caption = "Important information";
    t.width = 486;
    t.height = 262;
    CControlTemplate picture(IDC_TIP_PICTURE, EControlKind::Static, "", 12, 12, 48, 48);
    CControlTemplate text(IDC_TIP_TEXT, EControlKind::Custom, "", 72, 12, 402, 194);
    text.className = "RichEdit20A";
    text.create = [](QWidget* parent) -> QWidget*
    {
        auto* edit = new QTextBrowser(parent);
        // Links are the dialog's to follow.
        edit->setOpenLinks(false);
        edit->setOpenExternalLinks(false);
        return edit;
    };
    CControlTemplate startup(IDC_TIP_STARTUP, EControlKind::Custom,
                             "Show this at startup (at most, once a day)", 12, 222, 292, 24);
    startup.className = "Button";
    startup.create = [](QWidget* parent) -> QWidget*
    { return new QCheckBox("Show this at startup (at most, once a day)", parent); };
    t.controls = {picture,
                  text,
                  startup,
                  {IDC_TIP_NEXT, EControlKind::PushButton, "Next", 312, 220, 78, 28},
                  {IDOK, EControlKind::DefPushButton, "Close", 396, 220, 78, 28}};
    RegisterDialogTemplate(IDD_TIPOFDAY, t);
}

// Rich edit text is shown with LF line ends; a CR LF pair is one of them.
std::string WithLineFeeds(const std::string& text)
{
    // Drops a CR only when an LF follows: "a\r\n\r\nb" becomes "a\n\nb", and a lone CR stays. It
    // has to run before the link ranges are measured, so that a line end counts as one character.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}
} // namespace

std::string SplitTip(const std::string& tip, std::vector<CTipLink>& links)
{
    links.clear();
    std::string text;
    size_t at = 0;
    // Each round copies the plain text up to a mark, then the link text up to the next mark. "See
    // \vHelp\v now" gives "See Help now" with one range from 4 to 8.
    while (at < tip.size())
    {
        const size_t open = tip.find(TIP_LINK_MARK, at);
        // Without a further mark this takes the whole rest of the tip, and the loop ends just
        // below.
        text += tip.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos)
            break;
        const size_t close = tip.find(TIP_LINK_MARK, open + 1);
        if (close == std::string::npos)
            break;
        // Taken after the plain text was added and before the link text is, so it is the link's
        // offset in the output, not in the tip.
        const int start = static_cast<int>(text.size());
        text += tip.substr(open + 1, close - open - 1);
        links.push_back({start, static_cast<int>(text.size())});
        at = close + 1;
    }
    return text;
}

const std::vector<std::string>& ConsoleTips()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The empty last entry makes NextTip go back to 0.
    static const std::vector<std::string> tips = {
        "Each time that you have run Windows Update, you need to tell Quillorvane to check all "
        "registered files. \r\n\r\nYou do this by selecting 'Check Program Files' from the "
        "Tools menu. \r\n\r\nRead the \vWindows Update\v section in the Quillorvane help file "
        "for more information.",
        ""};
    return tips;
}

DWORD TipLinkContext(const std::string& linkText)
{
    for (const CHelpLink& link : HELP_LINKS)
    {
        // Stops before the end entry is compared, so an empty link text also gets 0. The match is
        // exact and case-sensitive: "Windows Update" gives 20, "windows update" gives 0.
        if (!*link.text)
            break;
        if (linkText == link.text)
            return link.context;
    }
    return 0;
}

CTipOfDayDlg::CTipOfDayDlg(HWND parent, std::vector<std::string> tips)
    : CConsoleDialog(IDD_TIPOFDAY, RegisterTemplate, parent), m_tips(std::move(tips))
{
}

BOOL CTipOfDayDlg::IsShowAtStartup()
{
    return GetProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_OPTION, 1) != 0;
}

int CTipOfDayDlg::NextTip()
{
    // With no stored value the default becomes -1 as an int, and adding 1 makes the first tip 0.
    // With the console's own list a stored 0 leads to 1, whose entry is empty, so 0 is chosen
    // again. The size test has to stand before the indexing.
    int next = static_cast<int>(GetProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_CURRENT,
                                              static_cast<UINT>(-1))) +
               1;
    if (next < 0 || next >= TIP_LIMIT || next >= static_cast<int>(m_tips.size()) ||
        m_tips[static_cast<size_t>(next)].empty())
        next = 0;
    // Stored as soon as the tip is chosen, so the index moves on even if the dialog is then
    // cancelled.
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_CURRENT, static_cast<UINT>(next));
    return next;
}

BOOL CTipOfDayDlg::OnCommand(WORD id)
{
    switch (id)
    {
    case IDOK:
        SaveData();
        End(IDOK);
        return TRUE;
    case IDCANCEL:
        // Leaves without SaveData, so a changed check box is not kept.
        End(IDCANCEL);
        return TRUE;
    case IDC_TIP_NEXT:
        m_currentTip = NextTip();
        ShowTip();
        return TRUE;
    default:
        return FALSE;
    }
}

void CTipOfDayDlg::OnInitDialog()
{
    m_showAtStartup =
        static_cast<int>(GetProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_OPTION, 1));
    m_currentTip = NextTip();
    if (auto* startup = Control<QCheckBox>(IDC_TIP_STARTUP))
        startup->setChecked(m_showAtStartup != 0);
    EnableWindow(GetDlgItem(m_hwnd, IDC_TIP_NEXT), FALSE);
    if (auto* picture = Control<QLabel>(IDC_TIP_PICTURE))
        picture->setPixmap(
            PictureOnBackground(TipBitmap(), picture->palette().color(QPalette::Button)));
    if (auto* edit = Control<QTextBrowser>(IDC_TIP_TEXT))
    {
        edit->setReadOnly(true);
        QObject::connect(edit, &QTextBrowser::anchorClicked,
                         [this](const QUrl& url)
                         {
                             // For "tip:0" the scheme is "tip" and the path is "0", the link's
                             // index. Other schemes are ignored.
                             if (url.scheme() == LINK_SCHEME)
                                 OnLinkClicked(url.path().toInt());
                         });
    }
    ShowTip();
}

void CTipOfDayDlg::ShowTip()
{
    auto* edit = Control<QTextBrowser>(IDC_TIP_TEXT);
    if (!edit)
        return;
    // The list must hold at least one entry: NextTip falls back to 0, and at() throws when there
    // is none.
    const std::string& tip = m_tips.at(static_cast<size_t>(m_currentTip));
    std::vector<CTipLink> links;
    const std::string text = SplitTip(WithLineFeeds(tip), links);
    const std::string heading = WithLineFeeds(std::string(HEADING) + "\r\n\r\n");

    edit->clear();
    QTextCursor cursor(edit->document());
    cursor.insertText(QString::fromStdString(heading + text), QTextCharFormat());
    // Puts the whole text back to the plain format before the heading and the links merge their
    // own formats into it.
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(QTextCharFormat());

    QTextCharFormat headingFormat;
    headingFormat.setFontFamilies({"Times New Roman"});
    headingFormat.setFontWeight(QFont::Bold);
    headingFormat.setFontPointSize(15);
    // The first setPosition moves the anchor too and the second keeps it, which selects the
    // heading's 12 characters without its line ends.
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(std::string(HEADING).size()), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(headingFormat);

    m_shownLinks.clear();
    // The heading is 14 characters long with its two line feeds, so a link at 4 to 8 in the tip is
    // shown at 18 to 22. The ranges count bytes, which equal the cursor's positions for ASCII
    // text.
    const int shift = static_cast<int>(heading.size());
    for (size_t i = 0; i < links.size(); ++i)
    {
        const CTipLink shown{links[i].start + shift, links[i].end + shift};
        QTextCharFormat link;
        link.setAnchor(true);
        // The index in the link is also its place in m_shownLinks, because every range is pushed
        // in this same order.
        link.setAnchorHref(QString("%1:%2").arg(LINK_SCHEME).arg(i));
        link.setForeground(edit->palette().color(QPalette::Link));
        link.setFontUnderline(true);
        cursor.setPosition(shown.start);
        cursor.setPosition(shown.end, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(link);
        m_shownLinks.push_back(shown);
    }
    // Drops the last selection, so that the text does not appear selected.
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

void CTipOfDayDlg::OnLinkClicked(int linkIndex)
{
    auto* edit = Control<QTextBrowser>(IDC_TIP_TEXT);
    // The index comes from a link's text, so it is checked against the links now shown.
    if (!edit || linkIndex < 0 || linkIndex >= static_cast<int>(m_shownLinks.size()))
        return;
    const CTipLink& link = m_shownLinks[static_cast<size_t>(linkIndex)];
    const std::string linkText =
        edit->toPlainText().mid(link.start, link.end - link.start).toStdString();
    BeginWaitCursor();
    // A link text that the table lacks is passed on as context 0.
    ShowHelpContext(TipLinkContext(linkText));
    EndWaitCursor();
}

void CTipOfDayDlg::SaveData()
{
    // Without the check box the value read in OnInitDialog is written back unchanged.
    if (auto* startup = Control<QCheckBox>(IDC_TIP_STARTUP))
        m_showAtStartup = startup->isChecked() ? 1 : 0;
    WriteProfileInt(CONSOLE_SETTINGS_SECTION, CONSOLE_TIP_OF_DAY_OPTION,
                    static_cast<UINT>(m_showAtStartup));
}
