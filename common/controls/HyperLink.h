// A static text that looks and behaves like a web link. In notify mode following it
// sends WM_COMMAND (its id, its handle) to its dialog, which opens the target itself.
#pragma once

#include "platform/ui/Window.h"

#include <QColor>
#include <QFont>
#include <QLabel>

#include <string>

constexpr DWORD HLS_UNDERLINE = 0x01;
constexpr DWORD HLS_HOVERCOLOR = 0x02;
constexpr DWORD HLS_SIZETOTEXT = 0x04;
constexpr DWORD HLS_DOWNCLICK = 0x08;
constexpr DWORD HLS_TAKEFOCUS = 0x10;
constexpr DWORD HLS_NOHANDCURSOR = 0x20;
constexpr DWORD HLS_NOFOCUSCOLOR = 0x40;
constexpr DWORD HLS_DEFAULT = HLS_UNDERLINE | HLS_SIZETOTEXT | HLS_TAKEFOCUS;

// Static alignment styles that sizing to the text keeps.
constexpr DWORD SS_CENTER = 0x0001;
constexpr DWORD SS_RIGHT = 0x0002;
constexpr DWORD SS_CENTERIMAGE = 0x0200;

class CHyperLink : public QLabel
{
  public:
    static const QColor LinkColour;  // (0, 0, 255)
    static const QColor HoverColour; // (255, 0, 0)
    static const QColor FocusColour; // (0, 128, 128)

    explicit CHyperLink(QWidget* parent = nullptr, DWORD staticStyle = 0);

    // Done once the control has its text, font and place (the subclassing moment).
    void PreSubclassWindow();

    void SetNotify(BOOL notify) { m_notify = notify != FALSE; }
    BOOL ModifyLinkStyle(DWORD remove, DWORD add, BOOL update = TRUE);
    DWORD GetLinkStyle() const { return m_style; }
    void SetLinkUrl(const std::string& url);
    void SetLinkText(const std::string& text);
    void SetLinkFont(const QFont& font);
    std::string GetURL() const { return m_url; }

    // The text colour the next paint uses.
    QColor GetTextColour() const;
    bool IsActive() const { return m_active; }
    bool IsHover() const { return m_hover; }
    bool HasHandCursor() const { return m_handCursor; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void FollowLink();
    void UpdateLinkFont(const QFont& base);
    void SizeToText();
    bool HasFont() const;

    DWORD m_staticStyle;
    bool m_notify = false;
    bool m_active = false;
    bool m_hover = false;
    DWORD m_style = HLS_DEFAULT;
    std::string m_url;
    bool m_hasLinkFont = false;
    bool m_handCursor = false;
};
