// A time bound on a piece of a test that would loop for ever if the code under test went wrong:
// when it passes, the program ends with a failure instead of hanging until the runner's timeout.
// The bound is in real time and generous, so that a loaded machine or an emulator stays inside;
// it takes the process's one alarm, so bounds do not nest.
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
};

}  // namespace tsrl::test
