// The insert dialog's files on the registration road: the prompt above them, then into All
// Program Files or the rule named.
#pragma once

#include "console/panes/dialogs/NewExecutablesDlg.h"
#include "console/registration/RegistrationHost.h"

class CQuillorvaneDoc;

// A handler for CNewExecutablesDlg::m_insert over the document (the host: the default one
// at the time of each insertion). TRUE when the prompt was answered with OK.
InsertFilesHandler InsertFilesRoad(CQuillorvaneDoc& doc);
