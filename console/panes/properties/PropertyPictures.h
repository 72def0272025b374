// The icons and strings of the property pages, drawn and registered at their first use unless
// the program registered its own.
#pragma once

void RegisterPropertyResources();
