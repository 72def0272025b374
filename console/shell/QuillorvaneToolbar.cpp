/*
 * Builds the console's toolbar from a fixed table and runs the blinking of its Record button.
 * Create walks the table once and connects each action to one handler, which receives the command
 * id. The host selector keeps two stores matched by host text: the sorted lines the user sees and
 * the entries with the login data. Its m_filling flag keeps changes made by the code from reaching
 * the selection handler. Blinking runs on a window timer whose ticks arrive in the window
 * procedure registered by Create, so StartBlink does nothing before Create has found the Record
 * button.
 */
#include "console/shell/QuillorvaneToolbar.h"

#include "console/shell/CommandIds.h"
#include "console/shell/MainMenu.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace
{
// The id links SetTimer, KillTimer and the WM_TIMER test in Create; all three must use the same
// one.
constexpr UINT BLINK_TIMER = 0;
// The time between two image changes, so a full cycle of blink and normal image takes 1000 ms.
constexpr UINT BLINK_MS = 500;
constexpr int HOST_SELECTOR_WIDTH = 200;

// One row of the table below; ButtonImage paints the glyph in white on a square of the colour.
struct CButton
{
    UINT id;
    const char* tip;
    const char* glyph;
    QColor colour;
};

// Resource 128 in order; 0 is a separator.
const CButton BUTTONS[] = {
    {ID_HOST_PLACEHOLDER, "", "", Qt::black},
    {ID_EDIT_CUT, "Cut", "X", QColor(90, 90, 90)},
    {ID_EDIT_COPY, "Copy", "C", QColor(90, 90, 90)},
    {ID_EDIT_PASTE, "Paste", "P", QColor(90, 90, 90)},
    {ID_EDIT_DELETE, "Delete", "D", QColor(190, 40, 40)},
    {ID_SEPARATOR, "", "", Qt::black},
    {ID_VIEW_STYLE, "View Style", "V", QColor(60, 100, 170)},
    {ID_VIEW_REFRESH, "Refresh", "R", QColor(40, 140, 60)},
    {ID_SEPARATOR, "", "", Qt::black},
    {ID_PROCESS_TERMINATE, "Terminate", "T", QColor(200, 40, 40)},
    {ID_PROCESS_SUSPEND, "Suspend", "S", QColor(200, 140, 0)},
    {ID_PROCESS_RESUME, "Resume", ">", QColor(40, 150, 60)},
    {ID_APPLY_RULES, "Apply rules", "A", QColor(60, 100, 170)},
    {ID_SEPARATOR, "", "", Qt::black},
    {ID_SHIELD_ON, "Shield On", "1", QColor(40, 150, 60)},
    {ID_SHIELD_OFF, "Shield Off (Monitor Only)", "0", QColor(120, 120, 120)},
    {ID_SHIELD_RECORD, "Record (Monitor Only)", "o", QColor(200, 40, 40)},
    {ID_RECORD_BLINK, "", "o", QColor(255, 200, 200)},
};

// Paints the icon at run time: a rounded 14 by 14 square inside a transparent 16 by 16 pixmap,
// outlined in a darker shade, with the glyph centred on top.
QIcon ButtonImage(const CButton& b)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(b.colour.darker(140));
    p.setBrush(b.colour);
    p.drawRoundedRect(1, 1, 14, 14, 3, 3);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, b.glyph);
    return QIcon(pixmap);
}
} // namespace

CQVComboBox::CQVComboBox(QWidget* parent) : m_combo(new QComboBox(parent))
{
    m_combo->setEditable(false);
    m_combo->setFixedWidth(HOST_SELECTOR_WIDTH);
    m_combo->setObjectName("HostSelector");
    // The lambda holds this, so the object must stay at its address while the combo box can still
    // send signals.
    QObject::connect(m_combo, &QComboBox::currentTextChanged,
                     [this](const QString& text)
                     {
                         if (m_filling || !m_onSelect)
                             return;
                         if (const HOST_ENTRY* entry = FindEntry(text.toStdString()))
                         {
                             // The handler gets a copy because AddHost, called from inside it for
                             // the same host, would free the entry it is reading.
                             const HOST_ENTRY copy = *entry;
                             m_onSelect(copy);
                         }
                     });
}

