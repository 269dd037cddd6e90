// The system's time value as the library's calls hand it out or take it: whole seconds, then
// microseconds, 32 bits each. The public headers only name the type; the system defines it, so
// the library reads and writes it through this layout.
#pragma once

#include <cstdint>
#include <cstring>

struct TimeVal;

namespace tsrl {

struct TimeValLayout {
  uint32_t seconds;
  uint32_t microseconds;
};

inline void store_time_val(TimeVal* tv, uint32_t seconds, uint32_t microseconds) {
  const TimeValLayout v{seconds, microseconds};
  std::memcpy(tv, &v, sizeof(v));
}

inline TimeValLayout load_time_val(const TimeVal* tv) {
  TimeValLayout v;
  std::memcpy(&v, tv, sizeof(v));
  return v;
}

}  // namespace tsrl
