// The error message box of the programs' start-up, behind one replaceable function: the
// default writes the caption and text to stderr; the user-interface layer installs a real
// message box, tests a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// An owner window value; OWNER_NONE shows a box without owner.
using OwnerWindow = std::intptr_t;
constexpr OwnerWindow OWNER_NONE = 0;

using ShowErrorFunction =
    std::function<void(OwnerWindow owner, const std::string& text, const std::string& caption)>;

// Installs the function; an empty one restores the default. Returns the previous one.
ShowErrorFunction SetShowErrorFunction(ShowErrorFunction function);
// Shows an error text (error icon, OK button) owned by owner.
void ShowError(OwnerWindow owner, const std::string& text, const std::string& caption);
