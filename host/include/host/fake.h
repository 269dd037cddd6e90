// Controls of the host system for tests: each platform interface can be made to fail, report
// other versions or values, and be inspected afterwards. reset() restores a healthy system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/system.h"
#include "host/timer.h"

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
// Only the allocation after the next n fails; the ones after it succeed again.
void fail_pool_alloc_once_after(long n);
// The pool allocations still granted (negative: no limit) and whether the budget is a one-shot.
long pool_alloc_budget_left(bool* once);
// Pool allocations refused by the budgets since the last reset().
long pool_allocs_refused();
// The size of the largest pool allocation the budgets refused since the last call.
size_t take_largest_refused_pool_alloc();
void fail_create_library_after(int n);
void fail_shared_alloc_after(int n);
void fail_elf_copy_after(int n);
int live_mutexes();
int live_pools();
int live_created_libraries();
size_t pool_live_blocks(const Pool* pool);
// The bytes a pool holds that no block in use holds: the room of its puddles kept for its next
// small blocks and the freed large blocks kept for its next large ones.
size_t pool_idle_bytes(const Pool* pool);
// What a pool still held when it was deleted: blocks is -1 until then; sizes lists the first
// few of those blocks, for the report of a leak.
struct PoolLeftovers {
  long blocks = -1;
  std::vector<size_t> sizes;
};
// Until the pool is deleted, its deletion writes what it still held into *out; the caller keeps
// *out alive until then or calls unwatch_pool_delete first.
void watch_pool_delete(const Pool* pool, PoolLeftovers* out);
void unwatch_pool_delete(const Pool* pool);
// From now on every fresh pool block is filled with one byte value, so that what the process's
// allocator held before (a test's own copy of a key) cannot turn up in the searches below; the
// test support sets it before the first test. Otherwise a block holds what the allocator gave,
// as the platform's pool does.
void fill_fresh_blocks();
// Wipe checks. The block of the pool holding p must read zero from p to its end when it is
// freed; false when no live block of the pool holds p.
bool expect_wiped_on_free(const Pool* pool, const void* p);
// The marked blocks freed wiped, freed unwiped, and not freed yet; taking them clears the marks.
struct WipeResults {
  long wiped = 0;
  long unwiped = 0;
  long pending = 0;
};
WipeResults take_wipe_results();
// Whether a live block of the pool holds these bytes.
bool pool_holds(const Pool* pool, const void* bytes, size_t n);
// A secret that no block any pool frees may hold from now on (kept for the whole process). A
// string of fewer than 8 distinct bytes or a counting sequence is not taken (false): ordinary
// data has those too.
bool add_secret(const void* bytes, size_t n);
// The frees found holding a registered secret since the last call; described, when given, gets
// the first few of them.
long take_secret_findings(std::vector<std::string>* described = nullptr);

// elf.library: the options of the last elf_open.
bool last_elf_open_read_only_copy();
int live_elf_handles();

// Processor information.
void set_cpu(uint32_t family, uint32_t vector_unit);

// dos.library file calls: every later call of the named kind ("read", "write", "position" for
// GetFilePosition, "seek" for ChangeFilePosition, "open") fails with the DOS error code; 0 lets
// it work again. reset() clears them all.
void fail_dos_file_call(const char* kind, int32_t dos_error);
void reset_dos_files();

// Environment: an overlay on the process environment.
void set_env(const char* name, const char* value);
void unset_env(const char* name);
// Makes the process look set-user-id (true) or not (false); nullopt: from the process's ids.
void set_privileged(std::optional<bool> privileged);

// Local-time offsets in minutes to add to local time for UTC; nullopt: the library is missing.
void set_timezone_offset(std::optional<int32_t> minutes);
void set_locale_offset(std::optional<int32_t> minutes);

