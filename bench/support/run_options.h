// The command line and the set-up shared by the interleaved comparison programs: one pinned core,
// a round count, a group filter and (where a program offers it) untimed calls to count.
#pragma once

#include <cstddef>

namespace tsrl::bench {

struct RunOptions {
  int cpu = -1;                // --cpu N; below zero: the first core the process may run on
  int rounds = 0;              // --rounds R, at least 1; the program's default when not given
  const char* only = nullptr;  // --only TEXT: the groups whose name holds this text
  size_t count = 0;            // --count N: N untimed calls of each side (where offered)
};

// Reads the options into *opts; false (with the usage printed) on anything else.
bool parse_run_options(int argc, char** argv, bool offers_count, RunOptions* opts);

// Pins the process to core cpu, or (cpu < 0) to the first core it may run on.
bool pin_to_core(int cpu);

// Prints the load average, labelled with when.
void print_load(const char* when);

// Prints the word size of this build and of its field limbs, so that a table of a 32-bit build is
// not read as the host's.
void print_build_class();

}  // namespace tsrl::bench
