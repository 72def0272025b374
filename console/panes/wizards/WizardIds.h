// The command ids of the wizard buttons and the flags of the property sheets' wizards.
#pragma once

#include "platform/base/Types.h"

constexpr int ID_WIZBACK = 12323;
constexpr int ID_WIZNEXT = 12324;
constexpr int ID_WIZFINISH = 12325;

// Where OnWizardBack and OnWizardNext send the wizard: the neighbouring page, nowhere, or
// (any other value) the page of that id.
constexpr LRESULT WIZARD_NEIGHBOUR = 0;
constexpr LRESULT WIZARD_STAY = -1;

// SetWizardButtons.
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;

// Property sheet header and page flags.
constexpr DWORD PSH_WIZARD = 0x00000020;
constexpr DWORD PSH_WIZARD97 = 0x01000000;
constexpr DWORD PSP_HIDEHEADER = 0x00000800;
