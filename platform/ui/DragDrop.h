// Drag and drop between windows of the process: a data object with blocks by clipboard
// format, drop targets registered for windows, and the drag itself as a session object.
// People drag with Qt's drag; tests put a driver in place that moves the session over the
// windows they choose and drops it there. GUI thread only.
#pragma once

#include "platform/ui/Window.h"

#include <functional>
#include <map>
#include <vector>

constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;

// The blocks a drag carries, by clipboard format (RegisterClipboardFormat).
class CDataObject
{
  public:
    void Empty() { m_blocks.clear(); }
    void SetData(UINT format, std::vector<BYTE> block) { m_blocks[format] = std::move(block); }
    BOOL GetData(UINT format, std::vector<BYTE>* block) const;
    BOOL IsDataAvailable(UINT format) const { return m_blocks.count(format) != 0; }
    std::vector<UINT> GetFormats() const;

  private:
    std::map<UINT, std::vector<BYTE>> m_blocks;
};

// What a window that accepts drops implements. Points are in screen coordinates;
// rightButton tells whether the drag runs with the right mouse button.
class IDropTarget
{
  public:
    virtual ~IDropTarget() = default;
    // The effect the drop would have here (one of the allowed ones, or none).
    virtual DWORD OnDragEnter(const CDataObject& data, BOOL rightButton, POINT point,
                              DWORD allowed) = 0;
    virtual DWORD OnDragOver(const CDataObject& data, BOOL rightButton, POINT point,
                             DWORD allowed) = 0;
    virtual void OnDragLeave() = 0;
    // The drop with the effect last agreed; TRUE when the target took the data.
    virtual BOOL OnDrop(const CDataObject& data, DWORD effect, POINT point) = 0;
};

// RegisterDragDrop / RevokeDragDrop: the window's drop target (not owned); it is revoked
// by itself when the window goes.
BOOL RegisterDragDrop(HWND hwnd, IDropTarget* target);
BOOL RevokeDragDrop(HWND hwnd);
IDropTarget* GetDropTarget(HWND hwnd);

// One drag under way: the source's data and offered effects; the pointer's moves over
// windows and the drop or cancel.
class CDragSession
{
  public:
    CDragSession(const CDataObject& data, DWORD allowed, BOOL rightButton, HWND source);
    CDragSession(const CDragSession&) = delete;
    CDragSession& operator=(const CDragSession&) = delete;

    const CDataObject& GetData() const { return m_data; }
    DWORD GetAllowedEffects() const { return m_allowed; }
    BOOL IsRightButton() const { return m_rightButton; }
    HWND GetSource() const { return m_source; }

    // The pointer is over this window (0: over none) at the screen point: the window's
    // drop target is entered (the one before is left) and gives the effect; none without
    // a target. The effect is kept to the allowed ones.
    DWORD MoveOver(HWND hwnd, POINT point);
    // Drops where the pointer is: the target's OnDrop with the agreed effect. The result:
    // the effect when the target took it, else none.
    DWORD Drop();
    // The user pressed Escape: the target is left; the result is none.
    void Cancel();

    BOOL IsFinished() const { return m_finished; }
    DWORD GetResult() const { return m_result; }
    DWORD GetCurrentEffect() const { return m_effect; }
    HWND GetCurrentTarget() const { return m_over; }

  private:
    const CDataObject& m_data;
    DWORD m_allowed;
    BOOL m_rightButton;
    HWND m_source;
    HWND m_over = 0;
    IDropTarget* m_target = nullptr;
    POINT m_point;
    DWORD m_effect = DROPEFFECT_NONE;
    DWORD m_result = DROPEFFECT_NONE;
    BOOL m_finished = FALSE;
};

// DoDragDrop: runs a drag of the data from the source window until the user drops or
// cancels; the effect of the drop, or DROPEFFECT_NONE.
DWORD DoDragDrop(const CDataObject& data, DWORD allowed, BOOL rightButton, HWND source);

// For tests: a driver that plays the user during DoDragDrop in place of Qt's drag (the
// session ends as the driver leaves it; unfinished it is cancelled). Gives the previous one.
using DRAG_DRIVER = std::function<void(CDragSession& session)>;
DRAG_DRIVER SetDragDriver(DRAG_DRIVER driver);
