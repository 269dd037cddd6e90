// The per-task record: one per registration, allocated from the pool of the registering opener
// and found by task in the master's shared table.
#pragma once

#include <cstdint>

#include "host/system.h"

namespace host {
struct Task;
}

namespace tsrl::frame {

struct LibraryBase;

struct TaskRecord {
  LibraryBase* base;
  host::Interface* main_iface;
  host::Task* task;
  int32_t errno_cell;
  int32_t* errno_ptr;
  uint32_t socket_ready;
  char* env_value;
  host::Library* socket_base;
  host::Interface* socket_iface;
  host::Interface** socket_iface_ptr;
  host::Interface* timer_iface;
  void* entropy_req;
  void* timer_req;
  void* timer_port;
  uint32_t opener_id;
};

// Registration tags.
inline constexpr uint32_t kTagSocketBase = 0x80000001u;
inline constexpr uint32_t kTagSocketIface = 0x80000007u;
inline constexpr uint32_t kTagSocketIfacePtr = 0x80000008u;
inline constexpr uint32_t kTagErrnoPtr = 0x8000000bu;
inline constexpr uint32_t kTagOutOpenerBase = 0x8000000du;
inline constexpr uint32_t kTagOutExtBase = 0x8000000eu;
inline constexpr uint32_t kTagOutMainIface = 0x8000000fu;

// The calling task's record, or null.
[[nodiscard]] TaskRecord* task_record_get();

// Main-interface slots 5 to 8.
uint32_t task_register(host::Interface* main, const host::TagItem* tags);
uint32_t task_register_tags(host::Interface* main, ...);
uint32_t task_release(host::Interface* main);
uint32_t task_release_tags(host::Interface* main, ...);

}  // namespace tsrl::frame