CQVComboBox::~CQVComboBox() = default;

// Exact, case-sensitive search. The pointer stays good while other hosts are added, since each
// entry has its own allocation, but AddHost for the same host frees it.
const HOST_ENTRY* CQVComboBox::FindEntry(const std::string& host) const
{
    for (const auto& entry : m_entries)
        if (entry->host == host)
            return entry.get();
    return nullptr;
}

void CQVComboBox::AddHost(const std::string& host, const std::string& user,
                          const std::string& password, BOOL readOnly)
{
    // Removing, inserting and selecting lines below can each change the current text; the flag
    // stays set until all of that is done.
    m_filling = true;
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const auto& e) { return e->host == host; }),
                    m_entries.end());
    // Runs from the end so that a removal does not shift the lines still to be checked.
    for (int i = m_combo->count() - 1; i >= 0; --i)
        if (m_combo->itemText(i).toStdString() == host)
            m_combo->removeItem(i);
    m_entries.push_back(std::make_unique<HOST_ENTRY>(HOST_ENTRY{host, user, password, readOnly}));
    // The list is sorted.
    const QString text = QString::fromStdString(host);
    // Finds the first line that does not sort before the host, ignoring case: with "alpha" and
    // "Gamma" present, "Beta" passes "alpha", stops at "Gamma" and goes in at 1.
    int at = 0;
    while (at < m_combo->count() &&
           QString::compare(m_combo->itemText(at), text, Qt::CaseInsensitive) < 0)
        ++at;
    m_combo->insertItem(at, text);
    m_combo->setCurrentIndex(at);
    m_filling = false;
}

void CQVComboBox::SelectHost(const std::string& host)
{
    m_filling = true;
    const int i = m_combo->findText(QString::fromStdString(host), Qt::MatchExactly);
    // A host that is not in the list leaves the selection as it was.
    if (i >= 0)
        m_combo->setCurrentIndex(i);
    m_filling = false;
}

// Reads the lines of the combo box, not m_entries, so the result is in sorted order.
std::vector<std::string> CQVComboBox::GetHosts() const
{
    std::vector<std::string> hosts;
    for (int i = 0; i < m_combo->count(); ++i)
        hosts.push_back(m_combo->itemText(i).toStdString());
    return hosts;
}

CQuillorvaneToolbar::CQuillorvaneToolbar()
{
    // Gives GetLastToggleTime a real time before the first tick.
    GetSystemTimeAsFileTime(&m_lastToggle);
}

CQuillorvaneToolbar::~CQuillorvaneToolbar()
{
    // The handle is 0 when Create was not called or could not register the window.
    if (m_hwnd)
        KillTimer(m_hwnd, BLINK_TIMER);
}

