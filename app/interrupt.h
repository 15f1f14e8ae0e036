// Interruption of a run (POSIX: SIGINT, SIGTERM, SIGHUP when the terminal goes or an ssh session
// drops, SIGQUIT; Windows: Ctrl-C, Ctrl-Break, the console closing, the user logging off, the
// system shutting down). The platform's handler only records it; the dump looks between requests,
// never between a command and its reply read, and once more after the image's final flush, before
// the rename; it then cleans up itself: the partial file goes, an earlier image stays as it was,
// and the run ends with "Interrupted." in red and interrupt_exit_status().
//
// On Windows the console's closing, logoff and shutdown give a handler a few seconds before the
// process is ended: the handler waits for interrupt_finish (at most kCloseGraceMs), so that the
// cleanup is done first. A process that has user32 loaded (wvsprintfA, SetupAPI) gets logoff and
// shutdown not as console events but as the session's end messages to a top-level window, so
// interrupt_install also starts a hidden window of its own that handles them the same way.
// The platform's side is in interrupt_posix.cpp and interrupt_win32.cpp.
#pragma once

namespace cartdump {

// How long a Windows handler of the console's closing waits for the cleanup; the system ends the
// process some 5 s after the event.
inline constexpr unsigned kCloseGraceMs = 4000;

// Whether the run has been asked to stop.
bool interrupt_requested();

// Records the request and its cause (on POSIX hosts the signal, on Windows any non-zero value);
// the first cause stays. Safe to call from a signal handler.
void interrupt_note(int cause);
// The cause recorded, 0 while the run has not been asked to stop.
int interrupt_cause();
// Forgets a recorded request, as a new process has none (for a program that runs several dumps,
// the tests).
void interrupt_forget();

// Installs the platform's handlers, which call interrupt_note (POSIX: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, with SA_RESTART; Windows: the console's control events and the session's end).
void interrupt_install();

// Gives the signals and events their default handling again, where nothing is left to clean up
// (the key prompt): an interruption then ends the process at once.
void interrupt_release();

// The run has cleaned up after an interruption: prints "Interrupted." in red, lets a waiting
// handler go on, and returns the exit status of an interrupted run (interrupt_exit_status).
int interrupt_finish();

// On POSIX hosts 128 + the signal that interrupted the run, as a shell reports a run that a signal
// ended (130 SIGINT, 129 SIGHUP, 131 SIGQUIT, 143 SIGTERM); 1 on Windows.
int interrupt_exit_status();

// The platform's side of interrupt_finish: lets a handler that waits for the cleanup go on.
void interrupt_cleaned_up();

}  // namespace cartdump
