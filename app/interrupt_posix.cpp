// Interruption on POSIX hosts: SIGINT, SIGTERM, SIGHUP and SIGQUIT are recorded by a handler that
// does nothing else. SA_RESTART lets the calls the signal met go on; a call that gives EINTR all the
// same (a read of a FUSE file) is tried again by the bounded retries of link/posix_file.h. A hang-up
// (the terminal closed, an ssh session dropped) and a quit are handled as a termination is: the
// dump stops between requests and removes its partial file, where their default action would end
// the process with the partial file left behind.
#include <csignal>

#include "app/interrupt.h"

namespace cartdump {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void on_signal(int signal) { interrupt_note(signal); }

void handle_with(void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

void interrupt_install() { handle_with(on_signal); }

void interrupt_release() { handle_with(SIG_DFL); }

int interrupt_exit_status() { return 128 + (interrupt_cause() != 0 ? interrupt_cause() : SIGINT); }

void interrupt_cleaned_up() {}

}  // namespace cartdump
