// Start-up errors of a program with windows go to the message-box service.
#pragma once

// Routes the installation check's error display (ShowError) to MessageBox with an error
// icon; tests that replace the message-box service then see the check's boxes as well.
void RouteStartupErrorsToMessageBoxes();
