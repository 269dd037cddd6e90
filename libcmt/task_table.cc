// The master's shared task table. Keys are task addresses; the probe sequence uses double
// hashing with h = key / 8, start h mod size and step (h mod (size - 2)) + 1, and restarts one
// index further on each time it comes back to where a pass began, so that every index is tried.
#include "internal/task_table.h"

#include <cstring>

#include "host/exec.h"
#include "internal/frame.h"

namespace tsrl::frame {
namespace {

// Non-negative remainder: keys are addresses, but the division is specified as signed.
uint32_t mod(intptr_t h, uint32_t m) {
  intptr_t r = h % static_cast<intptr_t>(m);
  return static_cast<uint32_t>(r < 0 ? r + m : r);
}

// Visits the probe sequence of key until visit returns true; returns that index or -1.
template <typename Visit>
long probe(const TaskTable* t, uintptr_t key, Visit visit) {
  const intptr_t h = static_cast<intptr_t>(key) / 8;
  const uint32_t size = t->size;
  const uint32_t start = mod(h, size);
  const uint32_t step = mod(h, size - 2) + 1;
  uint32_t pass_first = start;
  uint32_t i = start;
  for (;;) {
    if (visit(i)) return i;
    i = (i + step) % size;
    if (i == pass_first) {
      pass_first = (pass_first + 1) % size;
      if (pass_first == start) return -1;
      i = pass_first;
    }
  }
}

TaskSlot* new_slots(const TaskTable* t, uint32_t size) {
  auto* slots = static_cast<TaskSlot*>(t->alloc_fn(sizeof(TaskSlot) * size));
  if (slots) std::memset(slots, 0, sizeof(TaskSlot) * size);
  return slots;
}

bool place(TaskTable* t, uintptr_t key, void* value) {
  long at = probe(t, key, [t](uint32_t i) { return t->slots[i].key <= kSlotDeleted; });
  if (at < 0) return false;
  t->slots[at] = {key, value};
  return true;
}

// Moves every live slot into a fresh array of the new size, last slot first.
bool rebuild(TaskTable* t, uint32_t new_size) {
  TaskSlot* fresh = new_slots(t, new_size);
  if (!fresh) return false;
  TaskSlot* old = t->slots;
  uint32_t old_size = t->size;
  t->slots = fresh;
  t->size = new_size;
  for (uint32_t i = old_size; i-- > 0;)
    if (old[i].key > kSlotDeleted) place(t, old[i].key, old[i].value);
  t->free_fn(old);
  return true;
}

void maybe_shrink(TaskTable* t) {
  if (t->walk_depth == 0 && 4 * t->count < t->size && t->size > 2 * t->initial_size)
    rebuild(t, (t->size + 1) / 2 - 1);  // on failure the table stays as it is
}

void* shared_alloc(size_t size) { return host::exec_alloc_shared(iexec(), size, true); }
void shared_free(void* block) { host::exec_free_shared(iexec(), block); }

}  // namespace

TaskTable* task_table_new(uint32_t size, TaskTableAlloc alloc, TaskTableFree release) {
  auto* t = static_cast<TaskTable*>(alloc(sizeof(TaskTable)));
  if (!t) return nullptr;
  *t = TaskTable{size, size, 0, 0, alloc, release, nullptr};
  t->slots = new_slots(t, size);
  if (!t->slots) {
    release(t);
    return nullptr;
  }
  return t;
}

void task_table_delete(TaskTable* t) {
  if (!t) return;
  t->free_fn(t->slots);
  t->free_fn(t);
}

TaskTable* task_table_insert(TaskTable* t, uintptr_t key, void* value) {
  if (t->walk_depth != 0) return nullptr;
  if (2 * t->count > t->size && !rebuild(t, 2 * t->size + 1)) return nullptr;
  ++t->count;
  return place(t, key, value) ? t : nullptr;
}

void* task_table_find(const TaskTable* t, uintptr_t key) {
  void* found = nullptr;
  probe(t, key, [&](uint32_t i) {
    const TaskSlot& s = t->slots[i];
    if (s.key == kSlotEmpty) return true;
    if (s.key != key) return false;
    found = s.value;
    return true;
  });
  return found;
}

namespace {

template <typename Match>
void remove_first(TaskTable* t, uintptr_t key, Match match) {
  long at = probe(t, key, [&](uint32_t i) {
    const TaskSlot& s = t->slots[i];
    return s.key == kSlotEmpty || (s.key == key && match(s));
  });
  if (at < 0 || t->slots[at].key != key) return;
  t->slots[at].key = kSlotDeleted;
  --t->count;
  maybe_shrink(t);
}

}  // namespace

void task_table_remove(TaskTable* t, uintptr_t key) {
  remove_first(t, key, [](const TaskSlot&) { return true; });
}

void task_table_remove_entry(TaskTable* t, uintptr_t key, const void* value) {
  remove_first(t, key, [value](const TaskSlot& s) { return s.value == value; });
}

void task_table_walk(TaskTable* t, TaskTableVisit visit) {
  ++t->walk_depth;
  for (uint32_t i = t->size; i-- > 0;)
    if (t->slots[i].key > kSlotDeleted) visit(t->slots[i].key, t->slots[i].value);
  --t->walk_depth;
  maybe_shrink(t);
}

int task_table_create(LibraryBase* master) {
  master->task_mutex = host::exec_mutex_new(iexec());
  master->task_table = task_table_new(kTaskTableInitialSize, shared_alloc, shared_free);
  if (master->task_mutex && master->task_table) return 1;
  task_table_free(master);
  return 0;
}

void task_table_free(LibraryBase* master) {
  task_table_delete(master->task_table);
  master->task_table = nullptr;
  if (master->task_mutex) host::exec_mutex_free(iexec(), master->task_mutex);
  master->task_mutex = nullptr;
}

}  // namespace tsrl::frame
