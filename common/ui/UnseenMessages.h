// Message boxes of a desktop program whose windows nobody can see (no display: Qt's
// offscreen platform): the text goes to standard error and the box answers as Enter
// would, so the program never waits for a person who is not there.
#pragma once

// Nobody would see the program's windows: no X or Wayland display is named, or Qt is told to
// draw offscreen. Such a program does its start-up checks before it makes its GUI, so their
// messages go to standard error at once.
bool IsDesktopHeadless();
// Puts the standard-error service in place when the GUI platform shows nothing; TRUE when
// it did.
bool UseUnseenMessagesWithoutDisplay();
