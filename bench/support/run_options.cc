/*
 * Parses name-value options into the caller's struct, pins the process to one core and prints the
 * build and load. Options not given keep the caller's defaults, and those read before a bad one
 * stay written.
 */
#include "support/run_options.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/ecx_limbs.h"

namespace tsrl::bench {

bool parse_run_options(int argc, char** argv, bool offers_count, RunOptions* opts) {
  // With the program's name, whole pairs make argc odd: `--cpu 2` gives 3, while a lone `--cpu`
  // gives 2 and fails.
  bool ok = argc % 2 == 1;
  for (int i = 1; ok && i + 1 < argc; i += 2) {
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--cpu") == 0) {
      opts->cpu = std::atoi(value);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      opts->rounds = std::max(1, std::atoi(value));
    } else if (std::strcmp(argv[i], "--only") == 0) {
      opts->only = value;
    } else if (offers_count && std::strcmp(argv[i], "--count") == 0) {
      // Raised to 1 before the cast, since a negative int would become a huge size_t.
      opts->count = static_cast<size_t>(std::max(1, std::atoi(value)));
    } else {
      ok = false;
    }
  }
  if (!ok)
    std::fprintf(stderr, "usage: %s [--cpu N] [--rounds R] [--only TEXT]%s\n", argv[0],
                 offers_count ? " [--count N]" : "");
  return ok;
}

bool pin_to_core(int cpu) {
  if (cpu < 0) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
    // Setting cpu also ends the loop, so the lowest allowed core wins: {2,3} gives 2.
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
      if (CPU_ISSET(i, &allowed)) cpu = i;
    if (cpu < 0) return false;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

void print_build_class() {
  std::printf("build: %zu-bit words, %s field limbs, the peers' libraries of the same word size\n",
              sizeof(void*) * 8, TSRL_ECX_LIMB64 ? "64-bit" : "32-bit");
}

void print_load(const char* when) {
  double load[3] = {};
  // Prints nothing unless all three averages were obtained.
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

}  // namespace tsrl::bench
