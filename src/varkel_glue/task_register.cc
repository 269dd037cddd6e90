// Registration and release of the calling task, through main-interface slots 5 to 8.
#include <cstdarg>

#include "host/exec.h"
#include "host/utility.h"
#include "internal/frame.h"
#include "internal/opener_base.h"
#include "internal/runtime.h"
#include "internal/socket.h"
#include "internal/task_record.h"
#include "internal/task_table.h"
#include "internal/timer.h"
#include "tessrel/crypto.h"

namespace tsrl::frame {
namespace {

// Tag items the variable-argument entry copies on its stack; longer lists take a pool block.
constexpr size_t kLocalTags = 64;

template <typename T>
void serve(uintptr_t out, T value) {
  if (out) *reinterpret_cast<T*>(out) = value;
}

}  // namespace

uint32_t task_register(host::Interface* main, const host::TagItem* tags) {
  auto guard = load_opener_base(main);
  FrameData& f = *g_frame;
  LibraryBase* master = f.master;
  host::Task* task = host::exec_find_task(f.iexec);
  TaskRecord* record = nullptr;
  {
    MutexLock lock(master->task_mutex);
    record = static_cast<TaskRecord*>(cmt::malloc(sizeof(TaskRecord)));
    if (record) {
      *record = TaskRecord{};
      record->task = task;
      record->opener_id = f.opener->opener_id;
      record->errno_ptr = &record->errno_cell;
      record->socket_iface_ptr = &record->socket_iface;
      if (!task_table_insert(master->task_table, reinterpret_cast<uintptr_t>(task), record)) {
        cmt::free(record);
        record = nullptr;
      }
    }
  }
  if (!record) return 1;

  host::Interface* iutil = f.iutility;
  const host::TagItem* var = host::utility_find_tag(iutil, kTagSocketIfacePtr, tags);
  const host::TagItem* iface = host::utility_find_tag(iutil, kTagSocketIface, tags);
  const host::TagItem* lib = host::utility_find_tag(iutil, kTagSocketBase, tags);
  if (var) {
    record->socket_iface_ptr = reinterpret_cast<host::Interface**>(var->data);
  } else if (iface) {
    record->socket_iface = reinterpret_cast<host::Interface*>(iface->data);
  } else if (lib) {
    record->socket_base = reinterpret_cast<host::Library*>(lib->data);
  }
  record->base = f.opener;
  record->main_iface = main;

  if (record->socket_base) {
    *record->socket_iface_ptr = host::exec_get_interface(f.iexec, record->socket_base, "main", 1);
    if (!*record->socket_iface_ptr) return 1;  // stays registered, without a socket interface
  }

  serve(host::utility_get_tag_data(iutil, kTagOutMainIface, 0, tags), main);
  serve(host::utility_get_tag_data(iutil, kTagOutOpenerBase, 0, tags), &f.opener->node);
  serve(host::utility_get_tag_data(iutil, kTagOutExtBase, 0, tags), &f.opener->ext_base->node);
  if (uintptr_t cell = host::utility_get_tag_data(iutil, kTagErrnoPtr, 0, tags))
    record->errno_ptr = reinterpret_cast<int32_t*>(cell);
  task_socket_setup(record);
  return 0;
}

uint32_t task_register_tags(host::Interface* main, ...) {
  auto guard = load_opener_base(main);
  va_list ap;
  va_start(ap, main);
  // The items up to the end (or up to an item that chains a further list) are the tag list,
  // however many there are: a long list is copied into a block of the opener's pool.
  va_list count;
  va_copy(count, ap);
  size_t n = 0;
  for (;;) {
    const uint32_t tag = va_arg(count, uint32_t);
    if (tag == host::kTagDone) break;
    (void)va_arg(count, uintptr_t);
    ++n;
    if (tag == host::kTagMore) break;
  }
  va_end(count);
  host::TagItem local[kLocalTags + 1];
  host::TagItem* tags = local;
  if (n > kLocalTags) {
    tags = static_cast<host::TagItem*>(cmt::malloc((n + 1) * sizeof(host::TagItem)));
    if (!tags) {
      va_end(ap);
      return 1;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t tag = va_arg(ap, uint32_t);
    tags[i] = {tag, va_arg(ap, uintptr_t)};
  }
  va_end(ap);
  tags[n] = {host::kTagDone, 0};
  const uint32_t rc = task_register(main, tags);
  if (tags != local) cmt::free(tags);
  return rc;
}

uint32_t task_release(host::Interface* main) {
  auto guard = load_opener_base(main);
  FrameData& f = *g_frame;
  TaskRecord* record = task_record_get();
  if (!record) return 0;
  TESSREL_thread_stop();
  cmt::task_timer_close(record);
  if (record->socket_base && *record->socket_iface_ptr) {
    host::exec_drop_interface(f.iexec, *record->socket_iface_ptr);
    *record->socket_iface_ptr = nullptr;
  }
  LibraryBase* master = f.master;
  {
    MutexLock lock(master->task_mutex);
    task_table_remove_entry(master->task_table, reinterpret_cast<uintptr_t>(record->task), record);
  }
  // The record may come from another opener's pool than the one this call came through.
  auto* block =
      static_cast<std::byte*>(host::exec_main_interface_slot(&record->base->node)[0]->data);
  cmt::free_in(block, record->env_value);
  cmt::free_in(block, record);
  return 0;
}

uint32_t task_release_tags(host::Interface* main, ...) { return task_release(main); }

}  // namespace tsrl::frame
