/*
 * Keeps the request in one volatile sig_atomic_t that handlers write and the run reads; the first
 * cause stays, a zero cause counting as 1, until interrupt_forget clears it.
 */
#include "app/interrupt.h"

#include <csignal>

#include "app/console.h"

namespace cartdump {
namespace {

volatile std::sig_atomic_t requested = 0;

}  // namespace

bool interrupt_requested() { return requested != 0; }

void interrupt_note(int cause) {
  if (requested == 0) requested = cause != 0 ? cause : 1;
}

int interrupt_cause() { return requested; }

void interrupt_forget() { requested = 0; }

int interrupt_finish() {
  print_error("Interrupted.\n");
  interrupt_cleaned_up();
  return interrupt_exit_status();
}

}  // namespace cartdump
