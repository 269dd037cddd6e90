// exec: libraries and interfaces, system mutexes, tasks, memory pools, the native-code test,
// the 68k emulator call and processor information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/system.h"

namespace host {

// The exec interface the system hands to a library's initialisation function.
Interface* exec_interface();

// Libraries and interfaces.
Library* exec_open_library(Interface* iexec, const char* name, uint32_t version);
void exec_close_library(Interface* iexec, Library* lib);
Interface* exec_get_interface(Interface* iexec, Library* lib, const char* name, uint32_t version);
void exec_drop_interface(Interface* iexec, Interface* iface);

// Builds a library base from creation tags and runs its initialisation function with segment
// list 0; returns what that function returns (the base is deleted when it returns null).
Library* exec_create_library(Interface* iexec, const TagItem* tags);
// The same for a resident found by the loader, with the image's segment list; the base is added
// to the system's library list.
Library* exec_init_resident(Interface* iexec, const Resident* resident, void* seglist);
void exec_remove_library(Interface* iexec, Library* lib);
void exec_delete_library(Interface* iexec, Library* lib);
// The tail just past a created base's positive part, and its word for the main interface.
LibraryTail* exec_library_tail(Library* lib);
Interface** exec_main_interface_slot(Library* lib);

// System mutexes: a task holding one may take it again.
struct Mutex;
Mutex* exec_mutex_new(Interface* iexec);
void exec_mutex_obtain(Interface* iexec, Mutex* m);
void exec_mutex_release(Interface* iexec, Mutex* m);
void exec_mutex_free(Interface* iexec, Mutex* m);

// Tasks: a host thread; its identity is the address of a record of its own.
struct Task;
Task* exec_find_task(Interface* iexec);
// The calling task's own storage: zero when the task starts, gone when it ends, read and written
// by that task alone (the host's thread-local storage).
inline constexpr size_t kTaskStorageBytes = 256;
inline constexpr size_t kTaskStorageAlign = 16;
void* exec_task_storage(Interface* iexec);
// A number that no earlier call in this process gave; never 0.
uint64_t exec_unique_id(Interface* iexec);
// The process's fork generation: 0 in the first process, one more in each forked child.
uint32_t exec_fork_generation(Interface* iexec);

// Memory pools that track their blocks, so deleting a pool frees everything still in it.
inline constexpr uint32_t kMemShared = 0x1000;
struct PoolParams {
  uint32_t mem_flags;
  uint32_t puddle_size;
  uint32_t threshold;
  bool protect;  // serialise concurrent use inside the pool
  const char* name;
};
struct Pool;
Pool* exec_pool_create(Interface* iexec, const PoolParams& params);
void* exec_pool_alloc(Interface* iexec, Pool* pool, size_t size);  // 16-byte aligned
void exec_pool_free(Interface* iexec, Pool* pool, void* block, size_t size);
void exec_pool_delete(Interface* iexec, Pool* pool);

// Shared system memory, not owned by any pool.
void* exec_alloc_shared(Interface* iexec, size_t size, bool clear);
void exec_free_shared(Interface* iexec, void* block);

// The native-code test and the 68k emulator call. Code is native when it lies in an executable
// segment of a loaded image and is not registered as 68k code. Emulation tags: 0x80000001 + i
// set d0-d7 (i 0-7) and a0-a4 (i 8-12), 0x8000000E sets a5, 0x80000017 = 1 must be given,
// kTagMore chains. The result is d0, a word as wide as an address.
bool exec_is_native(Interface* iexec, const void* code);
uintptr_t exec_emulate(Interface* iexec, const void* entry, const TagItem* tags);
inline constexpr uint32_t kEmuRegD0 = 0x80000001u;
inline constexpr uint32_t kEmuRegA5 = 0x8000000Eu;
inline constexpr uint32_t kEmuStackCall = 0x80000017u;

// Processor information.
inline constexpr uint32_t kVectorUnitNone = 0;
inline constexpr uint32_t kVectorUnitAltivec = 1;
uint32_t exec_cpu_family(Interface* iexec);
uint32_t exec_vector_unit(Interface* iexec);

// Stops the calling task for good (the die path).
[[noreturn]] void exec_suspend_task(Interface* iexec);

}  // namespace host
