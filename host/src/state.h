// The host system's own state: the library list, created bases, resource counters and the
// settings tests inject. It is the system's state, not the library's.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/fake.h"
#include "host/system.h"

namespace host::detail {

struct SystemLibrary {
  std::string name;
  Library node{};
  Interface main{};
  bool available = true;
  bool iface_available = true;
  int opens = 0;
};

struct CreatedLibrary {
  void* memory = nullptr;
  size_t data_size = 0;  // the positive size: where the tail starts
  std::vector<Interface*> interfaces;
  const void* const* table68k = nullptr;  // the base's 68k function table, if it has one
  uint32_t entries68k = 0;
};

// A budget of successful creations before failures start; negative means unlimited.
// With once set, only the creation after the budget fails and the later ones succeed again.
struct Budget {
  long left = -1;
  bool once = false;
  long refused = 0;  // creations refused since the last reset
  bool take() {
    if (left < 0) return true;
    if (left == 0) {
      ++refused;
      if (once) left = -1;
      return false;
    }
    --left;
    return true;
  }
};

struct Emulated68k {
  uint16_t marker;  // never executed: the emulator calls impl when a jump reaches this record
  fake::Emulated68kFn impl;
};

// The addresses of the registered 68k code, sorted: an immutable snapshot that the native-code
// test reads without the lock.
struct EmulatedSet {
  std::vector<uintptr_t> addresses;
};

struct State {
  std::recursive_mutex lock;
  std::map<std::string, std::unique_ptr<SystemLibrary>> libraries;
  std::unordered_map<const Library*, CreatedLibrary> created;
  Budget mutex_budget, pool_create_budget, pool_alloc_budget, create_library_budget,
      shared_alloc_budget, elf_copy_budget;
  size_t largest_refused_pool_alloc = 0;  // since it was last taken
  int live_mutexes = 0;
  int live_pools = 0;
  std::unordered_map<const Pool*, fake::PoolLeftovers*> pool_watches;
  std::unordered_map<const void*, const void*> wipe_marks;  // pool block -> start of the check
  long wiped_blocks = 0, unwiped_blocks = 0, dropped_wipe_marks = 0;
  int live_elf_handles = 0;
  bool last_elf_read_only_copy = false;
  uint32_t cpu_family = 7;
  std::optional<uint32_t> vector_unit;                    // unset: from the host processor
  std::map<std::string, std::optional<std::string>> env;  // overlay; nullopt hides a variable
  std::optional<bool> privileged;                         // unset: from the process's ids
  std::optional<int32_t> timezone_offset;
  std::optional<int32_t> locale_offset;
  bool timezone_overridden = false;
  bool locale_overridden = false;
  // The host zone's offset for the UTC second zone_second: a clock read asks the zone several
  // thousand times a second, and the offset of a given second never changes.
  std::time_t zone_second = -1;
  int32_t zone_minutes = 0;
  std::vector<std::unique_ptr<Emulated68k>> emulated;
  // The current snapshot of `emulated` (null while it is empty), replaced under the lock on
  // every registration. Registrations are never undone and are few (tests make them), so every
  // snapshot is kept for the life of the process: a reader may still hold an older one.
  std::atomic<const EmulatedSet*> emulated_set{nullptr};
  std::vector<std::unique_ptr<const EmulatedSet>> emulated_sets;
  fake::EmulationRecord emulation{};
  // Read by every pool allocation and free without the lock. Set once by the tests
  // (fake::fill_fresh_blocks); set with the first allocation budget and the first wipe mark, and
  // never cleared: until then the budget and the marks need no look.
  std::atomic<bool> fill_fresh_blocks{false};
  std::atomic<bool> pool_alloc_limited{false};
  std::atomic<bool> wipe_marks_set{false};
};

State& state();
// Set once a secret is registered: from then on every freed block is searched for secrets.
extern std::atomic<bool> g_secrets_armed;
// Records a block about to be freed that holds a registered secret.
void scan_freed_block(const void* block, size_t size);
SystemLibrary* find_library(const std::string& name);
// Installs the standard system libraries (exec, dos, elf, intuition, utility, locale, timezone,
// requester.class) when the state is first used or reset.
void install_system_libraries(State& s);

}  // namespace host::detail
