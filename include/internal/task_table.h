// The master's shared table of per-task records: open addressing with double hashing over
// {key, value} slots, key 0 empty and key 1 deleted. It outlives every opener, so its memory comes
// from shared system memory through the allocation functions it was made with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsrl::frame {

struct LibraryBase;

struct TaskSlot {
  uintptr_t key;
  void* value;
};

using TaskTableAlloc = void* (*)(size_t size);
using TaskTableFree = void (*)(void* block);
using TaskTableVisit = void (*)(uintptr_t key, void* value);

struct TaskTable {
  uint32_t initial_size;
  uint32_t size;
  uint32_t count;
  uint32_t walk_depth;
  TaskTableAlloc alloc_fn;
  TaskTableFree free_fn;
  TaskSlot* slots;
};

inline constexpr uintptr_t kSlotEmpty = 0;
inline constexpr uintptr_t kSlotDeleted = 1;
inline constexpr uint32_t kTaskTableInitialSize = 7;

[[nodiscard]] TaskTable* task_table_new(uint32_t size, TaskTableAlloc alloc, TaskTableFree release);
void task_table_delete(TaskTable* table);
[[nodiscard]] TaskTable* task_table_insert(TaskTable* table, uintptr_t key, void* value);
[[nodiscard]] void* task_table_find(const TaskTable* table, uintptr_t key);
void task_table_remove(TaskTable* table, uintptr_t key);
// Removes the slot holding this very record: a task registered through two openers has two
// records under one key, and closing one opener must not unlink the other's.
void task_table_remove_entry(TaskTable* table, uintptr_t key, const void* value);
void task_table_walk(TaskTable* table, TaskTableVisit visit);

// Makes and frees the master's table and its mutex; create returns 1 when both exist, else 0.
[[nodiscard]] int task_table_create(LibraryBase* master);
void task_table_free(LibraryBase* master);

}  // namespace tsrl::frame
