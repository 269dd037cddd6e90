// The per-task record: one per registration, allocated from the pool of the registering opener
// and found by task in the master's shared table.
#pragma once

#include <cstdint>

#include "host/system.h"
#include "tessrel/task.h"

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

// Registration tags, as the public header gives them to callers.
inline constexpr uint32_t kTagSocketBase = TESSREL_TAG_SOCKET_BASE;
inline constexpr uint32_t kTagSocketIface = TESSREL_TAG_SOCKET_IFACE;
inline constexpr uint32_t kTagSocketIfacePtr = TESSREL_TAG_SOCKET_IFACE_PTR;
inline constexpr uint32_t kTagErrnoPtr = TESSREL_TAG_ERRNO_PTR;
inline constexpr uint32_t kTagOutOpenerBase = TESSREL_TAG_OUT_OPENER_BASE;
inline constexpr uint32_t kTagOutExtBase = TESSREL_TAG_OUT_EXT_BASE;
inline constexpr uint32_t kTagOutMainIface = TESSREL_TAG_OUT_MAIN_IFACE;

// The calling task's record, or null.
[[nodiscard]] TaskRecord* task_record_get();

// Main-interface slots 5 to 8.
uint32_t task_register(host::Interface* main, const host::TagItem* tags);
uint32_t task_register_tags(host::Interface* main, ...);
uint32_t task_release(host::Interface* main);
uint32_t task_release_tags(host::Interface* main, ...);

}  // namespace tsrl::frame
