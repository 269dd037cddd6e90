// Initialisation of every base and the expunge that gives the image back.
#include <atomic>

#include "host/dos.h"
#include "host/elf.h"
#include "host/exec.h"
#include "internal/frame.h"
#include "internal/task_table.h"

namespace tsrl::frame {
namespace {

// Sets up the node of every new base and, for the one that comes with a seglist, acquires what the
// whole image shares: dos.library, a mutex, elf.library, an ELF handle and the task table. The
// dos.library pointers and iexec go into the template's FrameData, the rest into the master base,
// where lib_open and lib_close use the ELF handle for the openers' data copies. Expunge returns
// all of it and hands back the seglist.
constexpr uint32_t kSystemVersion = 52;

// elf.library offers the read-only-copy option from 53.35 on.
bool elf_has_read_only_copy(const host::Library* elf) {
  // 53.34 gives false; 53.35 and 54.0 give true.
  return elf->version > 53 || (elf->version == 53 && elf->revision > 34);
}

// Runs for master and opener bases alike. The flags are assigned, not merged, so whatever was set
// before is lost.
void fill_node(LibraryBase* base) {
  base->node.type = host::kNodeLibrary;
  base->node.pri = 0;
  base->node.name = kLibraryName;
  base->node.flags = host::kLibFlagChanged | host::kLibFlagSumUsed;
  base->node.version = kLibraryVersion;
  base->node.revision = kLibraryRevision;
  base->node.id_string = kIdString;
}

}  // namespace

host::Library* lib_init(host::Library* library, void* seglist, host::Interface* iexec) {
  auto* base = reinterpret_cast<LibraryBase*>(library);
  fill_node(base);
  base->seglist = seglist;
  if (!seglist) return library;  // an opener base: lib_open does the rest

  // The master's initialisation writes the image-wide values into the template itself.
  DataBaseGuard guard(template_base());
  // Must follow the guard, since g_frame is resolved against the current data base.
  FrameData& f = *g_frame;
  f.iexec = iexec;
  f.exec_base = iexec->library;
  // The failure path gives back what this initialisation took, and nothing a template left
  // behind from an earlier image of the same process.
  f.dos_base = nullptr;
  f.idos = nullptr;

  host::Library* elf_lib = nullptr;
  host::Interface* ielf = nullptr;
  host::ElfHandle* handle = nullptr;
  // Usable from any step below, because each resource is tested before release. The order matters:
  // the ELF handle is closed through ielf, so it goes before the interface, and each interface
  // before its library. The library is deleted last, as base is the same memory.
  auto fail = [&]() -> host::Library* {
    if (handle) host::elf_close(ielf, handle, true);
    if (ielf) host::exec_drop_interface(iexec, ielf);
    if (elf_lib) host::exec_close_library(iexec, elf_lib);
    if (base->mutex) host::exec_mutex_free(iexec, base->mutex);
    base->mutex = nullptr;
    if (f.idos) host::exec_drop_interface(iexec, f.idos);
    if (f.dos_base) host::exec_close_library(iexec, f.dos_base);
    f.idos = nullptr;
    f.dos_base = nullptr;
    host::exec_delete_library(iexec, library);
    return nullptr;
  };

  f.dos_base = host::exec_open_library(iexec, "dos.library", kSystemVersion);
  if (!f.dos_base) return fail();
  f.idos = host::exec_get_interface(iexec, f.dos_base, "main", 1);
  if (!f.idos) return fail();
  base->mutex = host::exec_mutex_new(iexec);
  if (!base->mutex) return fail();
  elf_lib = host::exec_open_library(iexec, "elf.library", kSystemVersion);
  if (!elf_lib) return fail();
  ielf = host::exec_get_interface(iexec, elf_lib, "main", 1);
  if (!ielf) return fail();
  host::ElfHandle* image = host::dos_seglist_elf_handle(f.idos, seglist);
  if (!image) return fail();
  // Only the handle obtained here is closed later; image is not.
  handle = host::elf_open(ielf, image, elf_has_read_only_copy(elf_lib));
  if (!handle) return fail();
  base->elf_iface = ielf;
  base->elf_handle = handle;
  // Pointing at itself marks the master, which lib_manager_expunge tests for.
  base->master = base;
  if (!task_table_create(base)) {
    // fail closes both through its locals, so the base must not keep them.
    base->elf_iface = nullptr;
    base->elf_handle = nullptr;
    return fail();
  }
  base->opener_counter = 0;
  return library;
}

// Callers get here only after seeing the master's open count at zero.
void* lib_expunge(LibraryBase* master) {
  DataBaseGuard guard(template_base());
  FrameData& f = *g_frame;
  host::Interface* iexec = f.iexec;
  host::Interface* ielf = master->elf_iface;
  host::elf_close(ielf, master->elf_handle, true);
  master->elf_handle = nullptr;
  // Read before the interface is dropped, while ielf is still valid.
  host::Library* elf_lib = ielf->library;
  host::exec_drop_interface(iexec, ielf);
  host::exec_close_library(iexec, elf_lib);
  master->elf_iface = nullptr;
  host::exec_mutex_free(iexec, master->mutex);
  master->mutex = nullptr;
  host::exec_remove_library(iexec, &master->node);
  task_table_free(master);
  host::exec_drop_interface(iexec, f.idos);
  host::exec_close_library(iexec, f.dos_base);
  f.idos = nullptr;
  f.dos_base = nullptr;
  // Saved first, because the field lies in the base that the next call deletes.
  void* seglist = master->seglist;
  host::exec_delete_library(iexec, &master->node);
  return seglist;
}

void* lib_manager_expunge(host::Interface* manager) {
  auto* base = reinterpret_cast<LibraryBase*>(manager->library);
  LibraryBase* master = base->master;
  uint16_t opens = std::atomic_ref<uint16_t>(master->node.open_cnt).load(std::memory_order_acquire);
  // While openers remain, the request is only recorded: the lib_close that brings the count to
  // zero finishes it, unless a new lib_open clears the flag first. A null result means there is no
  // seglist to unload yet.
  if (opens == 0 && base == master) return lib_expunge(master);
  std::atomic_ref<uint8_t>(master->node.flags)
      .fetch_or(host::kLibFlagDelayedExpunge, std::memory_order_acq_rel);
  return nullptr;
}

}  // namespace tsrl::frame
