// Switching a thread to the user's input desktop before it shows a dialog. A Linux
// session has one desktop, so the real backend switches nothing and names it "Default";
// the seam stays so that the start-up protocol and its warnings keep their shape and
// tests can make the steps fail.
#pragma once

#include "platform/base/Types.h"

#include <cstdint>
#include <string>

using MV_DESKTOP = std::uintptr_t; // 0 = none

class IDesktopAccess
{
  public:
    // GetThreadDesktop of the calling thread.
    virtual MV_DESKTOP GetThreadDesktop() = 0;
    // GetUserObjectInformation(UOI_NAME); FALSE with the last error.
    virtual BOOL GetDesktopName(MV_DESKTOP desktop, std::string& name) = 0;
    // OpenInputDesktop with maximum allowed access; 0 with the last error.
    virtual MV_DESKTOP OpenInputDesktop() = 0;
    // SetThreadDesktop; FALSE with the last error.
    virtual BOOL SetThreadDesktop(MV_DESKTOP desktop) = 0;
    virtual void CloseDesktop(MV_DESKTOP desktop) = 0;

  protected:
    ~IDesktopAccess() = default;
};

// The process's desktop access; nullptr restores the real one.
IDesktopAccess& GetDesktopAccess();
void SetDesktopAccess(IDesktopAccess* access);

// Switches the calling thread to the input desktop: TRUE only when the switch happened;
// *saved gets the previous desktop and *input the opened input desktop (to be restored
// and closed at the thread's end). Each failing step logs its WARNING.
BOOL SetThreadInputDesktop(MV_DESKTOP* saved, MV_DESKTOP* input);
// The input desktop's name, for example "Default".
BOOL GetInputDesktopName(std::string& name);
