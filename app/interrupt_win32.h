// The console control handler and the session window that interrupt_install sets up on Windows,
// named so that the tests can hand them the events that they cannot make a console or a session
// send (the console's closing, the session's end).
#pragma once

#include <windows.h>

namespace cartdump {

// Records the interruption. For Ctrl-C and Ctrl-Break it returns at once; for the console's
// closing, logoff and shutdown it first waits for interrupt_cleaned_up, at most kCloseGraceMs.
// Returns TRUE: the event is handled.
BOOL WINAPI interrupt_console_control(DWORD event);

// The hidden top-level window that interrupt_install makes for the session's end (logoff and
// shutdown as WM_ENDSESSION), once it exists; null before interrupt_install or where no window can
// be made.
HWND interrupt_session_window();

}  // namespace cartdump
