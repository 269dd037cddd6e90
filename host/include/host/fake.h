// Controls of the host system for tests: each platform interface can be made to fail, report
// other versions or values, and be inspected afterwards. reset() restores a healthy system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/system.h"

namespace host {
struct Pool;
}

namespace host::fake {

void reset();

// Libraries: availability, versions and whether their "main" interface can be had.
void set_library_available(const char* name, bool available);
void set_library_version(const char* name, uint16_t version, uint16_t revision);
void set_interface_available(const char* name, bool available);
// A further system library with a "main" interface (a socket library, say).
Library* add_library(const char* name, uint16_t version);
int open_count(const char* name);  // opens not yet closed
int interface_refs(const char* name);

// Resource failures: the next n creations succeed, the ones after fail (n < 0: never fail).
void fail_mutex_after(int n);
void fail_pool_create_after(int n);
void fail_pool_alloc_after(long n);
void fail_create_library_after(int n);
void fail_shared_alloc_after(int n);
void fail_elf_copy_after(int n);
int live_mutexes();
int live_pools();
int live_created_libraries();
size_t pool_live_blocks(const Pool* pool);

// elf.library: the options of the last elf_open.
bool last_elf_open_read_only_copy();
int live_elf_handles();

// Processor information.
void set_cpu(uint32_t family, uint32_t vector_unit);

// Environment: an overlay on the process environment.
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// Local-time offsets in minutes to add to local time for UTC; nullopt: the library is missing.
void set_timezone_offset(std::optional<int32_t> minutes);
void set_locale_offset(std::optional<int32_t> minutes);

// The stand-in 68k emulator: a function registered as 68k code is entered through the emulator,
// which runs the entry snippet and calls impl with the emulated processor state.
struct Cpu68k {
  uint32_t d[8];
  uint32_t a[5];
  uintptr_t a5;
  uint32_t sp;  // byte offset into stack
  uint8_t stack[1024];
  // Argument i (0-based) of a stack-based call, read big-endian above the return address.
  uint32_t arg(int i) const;
};
using Emulated68kFn = uint32_t (*)(const Cpu68k& cpu);
// Returns the address callers use as the function pointer.
const void* register_68k(Emulated68kFn impl);
struct EmulationRecord {
  int calls;            // emulator entries so far
  uint32_t sp_at_call;  // stack offset when the target was entered
  uint32_t sp_at_end;   // stack offset when the snippet returned
  uint32_t sp_at_start;
};
EmulationRecord last_emulation();

}  // namespace host::fake
