// The processor time the calling thread has spent. Benches time their rounds on it, since on a
// loaded machine the wall clock also counts the time slices other tasks take on the same core.
#pragma once

#include <time.h>

namespace tsrl::bench {

inline double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace tsrl::bench
