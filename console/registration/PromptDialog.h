// The base of the registration road's prompts: a dialog built from its template that sees
// every window message (sizing, the minimum size and timers too), run modally by the road
// or modeless by tests.
#pragma once

#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

class CPromptDialog
{
  public:
    CPromptDialog(UINT templateId, void (*registerTemplate)(), HWND parent);
    virtual ~CPromptDialog();
    CPromptDialog(const CPromptDialog&) = delete;
    CPromptDialog& operator=(const CPromptDialog&) = delete;

    LRESULT DoModal();
    HWND Create();
    HWND GetSafeHwnd() const { return m_hwnd; }

  protected:
    virtual void OnInitDialog() = 0;
    virtual BOOL OnCommand(WORD id) = 0;
    // Any other message; TRUE when handled.
    virtual BOOL OnMessage(CWindowMessage& msg)
    {
        (void)msg;
        return FALSE;
    }

    void End(LRESULT result);
    template <class T> T* Control(int id) const { return dynamic_cast<T*>(ControlWidget(id)); }
    QWidget* ControlWidget(int id) const;

    HWND m_hwnd = 0;
    HWND m_parent;

  private:
    LRESULT Handle(CWindowMessage& msg);

    UINT m_templateId;
    void (*m_registerTemplate)();
};

// The sizing of the list prompts: the size laid out is the smallest the user can drag the
// dialog to; the list keeps its top left corner and its distances to the right and bottom
// edges; the buttons keep their distances to the bottom right corner; the text below the
// list (when there is one) follows the list's bottom edge.
class CPromptLayout
{
  public:
    // Takes the distances from the dialog as laid out.
    void Capture(HWND dialog, int listId, const std::vector<int>& buttonIds, int belowId);
    // WM_SIZE (once the list exists).
    void Apply(HWND dialog) const;
    // WM_GETMINMAXINFO.
    void LimitSize(CWindowMessage& msg) const;
    // Both messages; TRUE when it was one of them.
    BOOL OnMessage(HWND dialog, CWindowMessage& msg) const;

  private:
    struct CCorner
    {
        int id = 0;
        int right = 0;  // from the client's right edge to the control's left edge
        int bottom = 0; // from the client's bottom edge to the control's top edge
    };
    BOOL m_bCaptured = FALSE;
    int m_minWidth = 0;
    int m_minHeight = 0;
    int m_listId = 0;
    int m_belowId = 0;
    int m_listRight = 0;
    int m_listBottom = 0;
    std::vector<CCorner> m_buttons;
};

// A prompt that lists entries above its OK and Cancel buttons, sized by CPromptLayout; OK
// and Cancel end it with their id.
class CListPromptDialog : public CPromptDialog
{
  public:
    CListPromptDialog(UINT templateId, void (*registerTemplate)(), HWND parent,
                      const std::vector<std::string>& entries, int listId);

  protected:
    // Fills the list and takes the layout (belowId: the text below the list, 0 for none).
    void InitList(int belowId);
    BOOL OnCommand(WORD id) override;
    BOOL OnMessage(CWindowMessage& msg) override;

    CPromptLayout m_layout;

  private:
    const std::vector<std::string>& m_entries;
    int m_listId;
};

// OK (the default) and Cancel at the bottom right of a prompt 440 wide, at y.
std::vector<CControlTemplate> PromptButtons(int y);

// The lines a prompt lists for its entries: a record text shows its program path, any
// other text itself.
std::string EntryDisplayText(const std::string& entry);

// The dialogs' list box (a list with a horizontal scroll bar for long paths).
CControlTemplate PromptListControl(int id, int x, int y, int width, int height);
// A static control that shows an icon resource.
CControlTemplate PromptIconControl(int id, UINT icon, int x, int y);
