// Opening and closing: every opening builds a base of its own with a private copy of the data
// block; closing the last reference tears it down and may end a delayed expunge.
#include <atomic>

#include "host/elf.h"
#include "host/exec.h"
#include "internal/frame.h"

namespace tsrl::frame {
namespace {

// The host serialises neither opening against closing nor closings against each other, so the
// master's open count and flags change atomically.
void add_open(LibraryBase* master, int delta) {
  std::atomic_ref<uint16_t> count(master->node.open_cnt);
  if (delta > 0)
    count.fetch_add(1, std::memory_order_acq_rel);
  else
    count.fetch_sub(1, std::memory_order_acq_rel);
}

std::atomic_ref<uint8_t> flags_of(LibraryBase* base) {
  return std::atomic_ref<uint8_t>(base->node.flags);
}

host::Interface* main_interface_of(host::Library* base) {
  host::Interface** slot = host::exec_main_interface_slot(base);
  return slot ? *slot : nullptr;
}

}  // namespace

LibraryBase* extension_base_create(LibraryBase* opener) {
  host::Interface* iexec = g_frame.in(template_base()).iexec;
  host::Library* ext = host::exec_create_library(iexec, extension_creation_tags());
  if (!ext) return nullptr;
  host::Interface* main = main_interface_of(&opener->node);
  *host::exec_main_interface_slot(ext) = main;
  // The main interface's obtain counts nothing; calling it keeps the system's protocol.
  reinterpret_cast<uint32_t (*)(host::Interface*)>(main->vectors[0])(main);
  return reinterpret_cast<LibraryBase*>(ext);
}

host::Library* lib_open(host::Interface* manager, uint32_t /*version*/) {
  auto* master = reinterpret_cast<LibraryBase*>(manager->library)->master;
  host::Interface* iexec = g_frame.in(template_base()).iexec;
  flags_of(master).fetch_and(static_cast<uint8_t>(~host::kLibFlagDelayedExpunge),
                             std::memory_order_acq_rel);
  add_open(master, +1);  // no expunge may run in the middle of an open
  LibraryBase* base = nullptr;
  {
    MutexLock lock(iexec, master->mutex);

    host::Library* created = host::exec_create_library(iexec, library_creation_tags());
    if (created) {
      base = reinterpret_cast<LibraryBase*>(created);
      bool ok = false;
      base->mutex = host::exec_mutex_new(iexec);
      base->master = master;
      base->opener_id = 0;
      if (base->mutex) base->ext_base = extension_base_create(base);
      size_t offset = 0;
      if (base->ext_base)
        base->data_copy = host::elf_copy_data(master->elf_iface, master->elf_handle, &offset);
      if (base->data_copy) {
        base->node.open_cnt = 1;
        host::Interface* main = main_interface_of(&base->node);
        main->data = static_cast<std::byte*>(base->data_copy) + offset;
        if (opener_setup(main, base) == 0) {
          add_open(master, +1);  // this one stays for the opener's life
          ok = true;
        } else {
          host::elf_free_data_copy(master->elf_iface, master->elf_handle, base->data_copy);
          base->data_copy = nullptr;
        }
      }
      if (!ok) {
        if (base->ext_base) host::exec_delete_library(iexec, &base->ext_base->node);
        if (base->mutex) host::exec_mutex_free(iexec, base->mutex);
        host::exec_delete_library(iexec, created);
        base = nullptr;
      }
    }

    add_open(master, -1);
  }
  return base ? &base->node : nullptr;
}

void* lib_close(host::Interface* manager) {
  auto* base = reinterpret_cast<LibraryBase*>(manager->library);
  LibraryBase* master = base->master;
  host::Interface* iexec = g_frame.in(template_base()).iexec;
  {
    MutexLock lock(iexec, base->mutex);  // the close hook has nothing to do
  }
  if (--base->node.open_cnt != 0) return nullptr;
  bool delayed = flags_of(master).load(std::memory_order_acquire) & host::kLibFlagDelayedExpunge;
  host::exec_mutex_free(iexec, base->mutex);
  base->mutex = nullptr;
  host::exec_delete_library(iexec, &base->ext_base->node);
  base->ext_base = nullptr;
  opener_teardown(main_interface_of(&base->node), base);
  host::elf_free_data_copy(master->elf_iface, master->elf_handle, base->data_copy);
  base->data_copy = nullptr;
  host::exec_delete_library(iexec, &base->node);

  std::atomic_ref<uint16_t> count(master->node.open_cnt);
  uint16_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (!delayed) return nullptr;
  if (left == 0) return lib_expunge(master);
  flags_of(master).fetch_or(host::kLibFlagDelayedExpunge, std::memory_order_acq_rel);
  return nullptr;
}

}  // namespace tsrl::frame
