// Interruption on Windows: a console control handler (Ctrl-C, Ctrl-Break, the console closing,
// logoff, shutdown) records the request. The system runs the handler on a thread of its own; for
// Ctrl-C and Ctrl-Break it returns at once and the run goes on to its cleanup. For the closing
// events the process is ended as soon as the handler returns, so the handler waits for the
// cleanup first (interrupt_cleaned_up), at most kCloseGraceMs.
//
// A process that has loaded user32 (n64dump does: wvsprintfA, SetupAPI) is not sent logoff and
// shutdown as console events; the session's end comes to its top-level windows instead, as
// WM_QUERYENDSESSION and then WM_ENDSESSION, and the process may be ended once WM_ENDSESSION has
// been answered. So interrupt_install also starts a thread with a hidden top-level window of its
// own, whose WM_ENDSESSION records the request and waits for the cleanup as the handler does.
#include <windows.h>

#include "app/interrupt.h"
#include "app/interrupt_win32.h"

namespace cartdump {
namespace {

constexpr const char* kSessionWindowClass = "n64dump session end";

// Set once the run has cleaned up after an interruption; manual reset, so it stays set.
HANDLE cleaned_up = nullptr;
// Set once the session window exists, or could not be made.
HANDLE window_ready = nullptr;
HWND session_window = nullptr;

// Records the interruption and waits for the cleanup (at most kCloseGraceMs).
void note_and_wait(DWORD event) {
  interrupt_note(static_cast<int>(event) + 1);
  if (cleaned_up != nullptr) ::WaitForSingleObject(cleaned_up, kCloseGraceMs);
}

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the session may end; the run cleans up when it does
    case WM_ENDSESSION:
      if (wparam != FALSE) {
        note_and_wait((static_cast<DWORD>(lparam) & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      }
      return 0;
    default:
      return ::DefWindowProcA(window, message, wparam, lparam);
  }
}

DWORD WINAPI session_thread(void*) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = session_window_procedure;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = kSessionWindowClass;
  ::RegisterClassA(&window_class);
  // A top-level window, never shown: a message-only window is not told of the session's end.
  session_window = ::CreateWindowExA(0, kSessionWindowClass, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     window_class.hInstance, nullptr);
  ::SetEvent(window_ready);
  if (session_window == nullptr) return 1;
  MSG message{};
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) ::DispatchMessageA(&message);
  return 0;
}

}  // namespace

BOOL WINAPI interrupt_console_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupt_note(static_cast<int>(event) + 1);
  } else {
    note_and_wait(event);
  }
  return TRUE;
}

HWND interrupt_session_window() {
  if (window_ready == nullptr) return nullptr;
  ::WaitForSingleObject(window_ready, kCloseGraceMs);
  return session_window;
}

void interrupt_install() {
  // A run that installs the handlers has not cleaned up yet.
  if (cleaned_up == nullptr) {
    cleaned_up = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  } else {
    ::ResetEvent(cleaned_up);
  }
  ::SetConsoleCtrlHandler(interrupt_console_control, TRUE);
  if (window_ready == nullptr) {
    window_ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE thread = ::CreateThread(nullptr, 0, session_thread, nullptr, 0, nullptr);
    if (thread != nullptr) {
      ::CloseHandle(thread);  // it lives as long as the process
    } else {
      ::SetEvent(window_ready);
    }
  }
}

void interrupt_release() { ::SetConsoleCtrlHandler(interrupt_console_control, FALSE); }

int interrupt_exit_status() { return 1; }

void interrupt_cleaned_up() {
  if (cleaned_up != nullptr) ::SetEvent(cleaned_up);
}

}  // namespace cartdump
