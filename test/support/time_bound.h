// A time bound on a piece of a test that would loop for ever if the code under test went wrong:
// when it passes, the program ends with a failure instead of hanging until the runner's timeout.
// The bound is in real time and generous, so that a loaded machine or an emulator stays inside;
// it takes the process's one alarm. A bound inside another (a piece of a test whose whole is
// bounded) hands the alarm back when it ends, with the time the outer one had left at its start.
#pragma once

#include <signal.h>

namespace tsrl::test {

class TimeBound {
 public:
  explicit TimeBound(unsigned seconds);
  ~TimeBound();
  TimeBound(const TimeBound&) = delete;
  TimeBound& operator=(const TimeBound&) = delete;

 private:
  struct sigaction previous_ {};
  unsigned previous_seconds_ = 0;
};

}  // namespace tsrl::test
