// The console control handler of Windows runs, on a thread of the system's, when a control event
// comes. Wine delivers Ctrl-C (n64dump_wine_e2e.sh interrupts a dump so); the console's closing,
// logoff and shutdown it cannot send, so the handler is handed those events here directly, and the
// session window the session's end messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/interrupt.h"
#include "app/interrupt_win32.h"

namespace cartdump {
namespace {

using Clock = std::chrono::steady_clock;

// Ctrl-C and Ctrl-Break are recorded and handled at once; the run cleans up on its own thread.
// The console's closing ends the process as soon as the handler returns, so the handler returns
// only once the run has cleaned up.
TEST(ConsoleControlHandler, TheClosingWaitsForTheCleanup) {
  interrupt_install();
  const auto start = Clock::now();
  EXPECT_EQ(interrupt_console_control(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(interrupt_console_control(CTRL_BREAK_EVENT), TRUE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(interrupt_requested());

  std::atomic<bool> returned{false};
  std::thread closing([&] {
    EXPECT_EQ(interrupt_console_control(CTRL_CLOSE_EVENT), TRUE);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the handler let the process end before the cleanup";
  EXPECT_EQ(interrupt_finish(), 1);  // "Interrupted." and the exit status of Windows
  closing.join();
  EXPECT_TRUE(returned);
  interrupt_release();
}

// The console's closing, logoff and shutdown, and the session's end as a process with user32 gets
// it (WM_ENDSESSION to its top-level window): each is recorded and lets the process end only once
// the run has cleaned up. A session's end that is only asked about (WM_QUERYENDSESSION) or called
// off (WM_ENDSESSION with FALSE) records nothing.
TEST(ConsoleControlHandler, LogoffAndShutdownWaitForTheCleanupAsTheClosingDoes) {
  interrupt_forget();
  interrupt_install();
  const HWND window = interrupt_session_window();
  ASSERT_NE(window, nullptr) << "no window for the session's end";
  EXPECT_EQ(::SendMessageA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(::SendMessageA(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
  EXPECT_FALSE(interrupt_requested()) << "a session's end that did not happen was taken as one";

  struct Event {
    std::string what;
    std::function<void()> send;
  };
  const std::vector<Event> events = {
      {"the console's closing", [] { interrupt_console_control(CTRL_CLOSE_EVENT); }},
      {"the console's logoff", [] { interrupt_console_control(CTRL_LOGOFF_EVENT); }},
      {"the console's shutdown", [] { interrupt_console_control(CTRL_SHUTDOWN_EVENT); }},
      {"the session's end by logoff", [window] { ::SendMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }},
      {"the session's end by shutdown", [window] { ::SendMessageA(window, WM_ENDSESSION, TRUE, 0); }},
  };
  std::vector<std::atomic<bool>> returned(events.size());
  std::vector<std::thread> senders;
  for (size_t k = 0; k < events.size(); ++k) {
    senders.emplace_back([&, k] {
      events[k].send();
      returned[k] = true;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(interrupt_requested());
  for (size_t k = 0; k < events.size(); ++k) {
    EXPECT_FALSE(returned[k]) << events[k].what << " let the process end before the cleanup";
  }
  EXPECT_EQ(interrupt_finish(), 1);
  for (std::thread& sender : senders) sender.join();
  interrupt_release();
  interrupt_forget();
}

}  // namespace
}  // namespace cartdump
