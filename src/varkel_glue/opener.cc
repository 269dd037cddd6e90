// Set-up and teardown of an opener, each running on the opener's own data block.
#include "host/exec.h"
#include "internal/cryptlib.h"
#include "internal/err.h"
#include "internal/frame.h"
#include "internal/oneshot_buf.h"
#include "internal/opener_base.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "internal/task_table.h"
#include "internal/threads.h"
#include "internal/timer.h"

namespace tsrl::frame {
namespace {

constexpr uint32_t kIntuitionVersion = 50;
constexpr uint32_t kUtilityVersion = 50;

// Walk visitor of the teardown: removes and frees the records of the closing opener.
void remove_opener_record(uintptr_t key, void* value) {
  auto* record = static_cast<TaskRecord*>(value);
  LibraryBase* opener = g_frame->opener;
  if (record->opener_id != opener->opener_id) return;
  task_table_remove_entry(opener->master->task_table, key, record);
  cmt::task_timer_close(record);  // the task never released: its timer requests go with it
  cmt::free(record->env_value);
  cmt::free(record);
}

}  // namespace

int opener_setup(host::Interface* main, LibraryBase* base) {
  auto guard = load_opener_base(main);
  FrameData& f = *g_frame;
  f.opener = base;
  f.master = base->master;
  if (!cmt::runtime_opener_init()) return 1;
  {
    MutexLock lock(base->master->task_mutex);
    base->opener_id = ++base->master->opener_counter;
  }
  bool ok = tsrl_threads_init() != 0;
  if (ok) {
    f.intuition_base = host::exec_open_library(f.iexec, "intuition.library", kIntuitionVersion);
    f.utility_base = host::exec_open_library(f.iexec, "utility.library", kUtilityVersion);
    if (f.intuition_base)
      f.iintuition = host::exec_get_interface(f.iexec, f.intuition_base, "main", 1);
    if (f.utility_base) f.iutility = host::exec_get_interface(f.iexec, f.utility_base, "main", 1);
    ok = f.iintuition && f.iutility;
  }
  if (ok) return 0;
  opener_teardown(main, base);
  return 1;
}

void opener_teardown(host::Interface* main, LibraryBase* base) {
  auto guard = load_opener_base(main);
  FrameData& f = *g_frame;
  tsrl_cleanup_at_close();
  tsrl_err_cleanup();               // again: an error after the clean-up sets the queue up afresh
  tsrl::oneshot_buffers_cleanup();  // a one-shot may have run before any initialisation
  (void)tsrl_threads_cleanup();
  LibraryBase* master = base->master;
  if (master->task_table) {
    MutexLock lock(master->task_mutex);
    task_table_walk(master->task_table, remove_opener_record);
  }
  if (f.iutility) host::exec_drop_interface(f.iexec, f.iutility);
  if (f.utility_base) host::exec_close_library(f.iexec, f.utility_base);
  if (f.iintuition) host::exec_drop_interface(f.iexec, f.iintuition);
  if (f.intuition_base) host::exec_close_library(f.iexec, f.intuition_base);
  f.iutility = f.iintuition = nullptr;
  f.utility_base = f.intuition_base = nullptr;
  cmt::runtime_opener_exit();
}

}  // namespace tsrl::frame
