// Test controls of the host system.
#include "host/fake.h"

#include <mutex>
#include <utility>

#include "state.h"

namespace host::fake {
namespace {

// Lets tests steer and inspect the simulated system through the one detail::state() object. Each
// control takes the state lock, so the name lookup here runs with that lock already held and must
// not take it again. Failure controls store a count in a budget that calls such as exec_mutex_new
// draw on later. An unknown library name gives null, which setters ignore and counters report as
// 0. Tests call reset() to put the settings back between cases.
detail::SystemLibrary* must_find(const char* name) {
  auto* lib = detail::find_library(name);
  return lib;
}

}  // namespace

// The live object counts are not assigned here, so mutexes or pools still held from before the
// reset stay visible in them.
void reset() {
  {
    auto& s = detail::state();
    std::lock_guard guard(s.lock);
    // Covers libraries added by add_library as well, since they stay in the map.
    for (auto& [name, lib] : s.libraries) {
      lib->available = true;
      lib->iface_available = true;
    }
    detail::install_system_libraries(s);
    // Replacing the whole Budget also restores its once mode and its refused count, not just the
    // number left.
    s.mutex_budget = s.pool_create_budget = s.pool_alloc_budget = s.create_library_budget =
        s.shared_alloc_budget = s.elf_copy_budget = detail::Budget{};
    s.cpu_family = 7;
    // With no value set, exec_vector_unit probes the real processor again, while the family stays
    // a fixed number.
    s.vector_unit.reset();
    s.env.clear();
    s.privileged.reset();
    s.timezone_overridden = s.locale_overridden = false;
    s.timezone_offset.reset();
    s.locale_offset.reset();
  }
  // The socket, timer and requester stand-ins have locks of their own.
  socket_reset();
  reset_timer();
  reset_requesters();
  reset_dos_files();
}

void set_library_available(const char* name, bool available) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  if (auto* lib = must_find(name)) lib->available = available;
}

void set_library_version(const char* name, uint16_t version, uint16_t revision) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  if (auto* lib = must_find(name)) {
    lib->node.version = version;
    lib->node.revision = revision;
  }
}

void set_interface_available(const char* name, bool available) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  if (auto* lib = must_find(name)) lib->iface_available = available;
}

// Calling this again for a known name redefines the library in place: the entry is reused, so
// earlier pointers to its node remain valid, but its node and main interface start afresh,
// reference count included.
Library* add_library(const char* name, uint16_t version) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // The map inserts an empty pointer for a new name, which the next line then fills.
  auto& slot = s.libraries[name];
  if (!slot) slot = std::make_unique<detail::SystemLibrary>();
  auto& lib = *slot;
  lib.name = name;
  lib.node = Library{};
  lib.node.type = kNodeLibrary;
  // Points into lib.name's own characters, so lib.name must be assigned first and not changed
  // afterwards without renewing this pointer.
  lib.node.name = lib.name.c_str();
  lib.node.version = version;
  lib.main = Interface{};
  lib.main.library = &lib.node;
  lib.main.version = 1;
  lib.main.name = "main";
  return &lib.node;
}

int open_count(const char* name) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  auto* lib = must_find(name);
  return lib ? lib->opens : 0;
}

int interface_refs(const char* name) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  auto* lib = must_find(name);
  return lib ? static_cast<int>(lib->main.ref_count) : 0;
}

void fail_mutex_after(int n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.mutex_budget.left = n;
}
void fail_pool_create_after(int n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_create_budget.left = n;
}
void fail_pool_alloc_after(long n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_alloc_budget.left = n;
  // Set explicitly, as an earlier fail_pool_alloc_once_after may have left it true.
  s.pool_alloc_budget.once = false;
  // Stored last, so the limit is not announced before the new budget is in place.
  s.pool_alloc_limited.store(true);
}
void fail_pool_alloc_once_after(long n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.pool_alloc_budget.left = n;
  s.pool_alloc_budget.once = true;
  s.pool_alloc_limited.store(true);
}
// Both values are read under one lock and so belong to the same setting; once may be null when the
// caller wants only the count.
long pool_alloc_budget_left(bool* once) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  if (once) *once = s.pool_alloc_budget.once;
  return s.pool_alloc_budget.left;
}
long pool_allocs_refused() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.pool_alloc_budget.refused;
}
size_t take_largest_refused_pool_alloc() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // Reading clears the record: after a refused request of 4096 bytes the first call returns 4096
  // and the next returns 0, unless another refusal came between.
  return std::exchange(s.largest_refused_pool_alloc, 0);
}
void fail_create_library_after(int n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.create_library_budget.left = n;
}
void fail_shared_alloc_after(int n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.shared_alloc_budget.left = n;
}
void fail_elf_copy_after(int n) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.elf_copy_budget.left = n;
}

int live_mutexes() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.live_mutexes;
}
int live_pools() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  return s.live_pools;
}
int live_created_libraries() {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  // Taken from the collection itself, so there is no separate counter to keep in step.
  return static_cast<int>(s.created.size());
}

void set_cpu(uint32_t family, uint32_t vector_unit) {
  auto& s = detail::state();
  std::lock_guard guard(s.lock);
  s.cpu_family = family;
  // Any value given here counts as set, so even kVectorUnitNone stops exec_vector_unit from
  // probing the processor.
  s.vector_unit = vector_unit;
}

}  // namespace host::fake
