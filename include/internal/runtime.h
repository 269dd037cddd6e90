// The opener's runtime: its memory pool, runtime mutex and local-time offset. The allocator
// keeps the whole allocation size and the size in use in a header before each block; the header
// is 16 bytes on the host so that blocks keep the host's 16-byte alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {
struct Pool;
struct Mutex;
struct Library;
struct Interface;
}  // namespace host

namespace tsrl::cmt {

struct RuntimeData {
  host::Interface* iexec;  // the opener's exec interface, kept for the pool calls
  host::Pool* pool;
  host::Mutex* mutex;
  void* streams;  // the runtime's list of open streams (none are ever opened here)
  host::Library* locale_base;
  host::Interface* ilocale;
  int32_t utc_offset;  // minutes to add to local time to obtain UTC
};

inline constexpr size_t kBlockHeader = 16;

void* malloc(size_t n);
void free(void* p);
void* realloc(void* p, size_t n);
// Returns a block to the pool of the opener whose data block is given.
void free_in(std::byte* data_block, void* p);

[[nodiscard]] int runtime_opener_init();
void runtime_opener_exit();
[[nodiscard]] int32_t utc_offset();
host::Pool* opener_pool();

// What the system says of the processor, for the capability word.
struct ProcessorInfo {
  uint32_t family;
  bool altivec;
  uint16_t exec_version;
  uint16_t exec_revision;
};
ProcessorInfo processor_info();

// The calling task's error-number cell; the task must have registered. Without a record a
// write is dropped and a read gives 0.
void task_errno_set(int32_t value);
[[nodiscard]] int32_t task_errno_get();

// The runtime's environment lookup: the calling task's value of a variable, kept in its record
// until its next lookup; null when unset or when the task has not registered.
const char* getenv(const char* name);
// The environment lookup for callers that must not trust a privileged process's environment:
// null, whatever is set, when the process runs set-user-id or set-group-id.
const char* secure_getenv(const char* name);
// The status of a file: 1 with *is_dir (and *is_regular, when given: a plain file) set, or 0
// with the task's error number set.
[[nodiscard]] int file_status(const char* path, bool* is_dir, bool* is_regular = nullptr);
// Joins file to the path in dir (capacity size) with the system's path joining; false when it
// does not fit.
bool add_part(char* dir, const char* file, size_t size);

// The error number a DOS error code stands for: 0 for 0, 5 for a code the runtime does not list.
[[nodiscard]] int32_t errno_of_dos_error(int32_t dos_error);

// The runtime's descriptor calls. The platform has no descriptor table: each fails with -1 and
// sets the task's error number to 22 (invalid argument).
[[nodiscard]] int32_t fd_read(int32_t fd, void* buf, uint32_t n);
[[nodiscard]] int32_t fd_write(int32_t fd, const void* buf, uint32_t n);
[[nodiscard]] int64_t fd_lseek(int32_t fd, int64_t offset, int32_t whence);
[[nodiscard]] int32_t fd_close(int32_t fd);

// The calling task's timer.device requests, for modules outside the frame. Each is false (or
// -1 for the read) when the task has not registered or the request cannot be opened.
[[nodiscard]] bool current_timer_open();
[[nodiscard]] bool current_entropy_open();
[[nodiscard]] int current_entropy_read(unsigned char* buf, uint32_t len, uint32_t* got);
[[nodiscard]] bool current_sys_time(uint32_t* seconds, uint32_t* microseconds);

}  // namespace tsrl::cmt
