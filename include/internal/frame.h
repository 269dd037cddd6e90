// The library frame: the library base record, the frame's slots of the per-opener data block and
// the per-task records, as the runtime and the core services see them.
#pragma once

#include <cstdint>

#include "host/exec.h"
#include "host/system.h"
#include "internal/opener_static.h"

namespace host {
struct ElfHandle;
}

namespace tsrl::frame {

struct TaskTable;

inline constexpr const char kLibraryName[] = "varkel_v340.library";
inline constexpr uint16_t kLibraryVersion = 5;
inline constexpr uint16_t kLibraryRevision = 18;
// The version text; the identification string is the same without the "$VER: " prefix.
inline constexpr const char kVersionText[] =
    "$VER: varkel_v340.library 5.18 (23.10.2024) os4 version\r\n";
inline constexpr const char* kIdString = kVersionText + 6;

// The base record of the master and of every opener.
struct LibraryBase {
  host::Library node;
  LibraryBase* master;
  host::Interface* elf_iface;   // master only
  host::ElfHandle* elf_handle;  // master only
  void* data_copy;              // opener bases only
  void* seglist;                // master only
  host::Mutex* mutex;
  LibraryBase* ext_base;
  uint32_t opener_id;
  host::Mutex* task_mutex;  // master only
  TaskTable* task_table;    // master only
  uint32_t opener_counter;  // master only
};

// The frame's slots of the data block. The first four are image-wide: set by the master's
// initialisation in the template, so every copy starts with them.
struct FrameData {
  host::Interface* iexec;
  host::Library* exec_base;
  host::Library* dos_base;
  host::Interface* idos;
  LibraryBase* opener;
  LibraryBase* master;
  host::Library* intuition_base;
  host::Interface* iintuition;
  host::Library* utility_base;
  host::Interface* iutility;
};
extern OpenerStatic<FrameData> g_frame;

inline host::Interface* iexec() { return g_frame->iexec; }

// Holds a system mutex for a scope.
class MutexLock {
 public:
  explicit MutexLock(host::Mutex* m) : MutexLock(iexec(), m) {}
  // Through the given system interface: the manager's entries run on the template's values.
  MutexLock(host::Interface* iexec, host::Mutex* m) : iexec_(iexec), m_(m) {
    host::exec_mutex_obtain(iexec_, m_);
  }
  ~MutexLock() { host::exec_mutex_release(iexec_, m_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  host::Interface* iexec_;
  host::Mutex* m_;
};

// The frame's entries, reached through the manager and main interfaces.
host::Library* lib_init(host::Library* base, void* seglist, host::Interface* iexec);
void* lib_expunge(LibraryBase* master);
void* lib_manager_expunge(host::Interface* manager);
host::Library* lib_open(host::Interface* manager, uint32_t version);
void* lib_close(host::Interface* manager);
LibraryBase* extension_base_create(LibraryBase* opener);
[[nodiscard]] int opener_setup(host::Interface* main, LibraryBase* base);
void opener_teardown(host::Interface* main, LibraryBase* base);

// The creation tags of every base and of the extension base.
const host::TagItem* library_creation_tags();
const host::TagItem* extension_creation_tags();

}  // namespace tsrl::frame