// The stand-in 68k emulator: a function registered as 68k code is entered through the emulator,
// which runs the entry snippet and calls impl with the emulated processor state. Registers and
// stack words are as wide as an address of the build (32 bits on the platform), so that an
// address passes whole; the stack pointer counts 68k bytes, four to a word.
struct Cpu68k {
  using Word = uintptr_t;
  Word d[8];
  Word a[5];
  uintptr_t a5;
  uintptr_t a6;
  uint32_t sp;  // byte offset into the 68k stack
  Word stack[256];
  // Argument i (0-based) of a stack-based call, above the return address.
  Word arg(int i) const;
};
using Emulated68kFn = uintptr_t (*)(const Cpu68k& cpu);
// Returns the address callers use as the function pointer.
const void* register_68k(Emulated68kFn impl);
struct EmulationRecord {
  int calls;            // emulator entries so far
  uint32_t sp_at_call;  // stack offset when the target was entered
  uint32_t sp_at_end;   // stack offset when the snippet returned
  uint32_t sp_at_start;
};
EmulationRecord last_emulation();
// A 68k program's call through a base's jump vector: with the base in a6, the emulator follows
// the vector at the given (negative) offset, meets the trap record, calls its routine with the
// register block and returns what the routine gives for d0. A vector that leads nowhere, a
// record without the trap instruction or of another type stops the process.
struct Regs68k {
  uintptr_t d[8];
  uintptr_t a[6];  // a0-a5; a6 is the base and a7 the emulator's own
};
uintptr_t call_68k_vector(Library* base, int32_t offset, const Regs68k& regs);
// The trap record that the vector at this offset leads to, null where the table had no word.
const void* vector_68k_target(const Library* base, int32_t offset);

// The socket library (host/socket.h). Each caller's interface keeps its own error-number cell,
// break mask and call counts; socket_library()'s own "main" interface is one such caller.
Interface* socket_interface_new();
void socket_interface_free(Interface* iface);
// Every later call of the slot fails with this BSD error number; 0 lets the slot work again.
void fail_socket_call(uint32_t slot, int32_t bsd_errno);
// Clears the injected failures and the main interface's caller state.
void socket_reset();
uint32_t socket_base_tag_calls(Interface* iface);
std::vector<TagItem> socket_last_base_tags(Interface* iface);
int32_t* socket_errno_ptr(Interface* iface);
uint32_t socket_break_mask(Interface* iface);
uint32_t socket_calls(Interface* iface, uint32_t slot);

// timer.device, message ports and device requests; reset_timer() restores them.
void reset_timer();
// A fixed system time (local time since 1978); nullopt: the host clock.
void set_system_time(std::optional<TimeVal> local_since_1978);
void fail_port_create_after(int n);
void fail_io_request_after(int n);
void fail_device_open(uint32_t unit, bool fail);
// Delays are recorded but return at once.
void skip_delays(bool skip);
std::optional<TimeVal> last_delay();
int delay_count();
int live_ports();
int live_io_requests();
int device_opens(uint32_t unit);  // timer.device opens not yet closed, per unit
// The entropy unit's answers: healthy, short (at most max_bytes per read, no error), empty (no
// bytes, no error) or failing (the given I/O error). reads limits the fault to that many reads
// (negative: every read).
struct EntropyFault {
  enum Kind { kNone, kShort, kEmpty, kError } kind = kNone;
  uint32_t max_bytes = 0;
  int8_t error = 0;
  int reads = -1;
};
void set_entropy_fault(const EntropyFault& fault);
int entropy_reads();           // reads of the entropy unit since the last reset
size_t entropy_bytes_asked();  // bytes those reads asked for

// Requesters: the recording back end keeps what would have been shown and answers with the
// set answer; reset_requesters() returns to the standard-error back end.
struct RequesterShown {
  bool message_box;  // the plain message box rather than a requester.class object
  uint32_t type;
  uint32_t image;
  std::string title;
  std::string body;  // as displayed
  std::string buttons;
  // String requesters only.
  bool string_entry = false;
  bool invisible = false;
  bool allow_empty = false;
  uint32_t max_chars = 0;
};
void reset_requesters();
void record_requesters(int32_t answer);
// Texts that string requesters receive as typed, one per requester in order (cut at the
// requester's limit); with none left, the answer is left empty.
void type_into_requesters(std::vector<std::string> texts);
std::vector<RequesterShown> requesters_shown();
void fail_requester_object(bool fail);
int locked_screens();

}  // namespace host::fake
