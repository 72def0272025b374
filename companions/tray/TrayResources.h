// The tray program's resources: its two icons, its texts and its popup menu, registered by
// id at start-up.
#pragma once

#include "platform/base/Types.h"

constexpr UINT IDI_TRAY_EVENTS = 131;    // processes wait for a decision
constexpr UINT IDI_TRAY_NO_EVENTS = 132; // nothing waits

constexpr UINT IDS_TRAY_CAPTION = 103;
constexpr UINT IDS_TRAY_TOOLTIP = 110;
constexpr UINT IDS_TRAY_BALLOON = 111;
constexpr UINT IDS_TRAY_WINDOW_TITLE = 112;

constexpr UINT IDR_TRAY_MENU = 131;
constexpr UINT ID_TRAY_HELP = 132;
constexpr UINT ID_TRAY_EXIT = 137;
constexpr UINT ID_TRAY_OPEN_OTHER = 138;
constexpr UINT ID_TRAY_OPEN_CENTRE = 139;
constexpr UINT ID_TRAY_OPEN_LOCAL = 32772;
// "Open Administrator" items of the remote hosts: the first plus the host's slot.
constexpr UINT ID_TRAY_HOST_FIRST = 1026;
constexpr UINT ID_TRAY_HOST_LAST = 1523;

// The id of the icon on the tray window.
constexpr UINT TRAY_ICON_ID = 128;

// Registers the texts (any time) and the icons and the menu (once the GUI exists).
void RegisterTrayStrings();
void RegisterTrayResources();