BOOL CQuillorvaneToolbar::Create(QWidget* parent, std::function<void(UINT)> onCommand)
{
    m_bar = new QToolBar("Toolbar", parent);
    m_bar->setObjectName("Toolbar");
    m_bar->setIconSize(QSize(16, 16));
    m_bar->setMovable(true);
    m_hwnd = RegisterWindow(
        m_bar, "ToolbarWindow32",
        [this](CWindowMessage& msg) -> LRESULT
        {
            // Only the blink timer is handled here; other messages get the default treatment.
            if (msg.message == WM_TIMER && msg.wParam == BLINK_TIMER)
            {
                OnBlinkTimer();
                return 0;
            }
            return DefWindowProc(msg);
        },
        GetWindowHandle(parent));
    if (!m_hwnd)
        return FALSE;
    bool placeholder = false;
    for (const CButton& b : BUTTONS)
    {
        if (b.id == ID_SEPARATOR)
        {
            m_bar->addSeparator();
            m_order.push_back(0);
            continue;
        }
        if (b.id == ID_HOST_PLACEHOLDER)
        {
            // The placeholder makes room for the host selector.
            m_hosts = std::make_unique<CQVComboBox>(m_bar);
            m_bar->addWidget(m_hosts->GetWidget());
            // This separator gets no entry in m_order, so positions there do not match positions
            // on the bar.
            m_bar->addSeparator();
            m_order.push_back(IDC_HOST_COMBO);
            placeholder = true;
            continue;
        }
        QAction* action = new QAction(ButtonImage(b), b.tip, m_bar);
        action->setData(b.id);
        action->setToolTip(b.tip);
        QObject::connect(action, &QAction::triggered, [onCommand, id = b.id] { onCommand(id); });
        // Recorded before the blink row is skipped, because its icon is read from this map at the
        // end.
        m_buttons[b.id] = action;
        if (b.id == ID_RECORD_BLINK)
            continue; // never shown: it lends its image to Record
        m_bar->addAction(action);
        m_order.push_back(b.id);
        if (b.id == ID_VIEW_STYLE)
        {
            auto* menu = new QMenu(m_bar);
            for (const CMenuItem& item : LoadViewStyleMenu())
            {
                QAction* style = menu->addAction(QString::fromStdString(item.text));
                QObject::connect(style, &QAction::triggered,
                                 [onCommand, id = item.id] { onCommand(id); });
            }
            action->setMenu(menu);
            // The tool button exists only once the action is on the bar. In this mode a click on
            // its main part still sends ID_VIEW_STYLE, and the arrow beside it opens the menu.
            if (auto* button = qobject_cast<QToolButton*>(m_bar->widgetForAction(action)))
                button->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
    if (!placeholder)
        return FALSE;
    const auto record = std::find(m_order.begin(), m_order.end(), ID_SHIELD_RECORD);
    if (record != m_order.end())
    {
        // With the table above this is 16: the selector is 0 and the three separators count. The
        // blink methods use it to see whether there is a Record button.
        m_recordIndex = static_cast<int>(record - m_order.begin());
        m_normalImage = m_buttons[ID_SHIELD_RECORD]->icon();
        m_blinkImage = m_buttons[ID_RECORD_BLINK]->icon();
    }
    return TRUE;
}

QAction* CQuillorvaneToolbar::GetButton(UINT id) const
{
    const auto it = m_buttons.find(id);
    // The blink row is in the map but not on the bar, so it is reported as missing.
    return it == m_buttons.end() || id == ID_RECORD_BLINK ? nullptr : it->second;
}

std::vector<UINT> CQuillorvaneToolbar::GetButtonIds() const
{
    return m_order;
}

void CQuillorvaneToolbar::StartBlink()
{
    if (m_recordIndex < 0)
        return;
    // The blink image shows at once; the first tick, 500 ms later, brings back the normal one. The
    // toggle time changes only with ticks.
    m_buttons[ID_SHIELD_RECORD]->setIcon(m_blinkImage);
    m_showsBlink = TRUE;
    m_blinking = TRUE;
    SetTimer(m_hwnd, BLINK_TIMER, BLINK_MS);
}

void CQuillorvaneToolbar::StopBlink()
{
    KillTimer(m_hwnd, BLINK_TIMER);
    m_blinking = FALSE;
    if (m_recordIndex < 0)
        return;
    // Restores the normal image whichever of the two was showing when the timer stopped.
    m_buttons[ID_SHIELD_RECORD]->setIcon(m_normalImage);
    m_showsBlink = FALSE;
}

void CQuillorvaneToolbar::OnBlinkTimer()
{
    if (m_recordIndex < 0)
        return;
    QAction* record = m_buttons[ID_SHIELD_RECORD];
    // Both states are read before the icon changes and written back after, so a tick alters
    // nothing but the image.
    const bool checked = record->isChecked();
    const bool enabled = record->isEnabled();
    m_showsBlink = !m_showsBlink;
    record->setIcon(m_showsBlink ? m_blinkImage : m_normalImage);
    // QAction does not emit triggered for setChecked, so no command is sent.
    record->setChecked(checked);
    record->setEnabled(enabled);
    GetSystemTimeAsFileTime(&m_lastToggle);
}
