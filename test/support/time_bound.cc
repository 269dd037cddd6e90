/*
 * Arms the process's alarm with a handler that ends the program, and on destruction restores the
 * earlier handler and its remaining time.
 */
#include "support/time_bound.h"

#include <unistd.h>

namespace tsrl::test {
namespace {

// Only calls that are safe in a signal handler.
void on_expiry(int) {
  constexpr char kText[] = "\n[  FAILED  ] the time bound passed: the code under test hangs\n";
  (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(1);
}

}  // namespace

TimeBound::TimeBound(unsigned seconds) {
  struct sigaction sa {};
  sa.sa_handler = &on_expiry;
  sigemptyset(&sa.sa_mask);
  (void)::sigaction(SIGALRM, &sa, &previous_);
  // Without an earlier alarm this is 0, and the destructor's last call then arms nothing.
  previous_seconds_ = ::alarm(seconds);
}

TimeBound::~TimeBound() {
  (void)::alarm(0);
  (void)::sigaction(SIGALRM, &previous_, nullptr);
  (void)::alarm(previous_seconds_);
}

}  // namespace tsrl::test
