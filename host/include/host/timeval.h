/* The system's time value: whole seconds and microseconds, 32 bits each, as timer.device keeps
 * the time and as the library's calls that hand out a time value write it. Valid C and C++,
 * for the programs that call the library as for the host itself. */
#pragma once

#include <stdint.h>

struct TimeVal {
  uint32_t seconds;
  uint32_t microseconds;
};
