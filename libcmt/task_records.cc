// Lookups of the calling task's record and its error-number cell.
#include "host/exec.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "internal/task_table.h"

namespace tsrl::frame {

TaskRecord* task_record_get() {
  LibraryBase* master = g_frame->master;
  if (!master || !master->task_table) return nullptr;
  auto key = reinterpret_cast<uintptr_t>(host::exec_find_task(iexec()));
  MutexLock lock(master->task_mutex);
  return static_cast<TaskRecord*>(task_table_find(master->task_table, key));
}

}  // namespace tsrl::frame

namespace tsrl::cmt {

// Registration is required before these calls; without a record a write is dropped and a read
// gives 0, rather than touching memory that is not the task's.
void task_errno_set(int32_t value) {
  if (frame::TaskRecord* r = frame::task_record_get()) *r->errno_ptr = value;
}

int32_t task_errno_get() {
  frame::TaskRecord* r = frame::task_record_get();
  return r ? *r->errno_ptr : 0;
}

}  // namespace tsrl::cmt
